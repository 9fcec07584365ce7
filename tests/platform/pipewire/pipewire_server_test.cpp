// The audio layer on a real, private PipeWire: devices and the default output as the
// session manager reports them (and as this layer chooses it), listeners after changes, and a tap with an aggregate
// whose IO procedure takes every application off the speakers and plays it itself.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <iostream>

#include "platform/audio/pipewire/pipewire_server.h"
#include "tests/platform/pipewire/graph_log.h"
#include "tests/platform/pipewire/player_program.h"
#include "tests/platform/pipewire/private_pipewire.h"
#include "tests/platform/pipewire/recording.h"
#include "tests/platform/pipewire/test_streams.h"
#include "tests/platform/pipewire/wav_player.h"
#include "tests/support/temp_folder.h"

namespace korvel::testing {
namespace {

using namespace std::chrono_literals;
using audio::Address;
using audio::ObjectId;
using audio::Scope;
using audio::Selector;
using audio::Value;
namespace status = audio::status;


// Counts listener calls per selector, and on which thread they came.
struct Heard {
    std::mutex mutex;
    std::vector<Selector> selectors;
    std::thread::id thread;
    static audio::Status listener(ObjectId, std::uint32_t count, const Address* addresses, void* client) {
        auto* self = static_cast<Heard*>(client);
        std::lock_guard lock(self->mutex);
        for (std::uint32_t i = 0; i < count; ++i) self->selectors.push_back(addresses[i].selector);
        self->thread = std::this_thread::get_id();
        return status::ok;
    }
    int count(Selector s) {
        std::lock_guard lock(mutex);
        return static_cast<int>(std::count(selectors.begin(), selectors.end(), s));
    }
};

std::string text(audio::Server& server, ObjectId object, Selector selector) {
    Value v;
    if (server.get(object, Address{selector}, v) != status::ok || !std::holds_alternative<std::string>(v)) return "";
    return std::get<std::string>(v);
}

ObjectId default_output(audio::Server& server) {
    Value v;
    if (server.get(audio::system_object, Address{Selector::default_output}, v) != status::ok) return 0;
    return std::get<std::uint32_t>(v);
}

class PipeWireServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (pw.unavailable()) GTEST_SKIP() << pw.why();
        ASSERT_TRUE(pw.ready()) << pw.why();
        std::string why;
        server = audio::PipeWireServer::connect(&why);
        ASSERT_TRUE(server) << why;
    }
    PrivatePipeWire pw;
    std::shared_ptr<audio::Server> server;
};

TEST_F(PipeWireServerTest, DevicesAndTheDefaultOutputFollowTheSessionManager) {
    const ObjectId speakers = default_output(*server);
    ASSERT_NE(speakers, 0u);
    EXPECT_EQ(text(*server, speakers, Selector::device_uid), kSpeakers);
    EXPECT_EQ(text(*server, speakers, Selector::name), "Test Speakers");
    Value rate;
    ASSERT_EQ(server->get(speakers, Address{Selector::nominal_rate}, rate), status::ok);
    EXPECT_EQ(std::get<double>(rate), kGraphRateHz);

    Heard heard;
    ASSERT_EQ(server->add_listener(audio::system_object, Address{Selector::device_list}, &Heard::listener, &heard),
              status::ok);
    ASSERT_EQ(server->add_listener(audio::system_object, Address{Selector::default_output}, &Heard::listener, &heard),
              status::ok);
    ObjectId second = 0;
    {
        VirtualSink sink("test.second", "Second Sink");
        ASSERT_TRUE(comes_true([&] { return heard.count(Selector::device_list) >= 1; }));
        Value found, uid = std::string("test.second");
        ASSERT_EQ(server->get(audio::system_object, Address{Selector::translate_uid_to_device}, found, &uid),
                  status::ok);
        second = std::get<std::uint32_t>(found);
        ASSERT_NE(second, 0u);
        EXPECT_EQ(text(*server, second, Selector::name), "Second Sink");

        pw.run("pw-metadata -n default 0 default.configured.audio.sink '{ \"name\": \"test.second\" }' Spa:String:JSON");
        // The listener runs after the value changed: by then the default reads the new sink.
        ASSERT_TRUE(comes_true([&] { return heard.count(Selector::default_output) >= 1 && default_output(*server) == second; }));
        EXPECT_NE(heard.thread, std::this_thread::get_id());
        // Written here, the choice goes the same way: the session manager makes it the default.
        const Address chosen{Selector::default_output};
        bool settable = false;
        ASSERT_EQ(server->is_settable(audio::system_object, chosen, settable), status::ok);
        EXPECT_TRUE(settable);
        ASSERT_EQ(server->set(audio::system_object, chosen, Value(speakers)), status::ok);
        EXPECT_TRUE(comes_true([&] { return default_output(*server) == speakers; }));
        ASSERT_EQ(server->set(audio::system_object, chosen, Value(second)), status::ok);
        EXPECT_TRUE(comes_true([&] { return default_output(*server) == second; }));
        // What names no output is refused and changes nothing.
        EXPECT_EQ(server->set(audio::system_object, chosen, Value(std::uint32_t{999999})), status::bad_device);
        EXPECT_EQ(server->set(audio::system_object, chosen, Value(std::string("test.speakers"))), status::param);
        EXPECT_EQ(default_output(*server), second);
    }
    // Unplugged: gone from the list, and the default falls back to the speakers.
    ASSERT_TRUE(comes_true([&] { return default_output(*server) == speakers; }));
    Value alive;
    EXPECT_EQ(server->get(second, Address{Selector::is_alive}, alive), status::bad_device);
    EXPECT_TRUE(comes_true([&] { return heard.count(Selector::default_output) >= 2; }));
}

TEST_F(PipeWireServerTest, DeviceVolumeWritesReachTheServerAndComeBackAsNotifications) {
    const ObjectId speakers = default_output(*server);
    const Address db{Selector::volume_db, Scope::output, 0};
    ASSERT_TRUE(comes_true([&] { return server->has(speakers, db); }));
    bool settable = false;
    ASSERT_EQ(server->is_settable(speakers, db, settable), status::ok);
    EXPECT_TRUE(settable);
    Heard heard;
    ASSERT_EQ(server->add_listener(speakers, db, &Heard::listener, &heard), status::ok);
    ASSERT_EQ(server->set(speakers, db, Value{-12.0f}), status::ok);
    ASSERT_TRUE(comes_true([&] { return heard.count(Selector::volume_db) >= 1; }));
    Value v;
    ASSERT_EQ(server->get(speakers, db, v), status::ok);
    EXPECT_NEAR(std::get<float>(v), -12.0f, 0.01);
    // The server's own view: wpctl shows the cube root of the linear gain.
    const double shown = std::stod(pw.run("wpctl get-volume @DEFAULT_AUDIO_SINK@").substr(8));
    EXPECT_NEAR(shown, std::cbrt(std::pow(10.0, -12.0 / 20)), 0.01);
}

