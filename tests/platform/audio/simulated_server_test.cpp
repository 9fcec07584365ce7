/*
 * Checks the simulated audio server against the behaviour an audio engine relies on: taps,
 * aggregate devices, IO procedures, listeners, faults and device changes. Most tests build a World
 * in manual mode, start a source or a procedure, move time with advance(), and inspect what
 * take_played() returns or what the callbacks counted. Listeners run on a thread of their own, so
 * settle() is called before their effects are read. Object ids come from the server and change
 * when it restarts, so they are looked up by uid or pid.
 */
#include "base/json.h"
#include "platform/audio/simulated_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>
#include <unistd.h>

#include "platform/audio/world.h"
#include "tests/platform/audio/sound_check.h"

namespace korvel::audio {
namespace {
namespace simulated_server_test {

using namespace std::chrono_literals;
using testing::rms;
using testing::sine_break;

constexpr std::int32_t player_pid = 501;
// Decibels to amplitude: 10^(-20/20) = 0.1. A sine with that peak has an rms of 0.1 / sqrt(2),
// about 0.0707, the level most tests expect.
const double minus_20_dbfs = std::pow(10.0, -20.0 / 20.0);  // 0.1 peak

// Copies the first tap stream (at `tap_index` of the input list) to the output.
struct PassThrough {
    // Position of the tap among the input buffers. A device with a microphone contributes a stream
    // too, so the tap is not bound to be at 0.
    std::uint32_t tap_index = 0;
    std::atomic<int> calls{0};
    std::atomic<bool> foreign_thread{false};
    // Taken where the object is constructed, which is the test's thread; proc compares against it
    // to detect a call from elsewhere.
    std::thread::id creator = std::this_thread::get_id();

    static Status proc(ObjectId, const TimeStamp&, const BufferList& in, const TimeStamp&, BufferList& out,
                       const TimeStamp&, void* client) {
        auto* self = static_cast<PassThrough*>(client);
        if (std::this_thread::get_id() != self->creator) self->foreign_thread = true;
        // Skips the copy when the chosen input is missing or has no data, or when there is no
        // output. The call is still counted, so tests also use this type as a plain call counter.
        if (self->tap_index < in.count && in.buffers[self->tap_index].data && out.count > 0) {
            const Buffer& src = in.buffers[self->tap_index];
            Buffer& dst = out.buffers[0];
            // The smaller of the two sizes limits the copy, so buffers of different lengths cannot
            // overrun.
            std::memcpy(dst.data, src.data, std::min(src.bytes, dst.bytes));
        }
        self->calls.fetch_add(1);
        // Wakes a test blocked in calls.wait(), which the real-time test uses instead of polling.
        self->calls.notify_all();
        return status::ok;
    }
};

struct World {
    // In manual mode time stands still until a test moves it, so buffer counts and levels are
    // repeatable.
    SimulatedServer server{SimulatedServer::Mode::manual};
    World() {
        server.add_device(default_speakers());
        ProcessSpec player;
        player.pid = player_pid;
        player.bundle_id = "com.example.player";
        // Adds the process without starting any sound; a test calls play() when it wants some.
        server.add_process(player);
    }
    ObjectId own_process() { return server.process_id(server.own_pid()); }
    // Looked up on each call, because a restart gives the same device a new id.
    ObjectId speakers() { return server.device_id("speakers"); }
};

// The engine's shape of capture: a global tap leaving this process out, in a
// private aggregate on the speakers, read by a pass-through IO procedure.
struct Capture {
    SimulatedServer& server;
    // Filled in by the constructor and kept until tear_down(), which needs all three ids.
    ObjectId tap = 0, aggregate = 0;
    IoProcId proc = 0;
    // The server holds a pointer to this member as client data, so a Capture must stay at its
    // address while its procedure exists.
    PassThrough pass;

