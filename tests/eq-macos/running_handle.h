#pragma once
// The daemon's handle with the real engine work (`RunningWork`) on a manual-clock
// simulated server: the test moves the clock and looks at what the speaker heard.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "eq-macos/supervisor/running_work.h"
#include "eq-macos/supervisor/system_eq.h"
#include "tests/eq-macos/engine_world.h"

namespace korvel::engine::testing {

using namespace std::chrono_literals;

// The daemon's handle with the real engine work on a manual-clock server whose
// default output is the speaker "out", on which an app plays a tone.
struct Handle {
    static audio::DeviceSpec speaker() {
        audio::DeviceSpec out;
        out.uid = "out";
        out.name = "Out";
        return out;
    }
    // `gated`: hand-offs are gated as the daemon has them, and the handle releases
    // every hand-off a published status reports, as the daemon does. `prepare` sets the
    // server up before the handle's threads use it.
    explicit Handle(std::optional<Chain> wanted, const audio::DeviceSpec& out = speaker(), bool gated = false,
                    const std::function<void(RecordingServer&)>& prepare = {})
        : server(std::make_shared<RecordingServer>(audio::SimulatedServer::Mode::manual)) {
        device = server->sim.add_device(out);
        server->sim.add_process({kAppPid, "com.example.player", audio::Source::sine(1000, -20), true, false,
                                 ""});
        server->sim.settle();
        if (prepare) prepare(*server);
        SystemEq::Config config;
        config.server = server;
        config.wanted = std::move(wanted);
        config.output = "out";
        config.work = [](Supervised& s) { return std::make_unique<RunningWork>(s); };
        config.gated = gated;
        if (gated)
            config.on_status = [this](const Status& s) {
                SystemEq* handle = releaser.load();
                if (!handle || !s.output_device || !s.handoff) return;
                if (refusals.load() > 0) {
                    --refusals;  // the daemon is not ready to let the output be heard yet
                    return;
                }
                if (handle->release_output_handoff(*s.output_device, s.handoff)) {
                    std::lock_guard lock(released_mutex);
                    released.push_back(*s.handoff);
                }
            };
        eq = std::get<std::shared_ptr<SystemEq>>(SystemEq::create(std::move(config)));
        releaser = eq.get();
        t0 = server->clock().now();
    }
    ~Handle() {
        while_clock_moves(server->sim, [&] { eq->stop(); });
    }
    // The hand-off tokens released so far.
    std::vector<std::uint64_t> releases() {
        std::lock_guard lock(released_mutex);
        return released;
    }
    void advance_to(std::chrono::milliseconds since_start) {
        server->sim.advance(t0 + since_start - server->clock().now());
    }
    Status status() {
        auto& st = eq->supervised().status;
        std::lock_guard lock(st.mutex);
        return st.value;
    }
    // Aggregate devices the engine asked for, whether or not they were made.
    std::size_t attempts() {
        std::lock_guard lock(server->mutex);
        return server->aggregates.size();
    }
    // Nothing of an engine is left in the server.
    bool nothing_left() {
        server->sim.settle();
        const audio::Census c = server->sim.census();
        return c.taps == 0 && c.aggregates == 0 && c.io_procs == 0;
    }
    // The tone's amplitude over the next `duration` on the speaker playing at `rate_hz`.
    double heard_at_1k(std::chrono::milliseconds duration, double rate_hz = kRate) {
        server->sim.take_played("out");
        server->sim.advance(duration);
        return amplitude_at(channel(server->sim.take_played("out"), 0), 1000, rate_hz);
    }

    std::shared_ptr<RecordingServer> server;
    std::shared_ptr<SystemEq> eq;
    audio::Instant t0;
    audio::ObjectId device = 0;
    std::atomic<SystemEq*> releaser{nullptr};
    // Gated: how many of the next hand-offs reported the daemon leaves held.
    std::atomic<int> refusals{0};
    std::mutex released_mutex;
    std::vector<std::uint64_t> released;
};

}  // namespace korvel::engine::testing