// An IO procedure that plays its tap at half level and counts the frames it saw, and
// how many of its cycles began where the last one ended (the rest follow a cycle the
// server skipped under load, or a new driver's clock).
// A global tap that takes every application off the speakers, and an aggregate on the
// speakers that reads it, with the procedure `fn` started on it.
void tap_everything(audio::Server& server, audio::IoProc fn, void* client, ObjectId& tap, ObjectId& aggregate,
                    audio::IoProcId& proc) {
    auto description = audio::TapDescription::stereo_global_excluding({});
    description.mute = audio::TapMute::muted_when_tapped;
    ASSERT_EQ(server.create_process_tap(description, tap), status::ok);
    audio::AggregateDescription agg;
    agg.name = "korvel";
    agg.uid = "korvel." + description.uuid;
    agg.main_subdevice = kSpeakers;
    agg.subdevices = {kSpeakers};
    agg.taps = {{description.uuid, true}};
    ASSERT_EQ(server.create_aggregate_device(agg, aggregate), status::ok);
    ASSERT_EQ(server.create_io_proc(aggregate, fn, client, proc), status::ok);
    ASSERT_EQ(server.start(aggregate, proc), status::ok);
}

// Stops the procedure and takes down what `tap_everything` made.
void untap_everything(audio::Server& server, ObjectId tap, ObjectId aggregate, audio::IoProcId proc) {
    ASSERT_EQ(server.stop(aggregate, proc), status::ok);
    ASSERT_EQ(server.destroy_io_proc(aggregate, proc), status::ok);
    ASSERT_EQ(server.destroy_aggregate_device(aggregate), status::ok);
    ASSERT_EQ(server.destroy_process_tap(tap), status::ok);
}

// The frames of a procedure's output, which comes as one interleaved buffer or as one
// buffer per channel.
std::uint32_t frames_of(const audio::BufferList& out) {
    std::uint32_t n = 0;
    for (std::uint32_t b = 0; b < out.count; ++b)
        if (out.buffers[b].data && out.buffers[b].channels > 0)
            n = std::max<std::uint32_t>(n, out.buffers[b].bytes / (out.buffers[b].channels * sizeof(float)));
    return n;
}

// A player linked to the speakers that asks for them alone holds them: its listeners
// are told, and the holder reads as its process, for as long as it asks. The session
// manager can link a stream before its info says it asked (a round trip after the
// stream came), so the ask coming after the link is one its listeners hear of too.
TEST_F(PipeWireServerTest, APlayerAskingForTheSpeakersAloneHoldsThemUntilItLetsGo) {
    const ObjectId speakers = default_output(*server);
    ASSERT_NE(speakers, 0u);
    const auto holder = [&] {
        Value v;
        return server->get(speakers, Address{Selector::hog_mode}, v) == status::ok ? std::get<std::int32_t>(v) : 0;
    };
    Heard heard;
    ASSERT_EQ(server->add_listener(speakers, Address{Selector::hog_mode}, &Heard::listener, &heard), status::ok);
    Player player({{1000.0, -20.0}});
    ASSERT_TRUE(comes_true([&] { return pw.run("pw-link -l").find("test.tones") != std::string::npos; }))
        << pw.run("pw-link -l");
    EXPECT_EQ(holder(), -1);
    struct Ask {
        const char* exclusive;
        std::int32_t holder;
    };
    int told = heard.count(Selector::hog_mode);
    for (const Ask ask : {Ask{"true", ::getpid()}, Ask{"false", -1}}) {
        SCOPED_TRACE(std::string("node.exclusive = ") + ask.exclusive);
        player.set_property("node.exclusive", ask.exclusive);
        EXPECT_TRUE(comes_true([&] { return holder() == ask.holder; })) << holder() << "\n" << pw.run("pw-link -l");
        EXPECT_TRUE(comes_true([&] { return heard.count(Selector::hog_mode) > told; })) << "the listener was never told";
        told = heard.count(Selector::hog_mode);
    }
    server->remove_listener(speakers, Address{Selector::hog_mode}, &Heard::listener, &heard);
}

// Writes `sample(frame, channel)` into every channel of the output, counting channels
// across its buffers.
template <class Sample>
void write_channels(audio::BufferList& out, const Sample& sample) {
    std::uint32_t first = 0;
    for (std::uint32_t b = 0; b < out.count; ++b) {
        audio::Buffer& o = out.buffers[b];
        if (!o.data || o.channels == 0) continue;
        const std::uint32_t n = o.bytes / (o.channels * sizeof(float));
        for (std::uint32_t i = 0; i < n; ++i)
            for (std::uint32_t c = 0; c < o.channels; ++c) o.data[i * o.channels + c] = sample(i, first + c);
        first += o.channels;
    }
}

struct HalfLevel {
    std::atomic<std::uint64_t> frames{0};
    std::atomic<std::uint64_t> cycles{0}, contiguous{0};
    double last_sample_time = -1;
    std::uint32_t last_frames = 0;
    static audio::Status proc(ObjectId, const audio::TimeStamp& now, const audio::BufferList& in, const audio::TimeStamp&,
                              audio::BufferList& out, const audio::TimeStamp&, void* client) {
        auto* self = static_cast<HalfLevel*>(client);
        const audio::Buffer& tap = in.buffers[0];
        const std::uint32_t n = frames_of(out);
        if (self->last_sample_time >= 0) {
            ++self->cycles;
            if (now.sample_time - self->last_sample_time == self->last_frames) ++self->contiguous;
        }
        self->last_sample_time = now.sample_time;
        self->last_frames = n;
        if (tap.data) write_channels(out, [&](std::uint32_t i, std::uint32_t c) { return 0.5f * tap.data[2 * i + (c % 2)]; });
        self->frames += n;
        return status::ok;
    }
};

