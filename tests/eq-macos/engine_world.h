#pragma once
// A simulated audio world for engine tests: one 48 kHz speaker, an app that plays,
// a server wrapper that records the engine's calls, and independent measurements
// of what the speaker played.

#include <atomic>
#include <cmath>
#include <complex>
#include <functional>
#include <memory>
#include <mutex>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "eq-macos/engine/engine.h"
#include "platform/audio/simulated_server.h"

namespace korvel::engine::testing {

// Forwards every call to a simulated server and records what the engine asked.
class RecordingServer final : public audio::Server {
public:
    explicit RecordingServer(audio::SimulatedServer::Mode mode) : sim(mode) {}

    bool has(audio::ObjectId o, const audio::Address& a) override { return sim.has(in(o), a); }
    audio::Status is_settable(audio::ObjectId o, const audio::Address& a, bool& s) override {
        return sim.is_settable(in(o), a, s);
    }
    audio::Status get_size(audio::ObjectId o, const audio::Address& a, std::size_t& b, const audio::Value* q) override {
        return sim.get_size(in(o), a, b, q);
    }
    audio::Status get(audio::ObjectId o, const audio::Address& a, audio::Value& v, const audio::Value* q) override {
        if (before_get)
            if (auto st = before_get(o, a)) return *st;
        return sim.get(in(o), a, v, q);
    }
    audio::Status set(audio::ObjectId o, const audio::Address& a, const audio::Value& v) override {
        return sim.set(in(o), a, v);
    }
    audio::Status add_listener(audio::ObjectId o, const audio::Address& a, audio::Listener l, void* c) override {
        audio::Status st = sim.add_listener(in(o), a, l, c);
        note("add listener", st);
        return st;
    }
    audio::Status remove_listener(audio::ObjectId o, const audio::Address& a, audio::Listener l, void* c) override {
        // Recorded whether or not the listener was there: the teardown asks for all.
        audio::Status st = sim.remove_listener(in(o), a, l, c);
        note("remove listener", audio::status::ok);
        return st;
    }
    audio::Status create_process_tap(const audio::TapDescription& d, audio::ObjectId& t) override {
        audio::Status st = sim.create_process_tap(d, t);
        {
            std::lock_guard lock(mutex);
            if (st == audio::status::ok) tap_descriptions.push_back(d);
        }
        note("create tap", st);
        return st;
    }
    audio::Status destroy_process_tap(audio::ObjectId t) override {
        audio::Status st = sim.destroy_process_tap(t);
        note("destroy tap", st);
        return st;
    }
    audio::Status create_aggregate_device(const audio::AggregateDescription& d, audio::ObjectId& id) override {
        {
            std::lock_guard lock(mutex);
            aggregates.push_back(d);
        }
        audio::Status st = sim.create_aggregate_device(d, id);
        if (st == audio::status::ok) id = out(id);
        note("create aggregate", st);
        return st;
    }
    audio::Status destroy_aggregate_device(audio::ObjectId id) override {
        audio::Status st = sim.destroy_aggregate_device(in(id));
        note("destroy aggregate", st);
        return st;
    }
    audio::Status create_io_proc(audio::ObjectId d, audio::IoProc p, void* c, audio::IoProcId& id) override {
        audio::Status st = sim.create_io_proc(in(d), p, c, id);
        note("create IOProc", st);
        return st;
    }
    audio::Status destroy_io_proc(audio::ObjectId d, audio::IoProcId id) override {
        audio::Status st = sim.destroy_io_proc(in(d), id);
        note("destroy IOProc", st);
        return st;
    }
    audio::Status start(audio::ObjectId d, audio::IoProcId id) override {
        audio::Status st = sim.start(in(d), id);
        note("start", st);
        return st;
    }
    audio::Status stop(audio::ObjectId d, audio::IoProcId id) override {
        audio::Status st = sim.stop(in(d), id);
        note("stop", st);
        return st;
    }
    std::uint64_t host_time() const override { return sim.host_time(); }
    double host_ticks_per_second() const override { return sim.host_ticks_per_second(); }
    audio::Clock& clock() override { return sim.clock(); }
    std::optional<std::string> process_path(std::int32_t pid) override { return sim.process_path(pid); }
    bool knows_responsibility() override { return sim.knows_responsibility(); }
    std::int32_t responsible_pid(std::int32_t pid) override { return sim.responsible_pid(pid); }
    std::optional<audio::BundleRecord> open_bundle(const std::string& path) override { return sim.open_bundle(path); }
    std::int32_t own_pid() const override { return sim.own_pid(); }