    // Builds in the order of dependence: the tap first, since the aggregate names it by uuid, then
    // the procedure on the aggregate, and last the stream selection, which needs the procedure's
    // id. Nothing runs until start().
    Capture(SimulatedServer& s, ObjectId own, TapMute mute) : server(s) {
        auto tap_desc = TapDescription::stereo_global_excluding({own});
        tap_desc.name = "test";
        tap_desc.is_private = true;
        tap_desc.mute = mute;
        EXPECT_EQ(server.create_process_tap(tap_desc, tap), status::ok);
        AggregateDescription agg;
        agg.name = "test";
        agg.uid = "test." + tap_desc.uuid;
        agg.main_subdevice = "speakers";
        agg.is_private = true;
        agg.subdevices = {"speakers"};
        agg.taps = {{tap_desc.uuid, true}};
        EXPECT_EQ(server.create_aggregate_device(agg, aggregate), status::ok);
        EXPECT_EQ(server.create_io_proc(aggregate, &PassThrough::proc, &pass, proc), status::ok);
        Value usage;
        EXPECT_EQ(server.get(aggregate, {Selector::stream_configuration, Scope::input}, usage, nullptr), status::ok);
        auto streams = std::get<BufferLayout>(usage).channels.size();
        // With the server's default order the tap stream comes last. The speakers used here have
        // no input of their own, so there is one stream and the index is 0.
        pass.tap_index = static_cast<std::uint32_t>(streams - 1);
        // One flag per input stream, all off except the last, so that the procedure is given the
        // tap and no microphone.
        StreamUsage only_tap{proc, std::vector<std::uint32_t>(streams, 0)};
        only_tap.enabled.back() = 1;
        EXPECT_EQ(server.set(aggregate, {Selector::io_proc_stream_usage, Scope::input}, only_tap), status::ok);
    }
    void start() { EXPECT_EQ(server.start(aggregate, proc), status::ok); }
    // Undoes the constructor in reverse order, so nothing is destroyed while something else still
    // uses it. It expects a started capture, and no destructor calls it: a test that wants the
    // objects gone has to do so itself.
    void tear_down() {
        EXPECT_EQ(server.stop(aggregate, proc), status::ok);
        EXPECT_EQ(server.destroy_io_proc(aggregate, proc), status::ok);
        EXPECT_EQ(server.destroy_aggregate_device(aggregate), status::ok);
        EXPECT_EQ(server.destroy_process_tap(tap), status::ok);
    }
};

TEST(SimulatedServer, APlayingSineReachesTheSpeakerUnchangedWhenNothingTapsIt) {
    World w;
    w.server.play(player_pid, Source::sine(1000, -20));
    w.server.advance(200ms);
    auto played = w.server.take_played("speakers");
    // The samples are interleaved stereo, hence the factor 2. 200 ms are 9600 frames, and 18 whole
    // buffers of 512 already give 9216, so 9000 leaves room for the cut at a buffer edge.
    ASSERT_GE(played.size(), 2u * 9000);  // 200 ms at 48 kHz, whole buffers
    EXPECT_NEAR(rms(played, 0), minus_20_dbfs / std::sqrt(2.0), 1e-4);
    EXPECT_NEAR(rms(played, 1), minus_20_dbfs / std::sqrt(2.0), 1e-4);
    EXPECT_LT(sine_break(played, 1000, 48000), 2e-6);
    // Runs the same samples against a wrong frequency, to prove that the small value above is not
    // what the check returns for just anything.
    EXPECT_GT(sine_break(played, 1010, 48000), 1e-5) << "the check must tell 1 kHz from 1.01 kHz";
}

TEST(SimulatedServer, AMutedTapThroughAPassThroughGivesTheSameSoundNeverDoubled) {
    struct Case {
        TapMute mute;
        double expected_rms;
        bool unbroken;
    };
    const double single = minus_20_dbfs / std::sqrt(2.0);
    const Case cases[] = {
        {TapMute::muted_when_tapped, single, true},
        {TapMute::muted, single, true},
        // An unmuted tap passed through plays the app twice: the speaker hears both.
        {TapMute::unmuted, 2 * single, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.mute));
        World w;
        w.server.play(player_pid, Source::sine(1000, -20));
        Capture capture(w.server, w.own_process(), c.mute);
        w.server.advance(50ms);
        // Throws away the 50 ms played before capture, so the measurement begins with the first
        // buffer after start() and includes the switch itself.
        w.server.take_played("speakers");
        capture.start();
        w.server.advance(200ms);
        auto played = w.server.take_played("speakers");
        // A cycle of 512 frames at 48 kHz lasts 10⅔ ms, so 200 ms hold about 18 calls; more than
        // 10 proves the procedure really ran.
        EXPECT_GT(capture.pass.calls, 10);
        EXPECT_NEAR(rms(played), c.expected_rms, 1e-4);
        EXPECT_LT(sine_break(played, 1000, 48000), 2e-6) << "a gap or a jump at the start of capture";
        capture.tear_down();
    }
}

TEST(SimulatedServer, SpeakersKeepWhatTheyPlayOnlyWhileAsked) {
    World w;
    w.server.play(player_pid, Source::sine(1000, -20));
    w.server.advance(100ms);
    // Turning the recording off also empties it, so the 100 ms played before are lost. The sound
    // itself goes on and can be kept again later.
    w.server.keep_played(false);
    EXPECT_TRUE(w.server.take_played("speakers").empty()) << "what was kept is dropped";
    w.server.advance(100ms);
    EXPECT_TRUE(w.server.take_played("speakers").empty());
    w.server.keep_played(true);
    w.server.advance(100ms);
    auto played = w.server.take_played("speakers");
    // 100 ms are 4800 frames, which is 9.375 buffers. The result is a whole number of buffers, so
    // the size may be off by up to one buffer of 512 frames in two channels.
    EXPECT_NEAR(static_cast<double>(played.size()), 2 * 4800.0, 2 * 512.0);  // whole buffers of 512 frames
    EXPECT_NEAR(rms(played), minus_20_dbfs / std::sqrt(2.0), 1e-4);
}

TEST(SimulatedServer, AMuteWhenTappedTapSilencesNothingUntilItsAggregateRuns) {
    World w;
    w.server.play(player_pid, Source::sine(1000, -20));
    Capture capture(w.server, w.own_process(), TapMute::muted_when_tapped);
    w.server.advance(100ms);
    // The tap and its aggregate exist but have not started, so the player must still be heard at
    // full level.
    EXPECT_NEAR(rms(w.server.take_played("speakers")), minus_20_dbfs / std::sqrt(2.0), 1e-4);
    capture.start();
    // Started and stopped with no time in between: the mute has to end with the run, and the
    // procedure must get no further call.
    EXPECT_EQ(w.server.stop(capture.aggregate, capture.proc), status::ok);
    int calls = capture.pass.calls;
    w.server.advance(100ms);
    EXPECT_EQ(capture.pass.calls, calls) << "a stopped IO procedure was called";
    EXPECT_NEAR(rms(w.server.take_played("speakers")), minus_20_dbfs / std::sqrt(2.0), 1e-4);
}

TEST(SimulatedServer, AMixdownTapHearsOnlyItsProcesses) {
    World w;
    ProcessSpec other;
    other.pid = 502;
    other.source = Source::sine(500, -20);
    other.playing = true;
    w.server.add_process(other);
    w.server.play(player_pid, Source::sine(1000, -20));
    auto desc = TapDescription::stereo_mixdown({w.server.process_id(player_pid)});
    desc.mute = TapMute::muted_when_tapped;
    ObjectId tap = 0, aggregate = 0;
    ASSERT_EQ(w.server.create_process_tap(desc, tap), status::ok);
    // Refers to the tap by its uuid, so the tap has to be created first.
    AggregateDescription agg{"t", "t.uid", "speakers", true, false, true, {"speakers"}, {{desc.uuid, true}}};
    ASSERT_EQ(w.server.create_aggregate_device(agg, aggregate), status::ok);
    // Record what the tap hears without passing it on.
    struct Tap {
        std::vector<float> heard;
        static Status proc(ObjectId, const TimeStamp&, const BufferList& in, const TimeStamp&, BufferList&,
                           const TimeStamp&, void* client) {
            auto* self = static_cast<Tap*>(client);
            // The tap is the last input stream, as the speakers add none behind it.
            const Buffer& b = in.buffers[in.count - 1];
            // The size is in bytes, so dividing by sizeof(float) gives the number of samples, both
            // channels counted.
            self->heard.insert(self->heard.end(), b.data, b.data + b.bytes / sizeof(float));
            return status::ok;
        }
    } heard;
    IoProcId proc = 0;
    ASSERT_EQ(w.server.create_io_proc(aggregate, &Tap::proc, &heard, proc), status::ok);
    ASSERT_EQ(w.server.start(aggregate, proc), status::ok);
    // Empties the recording right after the start, so what is taken below was played while the tap
    // was muting the player.
    w.server.take_played("speakers");
    w.server.advance(100ms);
    // Any trace of the other process's 500 Hz tone would break the fit to a clean 1000 Hz sine.
    EXPECT_LT(sine_break(heard.heard, 1000, 48000), 2e-6);
    EXPECT_NEAR(rms(heard.heard), minus_20_dbfs / std::sqrt(2.0), 1e-4);
    auto played = w.server.take_played("speakers");
    // The procedure writes nothing to its output, so with the player muted the 500 Hz tone is all
    // that remains.
    EXPECT_LT(sine_break(played, 500, 48000), 2e-6) << "the tapped app must be gone from the speaker";
}

TEST(SimulatedServer, ARestartVoidsEveryIdAndEveryEngineObject) {
    World w;
    struct Seen {
        std::atomic<int> restarts{0};
        static Status on(ObjectId, std::uint32_t, const Address*, void* c) {
            static_cast<Seen*>(c)->restarts++;
            return status::ok;
        }
    } seen;
    // Both listeners below share this counter. A total of 1 therefore also shows that the one on
    // the speakers did not fire during the restart.
    ASSERT_EQ(w.server.add_listener(system_object, {Selector::service_restarted}, &Seen::on, &seen), status::ok);
    ObjectId speakers = w.speakers();
    ObjectId player = w.server.process_id(player_pid);
    ASSERT_EQ(w.server.add_listener(speakers, {Selector::nominal_rate}, &Seen::on, &seen), status::ok);
    Capture capture(w.server, w.own_process(), TapMute::muted_when_tapped);
    capture.start();
    w.server.restart();
    // The restart is announced on the notification thread; without waiting, the count could be
    // read too early.
    w.server.settle();
    EXPECT_EQ(seen.restarts, 1);
    EXPECT_NE(w.speakers(), speakers);
    EXPECT_NE(w.server.process_id(player_pid), player);
    Value v;
    // Old ids fail in two ways: devices, aggregates included, answer bad_device, while processes
    // and taps answer bad_object.
    EXPECT_EQ(w.server.get(speakers, {Selector::nominal_rate}, v, nullptr), status::bad_device);
    EXPECT_EQ(w.server.get(player, {Selector::process_pid}, v, nullptr), status::bad_object);
    EXPECT_EQ(w.server.get(capture.tap, {Selector::tap_description}, v, nullptr), status::bad_object);
    EXPECT_EQ(w.server.start(capture.aggregate, capture.proc), status::bad_device);
    EXPECT_EQ(w.server.get(system_object, {Selector::default_output}, v, nullptr), status::ok);
    // The default output is still the speakers, but under the new id.
    EXPECT_EQ(std::get<std::uint32_t>(v), w.speakers());
    auto census = w.server.census();
    EXPECT_EQ(census.taps, 0u);
    EXPECT_EQ(census.aggregates, 0u);
    EXPECT_EQ(census.io_procs, 0u);
    // Two listeners were registered; the one on the speakers went with the old id.
    EXPECT_EQ(census.listeners, 1u) << "only the system object's listener survives";
}

// Listeners: what they see, where they run, and what a removal drops.
struct Recorder {
    SimulatedServer* server = nullptr;
    std::atomic<int> calls{0};
    std::atomic<std::uint32_t> seen{0};
    // A plain field, written before calls is raised. The test reads calls first, and that atomic
    // makes the write visible.
    std::thread::id thread;
    static Status on_default(ObjectId, std::uint32_t count, const Address* addresses, void* c) {
        auto* self = static_cast<Recorder*>(c);
        EXPECT_EQ(count, 1u);
        EXPECT_EQ(addresses[0].selector, Selector::default_output);
        Value v;
        // Asks the server from inside the callback. This shows that the new value is in place
        // before the notification, and that a listener may call back without a deadlock.
        self->server->get(system_object, {Selector::default_output}, v, nullptr);
        self->seen = std::get<std::uint32_t>(v);
        self->thread = std::this_thread::get_id();
        self->calls++;
        return status::ok;
    }
};

TEST(SimulatedServer, ListenersRunOnTheNotificationThreadAfterTheValueChanged) {
    World w;
    DeviceSpec usb = default_speakers();
    usb.uid = "usb";
    usb.name = "USB";
    ObjectId usb_id = w.server.add_device(usb);
    Recorder rec;
    rec.server = &w.server;
    ASSERT_EQ(w.server.add_listener(system_object, {Selector::default_output}, &Recorder::on_default, &rec),
              status::ok);
    w.server.set_default_output("usb");
    w.server.settle();
    EXPECT_EQ(rec.calls, 1);
    EXPECT_EQ(rec.seen, usb_id);
    EXPECT_NE(rec.thread, std::this_thread::get_id());
    ASSERT_EQ(w.server.remove_listener(system_object, {Selector::default_output}, &Recorder::on_default, &rec),
              status::ok);
    // The first removal took the one registration, so removing the same pair again is answered as
    // unknown.
    EXPECT_EQ(w.server.remove_listener(system_object, {Selector::default_output}, &Recorder::on_default, &rec),
              status::unknown_property);
    w.server.set_default_output("speakers");
    w.server.settle();
    // The default changed once more after the removal, so a count of 2 would mean that the
    // listener was still called.
    EXPECT_EQ(rec.calls, 1);
}

TEST(SimulatedServer, ANotificationQueuedBeforeItsListenerWasRemovedIsDropped) {
    // A listener that holds the notification thread lets a second notification
    // wait in the queue while its listener is removed.
    struct Gate {
        // entered tells the test that the notification thread is inside hold; open lets that
        // thread go on.
        std::atomic<bool> entered{false}, open{false};
        std::atomic<int> late{0};
        static Status hold(ObjectId, std::uint32_t, const Address*, void* c) {
            auto* g = static_cast<Gate*>(c);
            g->entered = true;
            g->entered.notify_all();
            // Blocks while open is false and returns at once if it is already true, so the order
            // of the two threads does not matter.
            g->open.wait(false);
            return status::ok;
        }
        static Status count(ObjectId, std::uint32_t, const Address*, void* c) {
            static_cast<Gate*>(c)->late++;
            return status::ok;
        }
    };
    // Runs both settings: normally a removal drops what is queued, while late delivery still makes
    // the call, which the engine has to withstand.
    for (bool late_delivery : {false, true}) {
        SCOPED_TRACE(late_delivery);
        World w;
        w.server.set_late_delivery(late_delivery);
        Gate gate;
        ObjectId s = w.speakers();
        Address volume{Selector::volume_db, Scope::output, 0}, mute{Selector::mute, Scope::output, 0};
        ASSERT_EQ(w.server.add_listener(s, volume, &Gate::hold, &gate), status::ok);
        ASSERT_EQ(w.server.add_listener(s, mute, &Gate::count, &gate), status::ok);
        ASSERT_EQ(w.server.set(s, volume, Value{-10.0f}), status::ok);
        // Waits until the thread is stuck in hold. Only then is the mute notification bound to
        // stay queued while its listener is removed.
        gate.entered.wait(false);
        ASSERT_EQ(w.server.set(s, mute, Value{std::uint32_t{1}}), status::ok);
        ASSERT_EQ(w.server.remove_listener(s, mute, &Gate::count, &gate), status::ok);
        gate.open = true;
        gate.open.notify_all();
        // Lets the queue drain before counting; it must come after the gate opens, since the
        // notification thread is blocked until then.
        w.server.settle();
        EXPECT_EQ(gate.late, late_delivery ? 1 : 0);
    }
}

TEST(SimulatedServer, CallsAnswerTheStatusTheEngineExpects) {
    World w;
    DeviceSpec gone = default_speakers();
    gone.uid = "gone";
    // An id that was once a device answers bad_device after unplugging, whereas 9999, which stands
    // for no object, answers bad_object.
    ObjectId gone_id = w.server.add_device(gone);
    w.server.unplug("gone");
    ObjectId s = w.speakers();
    struct Case {
        const char* what;
        std::function<Status()> call;
        Status expected;
    };
    Value v;
    // The two rate rows differ in type and value: 48000.0f is a float where the property holds a
    // double, and 12345.0 has the right type but is not among the offered rates.
    const Case cases[] = {
        {"absent control", [&] { return w.server.get(s, {Selector::volume_db, Scope::output, 1}, v, nullptr); },
         status::unknown_property},
        {"device gone", [&] { return w.server.get(gone_id, {Selector::nominal_rate}, v, nullptr); }, status::bad_device},
        {"no such object", [&] { return w.server.get(9999, {Selector::name}, v, nullptr); }, status::bad_object},
        {"rate of the wrong type", [&] { return w.server.set(s, {Selector::nominal_rate}, Value{48000.0f}); },
         status::param},
        {"rate not offered", [&] { return w.server.set(s, {Selector::nominal_rate}, Value{12345.0}); },
         status::unsupported_format},
        {"read-only property", [&] { return w.server.set(s, {Selector::is_alive}, Value{std::uint32_t{0}}); },
         status::illegal_operation},
        {"pid qualifier missing", [&] { return w.server.get(system_object, {Selector::translate_pid_to_process}, v, nullptr); },
         status::param},
        {"start on a gone device", [&] { return w.server.start(gone_id, 1); }, status::bad_device},
    };
    // The calls are stored as lambdas and run here, one after the other, so a failure names its
    // row.
    for (const auto& c : cases) EXPECT_EQ(c.call(), c.expected) << c.what;
    // The speakers have one main volume control, element 0, and none for single channels.
    EXPECT_FALSE(w.server.has(s, {Selector::volume_db, Scope::output, 2}));
    EXPECT_TRUE(w.server.has(s, {Selector::volume_db, Scope::output, 0}));
    // The pid goes in as the qualifier, the fourth argument of get; the case above leaves it null
    // and is refused.
    Value pid{w.server.own_pid()};
    ASSERT_EQ(w.server.get(system_object, {Selector::translate_pid_to_process}, v, &pid), status::ok);
    EXPECT_EQ(std::get<std::uint32_t>(v), w.own_process());
}

TEST(SimulatedServer, InjectedFaultsFailOnceOrAlwaysOrAnswerTheWrongSize) {
    struct Case {
        Fault fault;
        Status first, second;
        std::size_t first_size;
    };
    const Address rate{Selector::nominal_rate};
    // The two flags at the end make a fault permanent and make it answer with a value of the wrong
    // size. The first row fails once and then recovers, the second keeps failing, and the third
    // answers ok with an empty value once. In the last row the rate keeps its normal 8 bytes, the
    // size of a double.
    const Case cases[] = {
        {{Call::get, std::nullopt, Selector::nominal_rate, status::unspecified, false, false}, status::unspecified,
         status::ok, 0},
        {{Call::get, std::nullopt, Selector::nominal_rate, status::bad_device, true, false}, status::bad_device,
         status::bad_device, 0},
        {{Call::get, std::nullopt, Selector::nominal_rate, status::ok, false, true}, status::ok, status::ok, 0},
        // A fault on another selector leaves this call alone.
        {{Call::get, std::nullopt, Selector::device_uid, status::unspecified, true, false}, status::ok, status::ok, 8},
    };
    for (const auto& c : cases) {
        // A fresh world for each case, so a permanent fault cannot leak into the next one.
        World w;
        w.server.inject(c.fault);
        Value v;
        EXPECT_EQ(w.server.get(w.speakers(), rate, v, nullptr), c.first);
        // A failed call gives no value to measure, so the size is compared only after ok.
        if (c.first == status::ok) {
            EXPECT_EQ(byte_size(v), c.first_size);
        }
        Value again;
        EXPECT_EQ(w.server.get(w.speakers(), rate, again, nullptr), c.second);
        if (c.second == status::ok) {
            // Reading the true rate shows that the fault is used up and has damaged nothing.
            EXPECT_EQ(std::get<double>(again), 48000.0);
        }
    }
}

// A fault scripted to answer ok stands for a server that says it did what it did not:
// the call answers ok and changes nothing, and a property it answers for is not there.
TEST(SimulatedServer, AFaultThatAnswersOkDoesNothing) {
    World w;
    const ObjectId s = w.speakers();
    PassThrough counter;
    IoProcId proc = 0;
    ASSERT_EQ(w.server.create_io_proc(s, &PassThrough::proc, &counter, proc), status::ok);
    // Queues a fault for one call of the given kind, on whatever object. It is spent by that call,
    // so the same call made again reaches the server.
    const auto lying = [&](Call call) { w.server.inject({call, std::nullopt, std::nullopt, status::ok, false, false}); };

    lying(Call::start);
    EXPECT_EQ(w.server.start(s, proc), status::ok);
    w.server.advance(100ms);
    EXPECT_EQ(counter.calls, 0) << "a start the fault answered ran the procedure";
    // The second start is real. About nine cycles fit into 100 ms, so more than 5 calls are
    // expected.
    ASSERT_EQ(w.server.start(s, proc), status::ok);
    w.server.advance(100ms);
    const int running = counter.calls;
    EXPECT_GT(running, 5);

    lying(Call::stop);
    EXPECT_EQ(w.server.stop(s, proc), status::ok);
    w.server.advance(100ms);
    // The count must keep growing, since the stop was answered but not carried out.
    EXPECT_GT(counter.calls, running) << "a stop the fault answered stopped the procedure";
    ASSERT_EQ(w.server.stop(s, proc), status::ok);

    lying(Call::destroy_io_proc);
    EXPECT_EQ(w.server.destroy_io_proc(s, proc), status::ok);
    // Three calls tell the states apart: the first is answered by the fault, the second really
    // destroys the procedure, and the third finds nothing and answers param.
    EXPECT_EQ(w.server.destroy_io_proc(s, proc), status::ok) << "the procedure went with the call the fault answered";
    EXPECT_EQ(w.server.destroy_io_proc(s, proc), status::param);

    const Address rate{Selector::nominal_rate};
    ASSERT_TRUE(w.server.has(s, rate));
    w.server.inject({Call::has, std::nullopt, Selector::nominal_rate, status::ok, false, false});
    // For has, a fault that answers ok still means that the property is absent, and only for this
    // one question.
    EXPECT_FALSE(w.server.has(s, rate));
    EXPECT_TRUE(w.server.has(s, rate));
}

TEST(SimulatedServer, ARateTakesEffectAfterItsRelockDelayOrIsRefused) {
    World w;
    DeviceSpec dac = default_speakers();
    dac.uid = "dac";
    dac.transport = Transport::usb;
    dac.rates = {{44100, 44100}, {48000, 48000}, {96000, 96000}};
    ObjectId id = w.server.add_device(dac);
    // The device accepts a new rate at once but applies it only after 50 ms of simulated time.
    w.server.set_rate_behaviour("dac", 50ms);
    struct Count {
        std::atomic<int> n{0};
        static Status on(ObjectId, std::uint32_t, const Address*, void* c) {
            static_cast<Count*>(c)->n++;
            return status::ok;
        }
    } changed;
    ASSERT_EQ(w.server.add_listener(id, {Selector::nominal_rate}, &Count::on, &changed), status::ok);
    auto rate = [&] {
        Value v;
        EXPECT_EQ(w.server.get(id, {Selector::nominal_rate}, v, nullptr), status::ok);
        return std::get<double>(v);
    };
    ASSERT_EQ(w.server.set(id, {Selector::nominal_rate}, Value{96000.0}), status::ok);
    // Stops one millisecond before the change is due: the old rate must still be reported and no
    // listener called. The next millisecond brings both.
    w.server.advance(49ms);
    EXPECT_EQ(rate(), 48000.0);
    EXPECT_EQ(changed.n, 0);
    w.server.advance(1ms);
    EXPECT_EQ(rate(), 96000.0);
    EXPECT_EQ(changed.n, 1);
    // Sets a delay of zero and a status with which the device refuses further changes.
    w.server.set_rate_behaviour("dac", 0ms, status::unspecified);
    EXPECT_EQ(w.server.set(id, {Selector::nominal_rate}, Value{44100.0}), status::unspecified);
    // A refused change leaves the rate from the earlier, accepted one in place.
    EXPECT_EQ(rate(), 96000.0);
}

TEST(SimulatedServer, UnplugMovesTheDefaultOutputAndAStalledDeviceCallsNothing) {
    World w;
    DeviceSpec usb = default_speakers();
    usb.uid = "usb";
    w.server.add_device(usb);
    // The extra device has to be the default, otherwise unplugging it would leave nothing to move.
    w.server.set_default_output("usb");
    PassThrough counter;
    IoProcId proc = 0;
    ObjectId s = w.speakers();
    ASSERT_EQ(w.server.create_io_proc(s, &PassThrough::proc, &counter, proc), status::ok);
    ASSERT_EQ(w.server.start(s, proc), status::ok);
    w.server.advance(100ms);
    int before = counter.calls;
    EXPECT_GT(before, 5);
    w.server.stall("speakers", true);
    // Drops what was played before the stall, so that an empty result below speaks for the stalled
    // time alone.
    w.server.take_played("speakers");
    w.server.advance(100ms);
    EXPECT_EQ(counter.calls, before);
    EXPECT_TRUE(w.server.take_played("speakers").empty());
    w.server.stall("speakers", false);
    w.server.advance(100ms);
    // The procedure was never stopped, so ending the stall is enough for its calls to resume.
    EXPECT_GT(counter.calls, before);

    w.server.unplug("usb");
    Value v;
    ASSERT_EQ(w.server.get(system_object, {Selector::default_output}, v, nullptr), status::ok);
    // The speakers are the only output left, so the default falls to them.
    EXPECT_EQ(std::get<std::uint32_t>(v), s);
    // Unplugging one device must not touch the procedure on another: it can still be stopped and
    // destroyed normally.
    EXPECT_EQ(w.server.stop(s, proc), status::ok);
    EXPECT_EQ(w.server.destroy_io_proc(s, proc), status::ok);
}

TEST(SimulatedServer, TearingDownWhatWasBuiltLeavesTheCensusAsItWas) {
    World w;
    w.server.play(player_pid, Source::noise(-30));
    // Lets pending work finish before the first census, so that the comparison at the end starts
    // from a state at rest.
    w.server.settle();
    const Census before = w.server.census();
    {
        Capture capture(w.server, w.own_process(), TapMute::muted_when_tapped);
        struct Nop {
            static Status on(ObjectId, std::uint32_t, const Address*, void*) { return status::ok; }
        };
        const Address alive{Selector::is_alive};
        ASSERT_EQ(w.server.add_listener(capture.aggregate, alive, &Nop::on, &capture), status::ok);
        capture.start();
        w.server.advance(30ms);
        const Census during = w.server.census();
        EXPECT_EQ(during.taps, 1u);
        EXPECT_EQ(during.aggregates, 1u);
        // The census counts running procedures apart from existing ones, so this also proves that
        // the capture was started.
        EXPECT_EQ(during.running_io_procs, 1u);
        EXPECT_EQ(during.listeners, before.listeners + 1);
        // Removed while the aggregate still exists, since its id is needed to name the listener.
        ASSERT_EQ(w.server.remove_listener(capture.aggregate, alive, &Nop::on, &capture), status::ok);
        capture.tear_down();
    }
    w.server.settle();
    // Compares the whole census, so one forgotten tap, aggregate, procedure or listener fails the
    // test.
    EXPECT_EQ(w.server.census(), before);
}

TEST(SimulatedServer, RealTimeModeCallsTheIoProcedureOnItsOwnThread) {
    SimulatedServer server(SimulatedServer::Mode::real_time);
    server.add_device(default_speakers());
    PassThrough counter;
    IoProcId proc = 0;
    ObjectId s = server.device_id("speakers");
    ASSERT_EQ(server.create_io_proc(s, &PassThrough::proc, &counter, proc), status::ok);
    ASSERT_EQ(server.start(s, proc), status::ok);
    // wait() returns once the count differs from the value passed in. Because the count is loaded
    // before each wait, a call arriving in between is not missed; the loop ends after at least
    // three calls.
    for (int seen = counter.calls; seen < 3; seen = counter.calls) counter.calls.wait(seen);
    EXPECT_TRUE(counter.foreign_thread);
    ASSERT_EQ(server.stop(s, proc), status::ok);
    // Read after stop() has returned. From then on the procedure must not run, so its client data
    // may go away.
    int after_stop = counter.calls;
    ASSERT_EQ(server.destroy_io_proc(s, proc), status::ok);
    EXPECT_EQ(counter.calls, after_stop) << "called after stop returned";
    EXPECT_FALSE(server.take_played("speakers").empty());
}

TEST(SimulatedServer, ASleepOnTheTestThreadMovesTheWorldToItsDeadline) {
    World w;
    w.server.play(player_pid, Source::sine(1000, -20));
    auto start = w.server.clock().now();
    // The cycle due exactly at the deadline still runs: 32 ms are 1536 frames or three cycles,
    // plus the one at time 0, which makes four buffers of 512 stereo frames.
    w.server.clock().sleep_for(32ms);  // 512-frame cycles at 0, 10⅔, 21⅓ and 32 ms
    EXPECT_EQ(w.server.clock().now(), start + 32ms);
    EXPECT_EQ(w.server.take_played("speakers").size(), 2u * 512 * 4);
}

TEST(SimulatedServer, VolumeControlsBehaveAsTheirKindSays) {
    World w;
    DeviceSpec virt = default_speakers();
    virt.uid = "virtual";
    // A control now at -20 dB with a range from -60 to 0 dB, which cannot be set.
    VolumeControl channel{-20, -60, 0, false};
    // Element 0, the main control, is absent; elements 1 and 2 are the left and right channel.
    virt.volume = {std::nullopt, channel, channel};
    virt.mute = {std::nullopt, MuteControl{}, MuteControl{}};
    virt.virtual_main_volume = true;
    ObjectId id = w.server.add_device(virt);
    const Address main_db{Selector::volume_db, Scope::output, 0}, left_db{Selector::volume_db, Scope::output, 1};
    const Address vmv{Selector::virtual_main_volume, Scope::output, 0};
    EXPECT_FALSE(w.server.has(id, main_db));
    bool settable = true;
    ASSERT_EQ(w.server.is_settable(id, left_db, settable), status::ok);
    EXPECT_FALSE(settable);
    EXPECT_EQ(w.server.set(id, left_db, Value{-10.0f}), status::illegal_operation);
    ASSERT_EQ(w.server.is_settable(id, vmv, settable), status::ok);
    // The virtual main volume can be set even though the channel controls beneath it refuse direct
    // changes.
    EXPECT_TRUE(settable);
    // dB to scalar over the control's range: -30 dB of -60..0 is half way.
    Value q{-30.0f}, scalar;
    // The dB value to convert goes in as the qualifier: (-30 + 60) / 60 = 0.5.
    ASSERT_EQ(w.server.get(id, {Selector::db_to_scalar, Scope::output, 1}, scalar, &q), status::ok);
    EXPECT_FLOAT_EQ(std::get<float>(scalar), 0.5f);
    ASSERT_EQ(w.server.set(id, vmv, Value{0.25f}), status::ok);
    // A quarter of the 60 dB range above its lower end: -60 + 0.25 * 60 = -45, applied to both
    // channels.
    EXPECT_DOUBLE_EQ(w.server.volume_db("virtual", 1), -45.0);
    EXPECT_DOUBLE_EQ(w.server.volume_db("virtual", 2), -45.0);
    Value range;
    ASSERT_EQ(w.server.get(id, {Selector::volume_range_db, Scope::output, 2}, range, nullptr), status::ok);
    EXPECT_EQ(std::get<Range>(range), (Range{-60, 0}));
    EXPECT_EQ(byte_size(range), 16u);
}

TEST(SimulatedServer, AnOverloadIsReportedOnTheDeviceAndItsAggregates) {
    World w;
    Capture capture(w.server, w.own_process(), TapMute::muted_when_tapped);
    struct Count {
        std::atomic<int> n{0};
        static Status on(ObjectId, std::uint32_t, const Address*, void* c) {
            static_cast<Count*>(c)->n++;
            return status::ok;
        }
    } device, aggregate;
    const Address overload{Selector::processor_overload};
    // One callback with two client pointers gives each object a count of its own. The capture is
    // never started, so the aggregate need not run to pass the report on.
    ASSERT_EQ(w.server.add_listener(w.speakers(), overload, &Count::on, &device), status::ok);
    ASSERT_EQ(w.server.add_listener(capture.aggregate, overload, &Count::on, &aggregate), status::ok);
    // Raised on the speakers alone; the aggregate hears of it because the speakers are its
    // subdevice.
    w.server.overload("speakers");
    w.server.settle();
    EXPECT_EQ(device.n, 1);
    EXPECT_EQ(aggregate.n, 1);
}

TEST(SimulatedServer, AnAggregateOnAHeadsetListsItsTapStreamsAfterOrBeforeTheMicrophone) {
    struct Case {
        bool taps_first;
        std::vector<std::uint32_t> layout;
        std::uint32_t tap_index;
    };
    // The microphone has one channel and the tap two. The layout is {1, 2} with the tap at index
    // 1, or {2, 1} with the tap at index 0.
    const Case cases[] = {{false, {1, 2}, 1}, {true, {2, 1}, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.taps_first);
        World w;
        DeviceSpec headset = default_speakers();
        headset.uid = "headset";
        headset.input_channels = 1;
        w.server.add_device(headset);
        w.server.set_default_output("headset");
        // Chosen before the aggregate is created, so its streams are laid out in the wanted order
        // from the start.
        w.server.set_taps_first(c.taps_first);
        w.server.play(player_pid, Source::sine(1000, -20));
        auto desc = TapDescription::stereo_global_excluding({w.own_process()});
        desc.mute = TapMute::muted_when_tapped;
        ObjectId tap = 0, aggregate = 0;
        ASSERT_EQ(w.server.create_process_tap(desc, tap), status::ok);
        AggregateDescription agg{"t", "t.uid", "headset", true, false, true, {"headset"}, {{desc.uuid, true}}};
        ASSERT_EQ(w.server.create_aggregate_device(agg, aggregate), status::ok);
        Value layout, streams;
        ASSERT_EQ(w.server.get(aggregate, {Selector::stream_configuration, Scope::input}, layout, nullptr), status::ok);
        EXPECT_EQ(std::get<BufferLayout>(layout).channels, c.layout);
        ASSERT_EQ(w.server.get(aggregate, {Selector::streams, Scope::input}, streams, nullptr), status::ok);
        Value terminal;
        auto ids = std::get<std::vector<ObjectId>>(streams);
        // The stream ids come in the same order as the buffers. An unknown terminal type marks the
        // tap, so the engine can find it without trusting a fixed position.
        ASSERT_EQ(w.server.get(ids[c.tap_index], {Selector::terminal_type}, terminal, nullptr), status::ok);
        EXPECT_EQ(std::get<std::uint32_t>(terminal), terminal::unknown);
        PassThrough pass;
        pass.tap_index = c.tap_index;
        IoProcId proc = 0;
        ASSERT_EQ(w.server.create_io_proc(aggregate, &PassThrough::proc, &pass, proc), status::ok);
        ASSERT_EQ(w.server.start(aggregate, proc), status::ok);
        w.server.take_played("headset");
        w.server.advance(100ms);
        auto played = w.server.take_played("headset");
        // With a wrong index the microphone would be copied while the player is muted, and the
        // level would miss the 0.0707 expected.
        EXPECT_NEAR(rms(played), minus_20_dbfs / std::sqrt(2.0), 1e-4) << "the tap stream was not where it was listed";
        ASSERT_EQ(w.server.stop(aggregate, proc), status::ok);
    }
}

TEST(SimulatedServer, ATapMayReportAnotherRateAndADeviceMayGlitch) {
    World w;
    Capture capture(w.server, w.own_process(), TapMute::muted_when_tapped);
    Value format;
    ASSERT_EQ(w.server.get(capture.tap, {Selector::tap_format}, format, nullptr), status::ok);
    EXPECT_EQ(std::get<StreamFormat>(format), (StreamFormat{48000, 2}));
    EXPECT_EQ(byte_size(format), 40u);
    // Applies to the tap that already exists, so a reader has to ask for the format again and not
    // keep the first answer.
    w.server.set_tap_rate(44100);
    ASSERT_EQ(w.server.get(capture.tap, {Selector::tap_format}, format, nullptr), status::ok);
    EXPECT_EQ(std::get<StreamFormat>(format).sample_rate, 44100);

    struct Times {
        std::vector<double> sample_times;
        static Status proc(ObjectId, const TimeStamp&, const BufferList&, const TimeStamp&, BufferList&,
                           const TimeStamp& out, void* c) {
            // Records the output time in frames, which grows by one buffer length per call as long
            // as nothing is lost.
            static_cast<Times*>(c)->sample_times.push_back(out.sample_time);
            return status::ok;
        }
    } times;
    IoProcId proc = 0;
    ASSERT_EQ(w.server.create_io_proc(w.speakers(), &Times::proc, &times, proc), status::ok);
    ASSERT_EQ(w.server.start(w.speakers(), proc), status::ok);
    w.server.advance(20ms);
    // Makes the device skip 100 frames between two cycles, so a single step grows from 512 to 612.
    w.server.glitch("speakers", 100);
    w.server.advance(20ms);
    ASSERT_GE(times.sample_times.size(), 4u);
    std::vector<double> steps;
    for (std::size_t i = 1; i < times.sample_times.size(); ++i)
        steps.push_back(times.sample_times[i] - times.sample_times[i - 1]);
    // Every step but one must be a whole buffer: the jump happens once and the timeline goes on
    // evenly from there.
    EXPECT_EQ(std::count(steps.begin(), steps.end(), 512.0), static_cast<long>(steps.size()) - 1);
    EXPECT_EQ(std::count(steps.begin(), steps.end(), 612.0), 1);
    ASSERT_EQ(w.server.stop(w.speakers(), proc), status::ok);
}

}  // namespace simulated_server_test
}  // namespace
}  // namespace korvel::audio