TEST_F(PipeWireServerTest, ATappedApplicationIsHeardOnlyThroughTheIoProcedureAndComesBackAfter) {
    Player player({{100.0, -20.0}, {1000.0, -20.0}});
    Recorder recorder(kSpeakers);
    ASSERT_TRUE(comes_true([&] { return recorder.frames() > 2 * kWindowFrames; }));
    auto level_now = [&](double freq) {
        std::size_t end = recorder.frames();
        return tone_dbfs(recorder, end - kWindowFrames, freq);
    };
    ASSERT_TRUE(comes_true([&] { return std::abs(level_now(1000) + 20) < 0.05; })) << level_now(1000);

    ObjectId tap = 0, aggregate = 0;
    HalfLevel half;
    audio::IoProcId proc = 0;
    ASSERT_NO_FATAL_FAILURE(tap_everything(*server, &HalfLevel::proc, &half, tap, aggregate, proc));
    Value layout;
    ASSERT_EQ(server->get(aggregate, Address{Selector::stream_configuration, Scope::input}, layout), status::ok);
    EXPECT_EQ(std::get<audio::BufferLayout>(layout).channels, std::vector<std::uint32_t>{2});

    // Heard once, through the procedure: half level (-6.02 dB), not the direct sound
    // plus the processed one.
    const double half_db = -20 + 20 * std::log10(0.5);
    auto at_half = [&](std::size_t first) {
        return std::abs(tone_dbfs(recorder, first, 100) - half_db) < 0.05 &&
               std::abs(tone_dbfs(recorder, first, 1000) - half_db) < 0.05;
    };
    ASSERT_TRUE(comes_true([&] { return mostly(recorder, at_half); })) << level_now(100) << " " << level_now(1000);
    EXPECT_GE(half.contiguous.load(), half.cycles.load() * 9 / 10) << half.contiguous.load() << " of " << half.cycles.load();

    ASSERT_EQ(server->stop(aggregate, proc), status::ok);
    const std::uint64_t frames = half.frames.load();
    ASSERT_EQ(server->destroy_io_proc(aggregate, proc), status::ok);
    ASSERT_EQ(server->destroy_aggregate_device(aggregate), status::ok);
    ASSERT_EQ(server->destroy_process_tap(tap), status::ok);
    ASSERT_TRUE(comes_true([&] { return std::abs(level_now(1000) + 20) < 0.05; })) << level_now(1000);
    EXPECT_EQ(half.frames.load(), frames);
    // The tap's sink, kept a moment for a tap made next to take over, goes with no tap made.
    EXPECT_TRUE(comes_true([&] { return pw.run("pw-cli ls Node").find("korvel") == std::string::npos; }))
        << pw.run("pw-cli ls Node");
}

// The taps' sinks as the desktop's sound settings list them (through pipewire-pulse):
// each named for what it holds, the apps of a slot by their own names, while the node
// names other programs match on stay "korvel.tap.<n>"; a slot that holds no app is no
// sink at all, as often as an app comes into it and leaves.
TEST_F(PipeWireServerTest, TapsAreNamedInTheSoundSettingsForWhatTheyHold) {
    zov::testing::TempFolder dir;
    write_wav(dir.path() / "tone.wav", 48000, 16, 60);
    auto player = WavPlayer::start(dir.path() / "tone.wav");
    ASSERT_TRUE(player);
    ObjectId process = 0;
    ASSERT_TRUE(comes_true([&] {
        Value v;
        if (server->get(audio::system_object, Address{Selector::translate_pid_to_process}, v,
                        std::make_unique<Value>(std::int32_t{player->pid()}).get()) != status::ok)
            return false;
        process = std::get<std::uint32_t>(v);
        return process != 0;
    }));
    // The sinks' names and descriptions as `pactl` gives them.
    const auto sinks = [&] {
        std::map<std::string, std::string> named;
        const auto listed = nlohmann::json::parse(pw.run("pactl -f json list sinks"), nullptr, false);
        if (!listed.is_array()) return named;
        for (const auto& sink : listed)
            if (sink.contains("name") && sink.contains("description"))
                named[sink["name"].get<std::string>()] = sink["description"].get<std::string>();
        return named;
    };
    auto global = audio::TapDescription::stereo_global_excluding({});
    auto slot = audio::TapDescription::stereo_mixdown({});
    ObjectId global_tap = 0, slot_tap = 0;
    ASSERT_EQ(server->create_process_tap(global, global_tap), status::ok);
    ASSERT_EQ(server->create_process_tap(slot, slot_tap), status::ok);
    const auto taps = [&] {
        auto all = sinks();
        std::erase_if(all, [](const auto& sink) { return sink.first.rfind("korvel.", 0) != 0; });
        return all;
    };
    const auto holds = [&](std::vector<ObjectId> processes) {
        slot.processes = std::move(processes);
        return server->set(slot_tap, Address{Selector::tap_description},
                           Value{std::make_shared<const audio::TapDescription>(slot)}) == status::ok;
    };
    // A slot kept ready for an app is no sink until an app is in it; then it is named for
    // the app, and once the app left it, it is listed no more.
    const std::map<std::string, std::string> ready{{"korvel.tap.0", "korvel: all apps, equalised"}};
    const std::map<std::string, std::string> held{{"korvel.tap.0", "korvel: all apps, equalised"},
                                                  {"korvel.tap.1", "korvel: pw-play at its own level"}};
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        EXPECT_TRUE(comes_true([&] { return taps() == ready && pw.run("pw-link -o").find("korvel.tap.1") == std::string::npos; }))
            << nlohmann::json(taps()).dump() << pw.run("pw-cli ls Node");
        ASSERT_TRUE(holds({process}));
        EXPECT_TRUE(comes_true([&] { return taps() == held; })) << nlohmann::json(taps()).dump();
        EXPECT_EQ(sinks().at(kSpeakers), "Test Speakers");
        ASSERT_TRUE(holds({}));
    }
    ASSERT_EQ(server->destroy_process_tap(slot_tap), status::ok);
    ASSERT_EQ(server->destroy_process_tap(global_tap), status::ok);
}

// An IO procedure that plays nothing.
audio::Status silent(ObjectId, const audio::TimeStamp&, const audio::BufferList&, const audio::TimeStamp&,
                     audio::BufferList&, const audio::TimeStamp&, void*) {
    return status::ok;
}

// The process object of `pid`; 0 while it has none.
ObjectId process_of(audio::Server& server, pid_t pid) {
    Value v;
    const Value qualifier{std::int32_t{pid}};
    if (server.get(audio::system_object, Address{Selector::translate_pid_to_process}, v, &qualifier) != status::ok)
        return 0;
    return std::get<std::uint32_t>(v);
}

// A player's next process: the player ended in the slot its app was given, and the next
// one started. `same` the same program as the one that ended, `given` the slot given it
// once it is there (as the engine gives an app's slot its new process); the taps' sinks
// its stream is linked into on its way, in order.
struct NextProcess {
    const char* what;
    bool same, given;
    std::vector<std::string> taps;
};