    // Successful calls, in order, as "create tap", "stop", ...
    std::vector<std::string> calls() {
        std::lock_guard lock(mutex);
        return calls_;
    }
    void forget_calls() {
        std::lock_guard lock(mutex);
        calls_.clear();
    }

    audio::SimulatedServer sim;
    // Set before any other thread uses the server: runs before each read is passed
    // on, and a status it answers fails the read.
    std::function<std::optional<audio::Status>(audio::ObjectId, const audio::Address&)> before_get;
    std::mutex mutex;
    std::vector<audio::AggregateDescription> aggregates;  // guarded by mutex
    std::vector<audio::TapDescription> tap_descriptions;  // guarded by mutex
    // As PipeWire may, every aggregate made takes the id of the first one (the engine
    // makes the next only once the last is gone): the engine is told that id, and a call
    // naming it reaches the aggregate made last.
    std::atomic<bool> reuse_aggregate_id{false};

private:
    audio::ObjectId in(audio::ObjectId o) {
        if (!reuse_aggregate_id) return o;
        std::lock_guard lock(mutex);
        return o != 0 && o == first_aggregate_ ? last_aggregate_ : o;
    }
    audio::ObjectId out(audio::ObjectId made) {
        if (!reuse_aggregate_id) return made;
        std::lock_guard lock(mutex);
        if (first_aggregate_ == 0) first_aggregate_ = made;
        last_aggregate_ = made;
        return first_aggregate_;
    }
    void note(const char* what, audio::Status st) {
        if (st != audio::status::ok) return;
        std::lock_guard lock(mutex);
        calls_.emplace_back(what);
    }
    std::vector<std::string> calls_;  // guarded by mutex
    audio::ObjectId first_aggregate_ = 0, last_aggregate_ = 0;  // guarded by mutex
};

// A peaking band of Q 1 at `freq_hz`, as a chain.
inline Chain bell(double freq_hz, double gain_db) {
    eq::Band b;
    b.type = eq::BandType::Peak;
    b.frequency = freq_hz;
    b.gain = gain_db;
    b.q = 1.0;
    Chain c;
    c.first.bands.push_back(b);
    return c;
}

// `count` peaking bands from 40 Hz up in steps of half an octave and a bit.
inline Chain bells(int count, double gain_db) {
    Chain c;
    for (int i = 0; i < count; ++i) {
        Chain one = bell(40.0 * std::pow(1.5, i), gain_db);
        c.first.bands.push_back(one.first.bands[0]);
    }
    return c;
}

inline constexpr double kRate = 48000;
inline constexpr std::int32_t kAppPid = 4242;

inline audio::Status ignore_change(audio::ObjectId, std::uint32_t, const audio::Address*, void*) {
    return audio::status::ok;
}

// A sound that holds one value on both channels (DC), looped from one frame.
inline audio::Source constant(float value) {
    audio::Source s;
    s.kind = audio::Source::Kind::file;
    s.samples = std::make_shared<const std::vector<float>>(std::vector<float>{value, value});
    s.file_rate_hz = kRate;
    return s;
}

// Runs `work` on a thread of its own while the manual clock moves on 2 ms at a time,
// for work that waits on that clock (a teardown fades out on it).
inline void while_clock_moves(audio::SimulatedServer& sim, const std::function<void()>& work) {
    std::atomic<bool> done{false};
    std::thread t([&] {
        work();
        done = true;
    });
    while (!done) sim.advance(std::chrono::milliseconds(2));
    t.join();
}

// Runs `work`, which sleeps on the clock, on a thread of its own that the clock counts
// while the test moves the clock in 2 ms steps: each step first waits until the work
// sleeps on the clock again (or is done), so time passes only while it waits, as in
// real time, however the machine schedules the threads. The work may block on nothing
// but the clock (not on joining an engine thread, say).
inline void while_clock_waits(audio::SimulatedServer& sim, const std::function<void()>& work) {
    std::atomic<bool> done{false};
    std::thread t([&, enlisted = sim.clock().enlist()]() mutable {
        enlisted.arrive();
        work();
        enlisted.reset();
        done = true;
    });
    while (!done) sim.advance(std::chrono::milliseconds(2));
    t.join();
}

struct World {
    explicit World(audio::SimulatedServer::Mode mode = audio::SimulatedServer::Mode::manual)
        : server(mode), manual(mode == audio::SimulatedServer::Mode::manual) {
        audio::DeviceSpec speaker;
        speaker.uid = "speaker";
        speaker.name = "Speaker";
        speaker.rate_hz = kRate;
        speaker.buffer_frames = 512;
        output = server.sim.add_device(speaker);
        server.sim.add_process({kAppPid, "com.example.player", audio::Source::silence(), true, false, ""});
    }
    StartRequest request(std::optional<Chain> chain) const {
        StartRequest r;
        r.output = output;
        r.chain = std::move(chain);
        r.listeners = Listeners{&ignore_change, nullptr, nullptr};
        return r;
    }
    std::unique_ptr<Engine> start(StartRequest r) {
        auto made = Engine::start(server, std::move(r));
        if (auto* e = std::get_if<Error>(&made)) throw std::runtime_error(e->text());
        return std::move(std::get<std::unique_ptr<Engine>>(made));
    }
    // Drops an engine while the clock moves, as the fade-out waits on it.
    void drop(std::unique_ptr<Engine>& engine) {
        while_clock_moves(server.sim, [&] { engine.reset(); });
    }
    void play(audio::Source source) { server.sim.play(kAppPid, source); }
    std::vector<float> run(std::chrono::milliseconds duration) {
        server.sim.take_played("speaker");
        server.sim.advance(duration);
        return server.sim.take_played("speaker");
    }