// A player started anew for each sound (paplay at every wake of the speakers) comes as a
// new process that no tap takes yet. One of the app whose slot it ended in a moment ago
// is routed once, straight into that slot: never to the global tap first and moved over
// once the slot takes its process. One the slot never takes goes to the global tap after
// its wait; another program's goes there at once.
TEST_F(PipeWireServerTest, AnAppsNextProcessIsRoutedStraightIntoTheSlotItsAppEndedIn) {
    if (auto missing = PlayerProgram::missing()) GTEST_SKIP() << *missing;
    zov::testing::TempFolder dir;
    write_tone(dir.path() / "tone.wav", 1000, -20, 60);
    auto global = audio::TapDescription::stereo_global_excluding({});
    auto slot = audio::TapDescription::stereo_mixdown({});
    global.mute = slot.mute = audio::TapMute::muted_when_tapped;
    ObjectId global_tap = 0, slot_tap = 0, aggregate = 0;
    audio::IoProcId proc = 0;
    ASSERT_EQ(server->create_process_tap(global, global_tap), status::ok);
    ASSERT_EQ(server->create_process_tap(slot, slot_tap), status::ok);
    audio::AggregateDescription agg;
    agg.name = "korvel";
    agg.uid = "korvel." + global.uuid;
    agg.main_subdevice = kSpeakers;
    agg.subdevices = {kSpeakers};
    agg.taps = {{global.uuid, true}, {slot.uuid, true}};
    ASSERT_EQ(server->create_aggregate_device(agg, aggregate), status::ok);
    ASSERT_EQ(server->create_io_proc(aggregate, &silent, nullptr, proc), status::ok);
    ASSERT_EQ(server->start(aggregate, proc), status::ok);
    // The slot takes `processes`, and the global tap leaves them out, as the engine does it.
    const auto give = [&](std::vector<ObjectId> processes) {
        global.processes = slot.processes = std::move(processes);
        return server->set(slot_tap, Address{Selector::tap_description},
                           Value{std::make_shared<const audio::TapDescription>(slot)}) == status::ok &&
               server->set(global_tap, Address{Selector::tap_description},
                           Value{std::make_shared<const audio::TapDescription>(global)}) == status::ok;
    };
    // The sinks the playback streams of process `pid` (as their clients declare it) are
    // linked into, by name (their lanes beside korvel's taps aside).
    const auto linked_into = [&](pid_t pid) {
        const auto dump = nlohmann::json::parse(pw.run("pw-dump"), nullptr, false);
        std::map<std::int64_t, std::string> names;
        std::set<std::int64_t> clients, streams;
        std::set<std::string> out;
        if (!dump.is_array()) return out;
        const auto number = [](const nlohmann::json& v) {
            return v.is_number() ? v.get<std::int64_t>() : v.is_string() ? std::atoll(v.get<std::string>().c_str()) : -1;
        };
        for (const auto& o : dump)
            if (o.value("type", "").find("Interface:Client") != std::string::npos &&
                number(o["info"]["props"].value("application.process.id", nlohmann::json())) == pid)
                clients.insert(o.value("id", -1));
        for (const auto& o : dump) {
            if (o.value("type", "").find("Interface:Node") == std::string::npos) continue;
            const auto& props = o["info"]["props"];
            names[o.value("id", -1)] = props.value("node.name", "");
            if (props.value("media.class", "") == "Stream/Output/Audio" && clients.count(number(props.value("client.id", nlohmann::json()))))
                streams.insert(o.value("id", -1));
        }
        for (const auto& o : dump)
            if (o.value("type", "").find("Interface:Link") != std::string::npos && streams.count(o["info"].value("output-node-id", -1)))
                out.insert(names[o["info"].value("input-node-id", -1)]);
        out.erase("korvel.io.lanes");
        return out;
    };
    const std::string global_sink = "korvel.tap.0", slot_sink = "korvel.tap.1";
    const auto play = [&](bool same) {
        return same ? PlayerProgram::pw_play(dir.path() / "tone.wav") : PlayerProgram::paplay(dir.path() / "tone.wav");
    };
    const NextProcess rows[] = {
        {"the same program, given the slot", true, true, {slot_sink}},
        {"the same program, never given the slot", true, false, {slot_sink, global_sink}},
        {"another program", false, false, {global_sink}},
    };
    for (const NextProcess& row : rows) {
        SCOPED_TRACE(row.what);
        pid_t ended = 0;
        {
            PlayerProgram first = play(true);
            ASSERT_TRUE(first.started());
            ended = first.pid();
            ObjectId process = 0;
            ASSERT_TRUE(comes_true([&] { return (process = process_of(*server, ended)) != 0; }));
            ASSERT_TRUE(give({process}));
            ASSERT_TRUE(comes_true([&] { return linked_into(ended) == std::set<std::string>{slot_sink}; }))
                << pw.run("pw-link -l");
        }
        // It ended: the slot takes no process, and every link into a tap from now on is
        // the next process's.
        ASSERT_TRUE(comes_true([&] { return process_of(*server, ended) == 0; }));
        ASSERT_TRUE(give({}));
        GraphLog log;
        const std::uint64_t since = monotonic_ns();
        PlayerProgram next = play(row.same);
        ASSERT_TRUE(next.started());
        ObjectId process = 0;
        ASSERT_TRUE(comes_true([&] { return (process = process_of(*server, next.pid())) != 0; }));
        if (row.given) {
            ASSERT_TRUE(give({process}));
        }
        const std::set<std::string> last{row.taps.back()};
        EXPECT_TRUE(comes_true([&] { return linked_into(next.pid()) == last; })) << pw.run("pw-link -l");
        // The taps it was linked into on its way, in order.
        std::vector<std::string> taken;
        log.first(
            since,
            [&](const GraphLog::Event& e) {
                if (e.link && e.added && e.from == (row.same ? "pw-play" : "paplay") && e.to.rfind("korvel.tap.", 0) == 0 &&
                    (taken.empty() || taken.back() != e.to))
                    taken.push_back(e.to);
                return false;
            },
            std::chrono::seconds(0));
        EXPECT_EQ(taken, row.taps) << pw.run("pw-metadata -n default");
        ASSERT_TRUE(give({}));
    }
    ASSERT_EQ(server->stop(aggregate, proc), status::ok);
    ASSERT_EQ(server->destroy_io_proc(aggregate, proc), status::ok);
    ASSERT_EQ(server->destroy_aggregate_device(aggregate), status::ok);
    ASSERT_EQ(server->destroy_process_tap(slot_tap), status::ok);
    ASSERT_EQ(server->destroy_process_tap(global_tap), status::ok);
}

// An IO procedure that plays its tap's left channel at half level on the left and
// silence on the right, and counts the cycles in which the tap's two channels differed
// in some frame (the player plays the same on both).
struct LeftAlone {
    std::atomic<std::uint64_t> cycles{0}, uneven{0};
    static audio::Status proc(ObjectId, const audio::TimeStamp&, const audio::BufferList& in, const audio::TimeStamp&,
                              audio::BufferList& out, const audio::TimeStamp&, void* client) {
        auto* self = static_cast<LeftAlone*>(client);
        const audio::Buffer& tap = in.buffers[0];
        const std::uint32_t n = frames_of(out);
        bool same = true;
        for (std::uint32_t i = 0; i < n && tap.data; ++i) same = same && tap.data[2 * i] == tap.data[2 * i + 1];
        if (tap.data) write_channels(out, [&](std::uint32_t i, std::uint32_t c) { return c == 0 ? 0.5f * tap.data[2 * i] : 0.0f; });
        ++self->cycles;
        if (!same) ++self->uneven;
        return status::ok;
    }
};

// The tap's sound reaches the procedure with its channels side by side frame for frame,
// and what the procedure plays on each channel is heard on that channel.
TEST_F(PipeWireServerTest, EachChannelKeepsItsOwnSoundThroughTheIoProcedure) {
    Player player({{100.0, -20.0}, {1000.0, -20.0}});
    Recorder recorder(kSpeakers);
    ASSERT_TRUE(comes_true([&] { return recorder.frames() > 2 * kWindowFrames; }));
    ObjectId tap = 0, aggregate = 0;
    LeftAlone left;
    audio::IoProcId proc = 0;
    ASSERT_NO_FATAL_FAILURE(tap_everything(*server, &LeftAlone::proc, &left, tap, aggregate, proc));
    const double half_db = -20 + 20 * std::log10(0.5);
    auto at_half = [&](std::size_t first) {
        return std::abs(tone_dbfs(recorder, first, 100) - half_db) < 0.05 &&
               std::abs(tone_dbfs(recorder, first, 1000) - half_db) < 0.05;
    };
    ASSERT_TRUE(comes_true([&] { return mostly(recorder, at_half); }));
    // The right channel, silent in the procedure, is silent at the speakers.
    const std::size_t end = recorder.frames();
    float loudest_right = 0;
    for (std::size_t i = end - kWindowFrames; i < end; ++i)
        loudest_right = std::max(loudest_right, std::fabs(recorder.right_sample(i)));
    EXPECT_EQ(loudest_right, 0.0f);
    ASSERT_NO_FATAL_FAILURE(untap_everything(*server, tap, aggregate, proc));
    EXPECT_GT(left.cycles.load(), 0u);
    EXPECT_EQ(left.uneven.load(), 0u) << "of " << left.cycles.load() << " cycles";
}

// A second connection of this layer that takes nothing (the application's, for its
// menu's outputs) leaves the first one's routes alone: every player started while both
// are connected is heard through the procedure only.
TEST_F(PipeWireServerTest, AConnectionWithoutTapsLeavesAnotherConnectionsRoutesAlone) {
    Recorder recorder(kSpeakers);
    ObjectId tap = 0, aggregate = 0;
    HalfLevel half;
    audio::IoProcId proc = 0;
    ASSERT_NO_FATAL_FAILURE(tap_everything(*server, &HalfLevel::proc, &half, tap, aggregate, proc));

    std::string why;
    std::shared_ptr<audio::Server> bystander = audio::PipeWireServer::connect(&why);
    ASSERT_TRUE(bystander) << why;
    Value devices;
    ASSERT_EQ(bystander->get(audio::system_object, Address{Selector::device_list}, devices), status::ok);

    const double half_db = -20 + 20 * std::log10(0.5);
    for (int k = 0; k < 5; ++k) {
        SCOPED_TRACE("player " + std::to_string(k + 1));
        const std::size_t from = recorder.frames();
        auto player = std::make_unique<Player>(std::vector<Tone>{{1000.0, -20.0}}, 0, "test.tones." + std::to_string(k));
        EXPECT_TRUE(comes_true([&] {
            return recorder.frames() > from + 10 * kWindowFrames &&
                   mostly(recorder, [&](std::size_t w) { return w >= from && std::abs(tone_dbfs(recorder, w, 1000) - half_db) < 0.05; });
        })) << tone_dbfs(recorder, recorder.frames() - kWindowFrames, 1000) << " dBFS\n" << pw.run("pw-metadata -n default");
        player.reset();
        ASSERT_TRUE(comes_true([&] { return tone_dbfs(recorder, recorder.frames() - kWindowFrames, 1000) < -60; }));
    }
    bystander.reset();
    ASSERT_NO_FATAL_FAILURE(untap_everything(*server, tap, aggregate, proc));
}

// With nothing playing the procedure is not called and the speakers rest; asked to wake
// the output, the procedure runs on the speakers' clock until it is let rest again.
TEST_F(PipeWireServerTest, AWokenOutputRunsTheProcedureWithNothingPlayingUntilLetRest) {
    ObjectId tap = 0, aggregate = 0;
    HalfLevel half;
    audio::IoProcId proc = 0;
    ASSERT_NO_FATAL_FAILURE(tap_everything(*server, &HalfLevel::proc, &half, tap, aggregate, proc));
    const Address wakes{Selector::wakes_output};
    bool settable = false;
    ASSERT_EQ(server->is_settable(aggregate, wakes, settable), status::ok);
    EXPECT_TRUE(settable);
    const auto speakers_state = [&] {
        const std::string info = pw.run(std::string("pw-cli i ") + kSpeakers);
        const auto at = info.find("state: \"");
        return at == std::string::npos ? std::string() : info.substr(at + 8, info.find('"', at + 8) - at - 8);
    };
    ASSERT_TRUE(comes_true([&] { return speakers_state() == "suspended"; })) << speakers_state();
    const std::uint64_t resting = half.frames.load();

    ASSERT_EQ(server->set(aggregate, wakes, Value(std::uint32_t{1})), status::ok);
    ASSERT_TRUE(comes_true([&] { return half.frames.load() > resting + 48000; })) << half.frames.load();
    EXPECT_EQ(speakers_state(), "running");
    ASSERT_EQ(server->set(aggregate, wakes, Value(std::uint32_t{0})), status::ok);
    EXPECT_TRUE(comes_true([&] { return speakers_state() == "suspended"; })) << speakers_state();

    ASSERT_NO_FATAL_FAILURE(untap_everything(*server, tap, aggregate, proc));
}