    RecordingServer server;
    bool manual;  // the test moves the clock
    audio::ObjectId output = 0;
};

// One channel of an interleaved stereo recording.
inline std::vector<double> channel(const std::vector<float>& stereo, std::size_t c, std::size_t from = 0) {
    std::vector<double> out;
    for (std::size_t i = 2 * from + c; i < stereo.size(); i += 2) out.push_back(stereo[i]);
    return out;
}

// Amplitude of the `freq_hz` component by a single-bin DFT over whole periods of a
// recording at `rate_hz`.
inline double amplitude_at(const std::vector<double>& x, double freq_hz, double rate_hz = kRate) {
    const double period = rate_hz / freq_hz;
    const auto n = static_cast<std::size_t>(std::floor(static_cast<double>(x.size()) / period) * period);
    std::complex<double> sum = 0;
    for (std::size_t i = 0; i < n; ++i)
        sum += x[i] * std::polar(1.0, -2 * std::numbers::pi * freq_hz * static_cast<double>(i) / rate_hz);
    return 2.0 * std::abs(sum) / static_cast<double>(n);
}

// Largest |x[i] - 2 x[i-1] + x[i-2]|: a click shows as a spike far above a tone's own.
inline double largest_second_difference(const std::vector<double>& x) {
    double worst = 0;
    for (std::size_t i = 2; i < x.size(); ++i) worst = std::max(worst, std::fabs(x[i] - 2 * x[i - 1] + x[i - 2]));
    return worst;
}

inline double to_db(double ratio) { return 20.0 * std::log10(ratio); }

}  // namespace korvel::engine::testing