// The format the speakers play in, read against the one the server holds (pw-dump's):
// while they play, the one they negotiated; asleep, none, as the server lets it go when
// they suspend (which no param tells); woken, the one they wake with, told again.
TEST_F(PipeWireServerTest, ASleepingOutputHasNoFormatUntilItWakesWithOne) {
    struct Dumped {
        std::string state;
        std::optional<double> rate;
        std::uint32_t channels = 0;
    };
    const auto dumped = [&] {
        Dumped d;
        const auto dump = nlohmann::json::parse(pw.run("pw-dump 2>/dev/null"), nullptr, false);
        if (!dump.is_array()) return d;
        for (const auto& o : dump) {
            if (o.value("type", "").find("Interface:Node") == std::string::npos ||
                o["info"]["props"].value("node.name", "") != kSpeakers)
                continue;
            d.state = o["info"].value("state", "");
            for (const auto& f : o["info"]["params"].value("Format", nlohmann::json::array()))
                if (f.contains("rate")) {
                    d.rate = f["rate"].get<double>();
                    d.channels = f.value("channels", 0u);
                }
        }
        return d;
    };
    const ObjectId speakers = default_output(*server);
    Value streams;
    ASSERT_EQ(server->get(speakers, Address{Selector::streams, Scope::output}, streams), status::ok);
    ASSERT_FALSE(std::get<std::vector<ObjectId>>(streams).empty());
    const ObjectId stream = std::get<std::vector<ObjectId>>(streams).front();
    const Address physical{Selector::physical_format};
    const auto read = [&]() -> std::optional<audio::StreamFormat> {
        Value v;
        if (server->get(stream, physical, v) != status::ok) return std::nullopt;
        return std::get<audio::StreamFormat>(v);
    };
    Heard heard;
    bool listening = false;  // a listener is added where the format reads
    zov::testing::TempFolder dir;
    const std::filesystem::path wav = dir.path() / "tone.wav";
    write_wav(wav, 48000, 16, 30);
    for (const char* round : {"playing first", "woken again"}) {
        SCOPED_TRACE(round);
        auto player = WavPlayer::start(wav);
        ASSERT_TRUE(player);
        Dumped playing;
        ASSERT_TRUE(comes_true([&] {
            playing = dumped();
            return playing.state == "running" && playing.rate;
        })) << playing.state;
        std::optional<audio::StreamFormat> format;
        EXPECT_TRUE(comes_true([&] {
            format = read();
            return format && format->sample_rate == *playing.rate;
        })) << (format ? format->sample_rate : 0);
        ASSERT_TRUE(format);
        EXPECT_EQ(format->channels, playing.channels);
        if (!listening) {
            ASSERT_EQ(server->add_listener(stream, physical, &Heard::listener, &heard), status::ok);
            listening = true;
        }
        const int told = heard.count(Selector::physical_format);

        player.reset();
        Dumped sleeping;
        ASSERT_TRUE(comes_true([&] {
            sleeping = dumped();
            return sleeping.state == "suspended";
        })) << sleeping.state;
        EXPECT_FALSE(sleeping.rate) << "the server holds a format of " << *sleeping.rate << " Hz for the suspended speakers";
        EXPECT_TRUE(comes_true([&] {
            format = read();
            return !format;
        })) << "a format of " << (format ? format->sample_rate : 0) << " Hz read while asleep";
        EXPECT_TRUE(comes_true([&] { return heard.count(Selector::physical_format) > told; })) << "the listener was never told";
    }
    server->remove_listener(stream, physical, &Heard::listener, &heard);
}

}  // namespace
}  // namespace korvel::testing

namespace korvel::testing {
namespace {

TEST_F(PipeWireServerTest, TheServerGoingAwayIsARestartAfterWhichEveryIdIsNew) {
    const ObjectId speakers = default_output(*server);
    ObjectId tap = 0;
    ASSERT_EQ(server->create_process_tap(audio::TapDescription::stereo_global_excluding({}), tap), status::ok);
    Heard heard;
    ASSERT_EQ(server->add_listener(audio::system_object, Address{Selector::service_restarted}, &Heard::listener, &heard),
              status::ok);
    ASSERT_EQ(server->add_listener(speakers, Address{Selector::nominal_rate}, &Heard::listener, &heard), status::ok);

    ASSERT_TRUE(pw.restart_server());
    ASSERT_TRUE(comes_true([&] { return heard.count(Selector::service_restarted) == 1; }));
    Value alive;
    EXPECT_EQ(server->get(speakers, Address{Selector::is_alive}, alive), status::bad_device);
    EXPECT_EQ(server->destroy_process_tap(tap), status::bad_object);
    // Listeners on the objects of the old server went with them.
    EXPECT_EQ(server->remove_listener(speakers, Address{Selector::nominal_rate}, &Heard::listener, &heard),
              status::unknown_property);

    // The layer connects again by itself: the speakers are back, under a new id.
    ASSERT_TRUE(comes_true([&] {
        const ObjectId now = default_output(*server);
        return now != 0 && now != speakers && text(*server, now, Selector::device_uid) == kSpeakers;
    }));
    ASSERT_EQ(server->create_process_tap(audio::TapDescription::stereo_global_excluding({}), tap), status::ok);
    EXPECT_EQ(server->destroy_process_tap(tap), status::ok);
}

// Restarts that come while the one before is still being handled: the server killed again
// before the layer has its objects or its default output back, or its session manager
// killed on its own (its "default" metadata going and coming while the server stays).
// However fast they come, the layer ends up on the live server's default output, on a
// connection that answers; a restart of the server is told at least once and at most
// once a kill (one that dies before it answered the layer is no restart of a server the
// layer knew), one of the session manager never.
struct RestartRun {
    const char* name;
    bool server;  // the server killed, else its session manager
    int kills;
    std::chrono::milliseconds apart;
};
class RestartsInARow : public PipeWireServerTest, public ::testing::WithParamInterface<RestartRun> {};

TEST_P(RestartsInARow, TheLayerEndsUpOnTheLiveServersDefaultOutput) {
    const RestartRun& run = GetParam();
    const ObjectId speakers = default_output(*server);
    ASSERT_NE(speakers, 0u);
    Heard heard;
    const Address restarted{Selector::service_restarted};
    ASSERT_EQ(server->add_listener(audio::system_object, restarted, &Heard::listener, &heard), status::ok);
    const int starts = pw.session_manager_starts();
    for (int k = 0; k < run.kills; ++k) {
        // The next kill finds the process started after the last (a kill of the one just
        // killed would be no restart).
        ASSERT_TRUE(comes_true([&] { return run.server ? pw.restart_server() : pw.kill_session_manager(); }));
        std::this_thread::sleep_for(run.apart);
    }
    ASSERT_TRUE(comes_true([&] {
        return pw.session_manager_starts() > starts &&
               pw.run("pw-metadata -n default 0 default.audio.sink 2>/dev/null").find(kSpeakers) != std::string::npos;
    }));
    ObjectId now = 0;
    EXPECT_TRUE(comes_true([&] {
        now = default_output(*server);
        return now != 0 && text(*server, now, Selector::device_uid) == kSpeakers;
    })) << "the layer's default output is " << now << " after " << heard.count(Selector::service_restarted)
        << " restarts told";
    if (run.server) {
        EXPECT_NE(now, speakers);
        EXPECT_GE(heard.count(Selector::service_restarted), 1);
        EXPECT_LE(heard.count(Selector::service_restarted), run.kills);
    } else {
        EXPECT_EQ(heard.count(Selector::service_restarted), 0);
    }
    // The connection answers: a tap made on it comes and goes.
    ObjectId tap = 0;
    ASSERT_EQ(server->create_process_tap(audio::TapDescription::stereo_global_excluding({}), tap), status::ok);
    EXPECT_EQ(server->destroy_process_tap(tap), status::ok);
    server->remove_listener(audio::system_object, restarted, &Heard::listener, &heard);
}

INSTANTIATE_TEST_SUITE_P(Rows, RestartsInARow,
                         ::testing::Values(RestartRun{"ServerThriceATenthApart", true, 3, 100ms},
                                           RestartRun{"ServerThriceHalfASecondApart", true, 3, 500ms},
                                           RestartRun{"SessionManagerTwiceCrashed", false, 2, 300ms}),
                         [](const ::testing::TestParamInfo<RestartRun>& info) { return std::string(info.param.name); });

// A layer that binds the "default" metadata while it holds nothing (a session manager that
// has not named the default output yet, as after a restart) is answered with nothing, and
// so is its next look. A reader that then ends while the session manager hangs, before its
// bind is answered, leaves every binding made before it deaf to writes: the output named
// after is heard only by a binding made later. The layer keeps looking, and learns it.
TEST_F(PipeWireServerTest, AnOutputNamedAfterEmptyAnswersIsLearnedThoughTheOlderBindingsWentDeaf) {
    server.reset();
    pw.run("pw-metadata -n default -d 0 >/dev/null 2>&1");
    ASSERT_EQ(pw.run("pw-metadata -n default 0 default.audio.sink 2>/dev/null").find(kSpeakers), std::string::npos);
    std::string why;
    server = audio::PipeWireServer::connect(&why);
    ASSERT_TRUE(server) << why;
    // Its first looks, from a quarter second on, are answered with nothing too.
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(default_output(*server), 0u);
    ASSERT_TRUE(pw.pause_session_manager(true));
    pw.run("timeout 0.5 pw-metadata -n default >/dev/null 2>&1");
    ASSERT_TRUE(pw.pause_session_manager(false));
    pw.run("pw-metadata -n default 0 default.audio.sink '{ \"name\": \"test.speakers\" }' Spa:String:JSON >/dev/null");
    ObjectId now = 0;
    EXPECT_TRUE(comes_true(
        [&] {
            now = default_output(*server);
            return now != 0 && text(*server, now, Selector::device_uid) == kSpeakers;
        },
        10s))
        << "the layer's default output is " << now << "; the metadata holds:\n" << pw.run("pw-metadata -n default");
}

// The graph at 48 kHz that may also run at 44.1 kHz, as a desktop allows it.
constexpr const char* kTwoRates = "context.properties = { default.clock.rate = 48000 "
                                  "default.clock.allowed-rates = [ 44100 48000 ] }\n";

class RatesOnPipeWire : public ::testing::Test {
protected:
    RatesOnPipeWire() = default;
    explicit RatesOnPipeWire(const std::string& speakers) : pw{kTwoRates, speakers} {}
    void SetUp() override {
        if (pw.unavailable()) GTEST_SKIP() << pw.why();
        ASSERT_TRUE(pw.ready()) << pw.why();
    }
    std::string setting(const std::string& key) { return pw.setting(key); }
    void write_setting(const std::string& key, const std::string& value) {
        pw.run("pw-metadata -n settings 0 " + key + " '" + value + "' >/dev/null 2>&1");
    }
    std::shared_ptr<audio::Server> connect() {
        std::string why;
        auto server = audio::PipeWireServer::connect(&why);
        EXPECT_TRUE(server) << why;
        return server;
    }
    double rate(audio::Server& server, ObjectId device) {
        Value v;
        if (server.get(device, Address{Selector::nominal_rate}, v) != status::ok) return 0;
        return std::get<double>(v);
    }
    PrivatePipeWire pw{kTwoRates};
    zov::testing::TempFolder dir;
};

TEST_F(RatesOnPipeWire, TheGraphIsForcedToAnOfferedRateAndGivenBackAtTheGraphsOwnRateAndAtExit) {
    auto server = connect();
    ASSERT_TRUE(server);
    const ObjectId speakers = default_output(*server);
    ASSERT_TRUE(comes_true([&] { return rate(*server, speakers) == 48000; }));
    bool settable = false;
    ASSERT_EQ(server->is_settable(speakers, Address{Selector::nominal_rate}, settable), status::ok);
    EXPECT_TRUE(settable);
    Value offered;
    ASSERT_EQ(server->get(speakers, Address{Selector::available_rates}, offered), status::ok);
    EXPECT_EQ(std::get<std::vector<audio::Range>>(offered), (std::vector<audio::Range>{{44100, 44100}, {48000, 48000}}));

    Heard heard;
    ASSERT_EQ(server->add_listener(speakers, Address{Selector::nominal_rate}, &Heard::listener, &heard), status::ok);
    // A rate the graph does not allow is refused and changes nothing.
    EXPECT_EQ(server->set(speakers, Address{Selector::nominal_rate}, Value{96000.0}), status::unsupported_format);
    EXPECT_EQ(setting("clock.force-rate"), "");

    ASSERT_EQ(server->set(speakers, Address{Selector::nominal_rate}, Value{44100.0}), status::ok);
    EXPECT_EQ(rate(*server, speakers), 44100);  // read back at once
    ASSERT_TRUE(comes_true([&] { return setting("clock.force-rate") == "44100"; }));
    const auto owner = nlohmann::json::parse(setting("korvel.rate.owner"), nullptr, false);
    EXPECT_EQ(owner.value("pid", 0), ::getpid());
    EXPECT_EQ(owner.value("rate", 0.0), 44100.0);
    EXPECT_GE(heard.count(Selector::nominal_rate), 1);

    // The graph's own rate asked again: the force is given back, not written as 48000.
    ASSERT_EQ(server->set(speakers, Address{Selector::nominal_rate}, Value{48000.0}), status::ok);
    EXPECT_EQ(rate(*server, speakers), 48000);
    ASSERT_TRUE(comes_true([&] { return setting("clock.force-rate").empty() && setting("korvel.rate.owner").empty(); }));

    ASSERT_EQ(server->set(speakers, Address{Selector::nominal_rate}, Value{44100.0}), status::ok);
    ASSERT_TRUE(comes_true([&] { return setting("clock.force-rate") == "44100"; }));
    server->remove_listener(speakers, Address{Selector::nominal_rate}, &Heard::listener, &heard);
    server.reset();
    EXPECT_EQ(setting("clock.force-rate"), "");
    EXPECT_EQ(setting("korvel.rate.owner"), "");
}

// Speakers that play only at 48 kHz: the graph may be forced to 44.1 kHz, and their
// adapter converts to the 48 kHz they keep.
class RatesOnOneRateSpeakers : public RatesOnPipeWire {
protected:
    RatesOnOneRateSpeakers() : RatesOnPipeWire("audio.rate = 48000") {}
};

// A force the playing speakers do not take is not told as set: they are asked again, and
// in the end the force is taken back, so the graph's rate is the one they play at.
TEST_F(RatesOnOneRateSpeakers, AForceThePlayingSpeakersDoNotTakeIsToldAsNotTakenAndTakenBack) {
    auto server = connect();
    ASSERT_TRUE(server);
    const ObjectId speakers = default_output(*server);
    Value streams;
    ASSERT_EQ(server->get(speakers, Address{Selector::streams, Scope::output}, streams), status::ok);
    ASSERT_FALSE(std::get<std::vector<ObjectId>>(streams).empty());
    const ObjectId stream = std::get<std::vector<ObjectId>>(streams).front();
    const auto playing_at = [&]() -> double {
        Value v;
        if (server->get(stream, Address{Selector::physical_format}, v) != status::ok) return 0;
        return std::get<audio::StreamFormat>(v).sample_rate;
    };
    const std::filesystem::path wav = dir.path() / "tone.wav";
    write_wav(wav, 44100, 16, 60);
    auto player = WavPlayer::start(wav);
    ASSERT_TRUE(player);
    ASSERT_TRUE(comes_true([&] { return playing_at() == 48000; })) << playing_at() << " Hz";

    EXPECT_EQ(server->set(speakers, Address{Selector::nominal_rate}, Value{44100.0}), status::rate_not_taken);
    EXPECT_EQ(playing_at(), 48000);
    EXPECT_EQ(rate(*server, speakers), 48000);
    EXPECT_TRUE(comes_true([&] { return setting("clock.force-rate").empty() && setting("korvel.rate.owner").empty(); }))
        << "forced: " << setting("clock.force-rate");
}

// What a killed predecessor left: its force is taken back at the next start only when
// no connection of its process is left and the graph still runs at what it forced.
TEST_F(RatesOnPipeWire, AStartTakesBackOnlyTheForceOfAnOwnerThatIsGone) {
    const std::filesystem::path wav = dir.path() / "tone.wav";
    write_wav(wav, 48000, 16, 30);
    auto alive = WavPlayer::start(wav);
    ASSERT_TRUE(alive);
    // The player's process is a client of the server once its stream shows.
    ASSERT_TRUE(comes_true([&] { return pw.run("pw-dump 2>/dev/null").find("\"pw-play\"") != std::string::npos; }));
    pid_t dead = fork();
    if (dead == 0) _exit(0);
    int ignored = 0;
    waitpid(dead, &ignored, 0);

    struct Case {
        const char* what;
        pid_t owner;
        const char* marked;
        const char* forced;
        const char* force_after;
    };
    const Case cases[] = {
        {"an owner gone", dead, "44100", "44100", ""},
        {"an owner still connected", alive->pid(), "44100", "44100", "44100"},
        {"a force someone else wrote since", dead, "44100", "48000", "48000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write_setting("korvel.rate.owner",
                      nlohmann::json{{"pid", c.owner}, {"rate", std::atof(c.marked)}}.dump());
        write_setting("clock.force-rate", c.forced);
        ASSERT_TRUE(comes_true([&] { return setting("clock.force-rate") == c.forced; }));
        auto server = connect();
        ASSERT_TRUE(server);
        EXPECT_TRUE(comes_true([&] { return setting("clock.force-rate") == c.force_after; }));
        if (std::string(c.force_after).empty()) {
            EXPECT_TRUE(comes_true([&] { return setting("korvel.rate.owner").empty(); }));
        }
        server.reset();
        EXPECT_EQ(setting("clock.force-rate"), c.force_after);
        write_setting("clock.force-rate", "0");
        pw.run("pw-metadata -n settings -d 0 korvel.rate.owner >/dev/null 2>&1");
    }
}

// The source format of what plays: the rate and bits per sample of the stream a player
// opened for its file.
TEST_F(RatesOnPipeWire, AnApplicationsSourceFormatIsItsStreamsNegotiatedFormat) {
    auto server = connect();
    ASSERT_TRUE(server);
    Heard heard;
    ASSERT_EQ(server->add_listener(audio::system_object, Address{Selector::process_source_format}, &Heard::listener,
                                   &heard),
              status::ok);
    struct Case {
        std::uint32_t rate, bits;
    };
    for (const Case c : {Case{44100, 16}, Case{96000, 32}}) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz " + std::to_string(c.bits) + "-bit");
        const std::filesystem::path wav = dir.path() / ("tone" + std::to_string(c.rate) + ".wav");
        write_wav(wav, c.rate, c.bits, 30);
        const int heard_before = heard.count(Selector::process_source_format);
        auto player = WavPlayer::start(wav);
        ASSERT_TRUE(player);
        std::optional<audio::StreamFormat> format;
        ASSERT_TRUE(comes_true([&] {
            Value v;
            ObjectId process = 0;
            if (server->get(audio::system_object, Address{Selector::translate_pid_to_process}, v,
                            std::make_unique<Value>(std::int32_t{player->pid()}).get()) == status::ok)
                process = std::get<std::uint32_t>(v);
            if (!process || server->get(process, Address{Selector::process_source_format}, v) != status::ok) return false;
            format = std::get<audio::StreamFormat>(v);
            Value listed;
            return server->get(audio::system_object, Address{Selector::process_source_format}, listed) == status::ok &&
                   std::ranges::count(std::get<std::vector<ObjectId>>(listed), process) == 1;
        }));
        EXPECT_EQ(format->sample_rate, c.rate);
        EXPECT_EQ(format->bits_per_channel, c.bits);
        EXPECT_FALSE(format->floating);
        EXPECT_EQ(format->channels, 2u);
        // Listeners are told from the server's own thread, a moment after a read sees the change.
        EXPECT_TRUE(comes_true([&] { return heard.count(Selector::process_source_format) > heard_before; }))
            << "the listener was never told";
    }
    server->remove_listener(audio::system_object, Address{Selector::process_source_format}, &Heard::listener, &heard);
}

}  // namespace
}  // namespace korvel::testing
