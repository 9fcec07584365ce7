// Building and tearing down an engine against the simulated audio server: the
// aggregate device it asks for, its failures undone in reverse order, and what the
// speaker hears through a running chain.

#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/eq-macos/engine_world.h"
#include "eq-macos/engine/engine.h"

namespace korvel::engine {
namespace {
namespace engine_build_test {

using namespace std::chrono_literals;
using testing::World;
using audio::Call;
using audio::Fault;
using audio::Selector;

using testing::bell;

// |H| of the cookbook peaking filter, computed here on its own.
double cookbook_peak_db(double f0, double gain_db, double q, double f) {
    // A is the square root of the linear gain. At f = f0 the response comes down to (alpha * A) /
    // (alpha / A) = A * A, so 6 dB gives A of about 1.41 and a peak of about 2.
    const double A = std::pow(10.0, gain_db / 40.0), w0 = 2 * std::numbers::pi * f0 / testing::kRate;
    const double alpha = std::sin(w0) / (2 * q);
    const double b0 = 1 + alpha * A, b1 = -2 * std::cos(w0), b2 = 1 - alpha * A;
    const double a0 = 1 + alpha / A, a1 = -2 * std::cos(w0), a2 = 1 - alpha / A;
    // This is one sample of delay at frequency f, z to the power -1 in the usual notation, so the
    // polynomials below use rising powers of it.
    const std::complex<double> z = std::polar(1.0, -2 * std::numbers::pi * f / testing::kRate);
    // The coefficients are not normalised by a0, because a common factor cancels in the quotient.
    return testing::to_db(std::abs((b0 + b1 * z + b2 * z * z) / (a0 + a1 * z + a2 * z * z)));
}

TEST(EngineBuild, AsksForOnePrivateAggregateOfTheTapsAndTheOutput) {
    World w;
    // The default is under test here, and a value inherited from the shell would change the
    // tap_auto_start expectation below.
    unsetenv("KORVEL_TAPAUTOSTART");
    auto r = w.request(bell(1000, 6));
    // A start for the playing app gives it a slot with a tap of its own, which is why two taps are
    // expected.
    r.starts.push_back(Start{{w.server.sim.process_id(testing::kAppPid)}, std::string("com.example.player"), 0.5, 1});
    auto engine = w.start(std::move(r));

    ASSERT_EQ(w.server.aggregates.size(), 1u);
    const audio::AggregateDescription d = w.server.aggregates[0];  // a copy: the list grows below
    EXPECT_EQ(d.name, "korvel");
    // Deriving the UID from the global tap's UUID is what lets a later engine get a different one,
    // as checked further down.
    EXPECT_EQ(d.uid, "korvel." + engine->tap_uuid);
    EXPECT_EQ(d.main_subdevice, "speaker");
    EXPECT_TRUE(d.is_private);
    EXPECT_FALSE(d.is_stacked);
    EXPECT_TRUE(d.tap_auto_start);
    EXPECT_EQ(d.subdevices, std::vector<std::string>{"speaker"});
    ASSERT_EQ(d.taps.size(), 2u);  // the global tap first, then the slot
    EXPECT_EQ(d.taps[0].uid, engine->tap_uuid);
    EXPECT_EQ(d.taps[1].uid, engine->slots.at(0).uuid);
    EXPECT_TRUE(d.taps[0].drift_compensation && d.taps[1].drift_compensation);

    // The global tap leaves out the daemon and the slot's app, and mutes what it takes.
    auto global = w.server.sim.tap_description(engine->tap);
    ASSERT_TRUE(global);
    EXPECT_TRUE(global->global_excluding);
    EXPECT_EQ(global->name, "korvel");
    EXPECT_TRUE(global->is_private);
    // Without muting, the untreated sound would reach the speaker beside the engine's own output.
    EXPECT_EQ(global->mute, audio::TapMute::muted_when_tapped);
    // The slot's tap already takes this app, so a global tap that included it would take its sound
    // twice.
    EXPECT_EQ(global->processes, (std::vector<audio::ObjectId>{engine->own_process,
                                                               w.server.sim.process_id(testing::kAppPid)}));
    EXPECT_EQ(engine->uid, "speaker");
    EXPECT_EQ(engine->name, "Speaker");
    EXPECT_TRUE(engine->started);
    w.drop(engine);

    // A second engine has an aggregate UID of its own; a listening engine does not mute.
    auto listening = w.start(w.request(std::nullopt));
    EXPECT_NE(w.server.aggregates.back().uid, d.uid);
    // With no chain the engine only listens and puts nothing in place of the apps' sound, so they
    // must stay audible by themselves.
    EXPECT_EQ(w.server.sim.tap_description(listening->tap)->mute, audio::TapMute::unmuted);
    EXPECT_TRUE(listening->shared->silent);
    EXPECT_TRUE(listening->slots.empty());
}

TEST(EngineBuild, TapAutoStartIsOffOnlyForExactlyZero) {
    // The match is on the whole string: "00" and "false" leave it on, and so does a variable that
    // is set but empty.
    const std::pair<const char*, bool> cases[] = {{"0", false}, {"00", true}, {"false", true}, {"", true}, {"1", true}};
    for (auto [value, expected] : cases) {
        setenv("KORVEL_TAPAUTOSTART", value, 1);
        EXPECT_EQ(tap_auto_start(), expected) << '"' << value << '"';
        // The aggregate's description must follow the same setting, and it must follow each change
        // made within this one process.
        EXPECT_EQ(describe_aggregate("U", {}, "speaker").tap_auto_start, expected) << '"' << value << '"';
    }
    unsetenv("KORVEL_TAPAUTOSTART");
    EXPECT_TRUE(tap_auto_start());
}

// Each case makes one server call fail, then checks three things: the error text, the order of the
// cleanup calls, and that the server holds the same objects as before.
TEST(EngineBuild, EveryFailedStepIsUndoneInReverseOrderAndLeavesNothing) {
    const audio::Status what = audio::status::unspecified;
    struct Case {
        Fault fault;
        std::string error;
        std::vector<std::string> undo;  // the teardown's calls, in order
    };
    auto fault = [&](Call call, std::optional<Selector> selector) {
        Fault f;
        f.call = call;
        f.selector = selector;
        f.status = what;
        return f;
    };
    const std::string status = " failed: the audio server failed without saying why ('what')";
    // Two listeners are removed when the failure comes before the aggregate exists, five after it.
    // The recorder notes each removal even if that listener was never added, so a failing
    // add_listener still gives the full number.
    const std::vector<std::string> outputs{"remove listener", "remove listener"};
    const std::vector<std::string> listeners{"remove listener", "remove listener", "remove listener",
                                             "remove listener", "remove listener"};
    // The first list is taken by value, so the shared constants stay unchanged as cases are put
    // together from them.
    auto then = [](std::vector<std::string> a, const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const std::vector<std::string> taps{"destroy tap", "destroy tap"};  // global, then the slot
    // The aggregate is built from the taps, so it goes before them. When creating it is what
    // failed, there is none to destroy and only the taps are left.
    const std::vector<std::string> all{"destroy aggregate", "destroy tap", "destroy tap"};
    // A failed read of is_alive counts as a dead device, so its error carries '!dev' and not the
    // injected status. When start fails, the IOProc exists but never ran, so no stop is expected
    // before its destruction.
    const Case cases[] = {
        {fault(Call::add_listener, Selector::nominal_rate), "watch audio property" + status, outputs},
        {fault(Call::get, Selector::is_alive), "start on the output device, which is not alive failed: the device is gone, or isn't a device ('!dev')",
         outputs},
        {fault(Call::get, Selector::translate_pid_to_process), "find own process object" + status, outputs},
        {fault(Call::get, Selector::device_uid), "read output device UID" + status, outputs},
        {fault(Call::get, Selector::name), "read output device name" + status, outputs},
        {fault(Call::create_aggregate_device, std::nullopt), "create aggregate device" + status, then(outputs, taps)},
        {fault(Call::add_listener, Selector::stream_configuration), "watch audio property" + status,
         then(listeners, all)},
        {fault(Call::get, Selector::nominal_rate), "read sample rate" + status, then(listeners, all)},
        {fault(Call::get_size, Selector::stream_configuration), "read streams" + status, then(listeners, all)},
        {fault(Call::get_size, Selector::streams), "list streams" + status, then(listeners, all)},
        {fault(Call::get, Selector::terminal_type), "read input streams" + status, then(listeners, all)},
        {fault(Call::create_io_proc, std::nullopt), "create IOProc" + status, then(listeners, all)},
        {fault(Call::set, Selector::io_proc_stream_usage), "choose the IOProc's input streams" + status,
         then(listeners, then({"destroy IOProc"}, all))},
        {fault(Call::start, std::nullopt), "start audio" + status, then(listeners, then({"destroy IOProc"}, all))},
    };
    for (const Case& c : cases) {
        // A new world for each case keeps a fault or a leftover object from reaching the next one.
        World w;
        const audio::Census before = w.server.sim.census();
        auto r = w.request(bell(1000, 6));
        r.starts.push_back(Start{{w.server.sim.process_id(testing::kAppPid)}, std::string("com.example.player"), 1, 1});
        w.server.sim.inject(c.fault);
        w.server.forget_calls();
        auto made = Engine::start(w.server, std::move(r));
        // The variant must be checked first, since std::get on the wrong alternative throws.
        ASSERT_TRUE(std::holds_alternative<Error>(made)) << c.error;
        EXPECT_EQ(std::get<Error>(made).text(), c.error);
        // The undoing calls are the last ones made, in reverse order of creation.
        auto calls = w.server.calls();
        // The min keeps the iterator inside the list: with fewer calls than expected, the tail is
        // the whole list and the comparison below fails normally.
        std::vector<std::string> tail(calls.end() - static_cast<std::ptrdiff_t>(std::min(calls.size(), c.undo.size())),
                                      calls.end());
        EXPECT_EQ(tail, c.undo) << c.error;
        w.server.sim.settle();
        // The recorder keeps mostly successful calls, so the census is what shows an object that
        // was made and never destroyed.
        EXPECT_EQ(w.server.sim.census(), before) << c.error;
    }
}

TEST(EngineBuild, FailedCleanupCallsAreReportedAndTheRestIsStillUndone) {
    World w;
    const audio::Census before = w.server.sim.census();
    auto r = w.request(bell(1000, 6));
    const auto app = w.server.sim.process_id(testing::kAppPid);
    r.starts = {Start{{app}, std::string("a.one"), 1, 1}, Start{{app}, std::string("a.two"), 1, 1}};
    auto engine = w.start(std::move(r));
    ASSERT_EQ(engine->slots.size(), 2u);
    Fault once;
    once.call = Call::destroy_process_tap;
    // Naming the object limits the fault to the first slot's tap; the global tap and the second
    // slot's tap can still be destroyed.
    once.object = engine->slots[0].tap;
    once.status = audio::status::bad_object;
    w.server.sim.inject(once);
    // The id is copied now because the engine and its slots are gone after the drop.
    const auto second = engine->slots[1].tap;

    ::testing::internal::CaptureStderr();
    w.drop(engine);
    const std::string err = ::testing::internal::GetCapturedStderr();
    // Comparing the whole output also proves that no other cleanup step complained.
    EXPECT_EQ(err, "korvel cleanup: destroy process tap failed: the audio server has no such object (any more) ('!obj')\n");
    EXPECT_FALSE(w.server.sim.tap_description(second));  // the later slot tap went all the same
    auto census = w.server.sim.census();
    EXPECT_EQ(census.taps, before.taps + 1);  // only the one that refused
    EXPECT_EQ(census.aggregates, before.aggregates);
    EXPECT_EQ(census.io_procs, 0u);
}

TEST(EngineBuild, ASlotTapThatCannotBeMadeIsLeftOutAndSaidOnce) {
    World w;
    auto r = w.request(bell(1000, 6));
    const auto app = w.server.sim.process_id(testing::kAppPid);
    r.starts = {Start{{app}, std::string("a.one"), 1, 1}, Start{{}, std::nullopt, 1, 1}};
    Fault f;
    f.call = Call::create_process_tap;
    f.status = audio::status::unspecified;
    // The fault hits the first tap created. That is a slot's tap and the engine still starts, so
    // slot taps come before the global one.
    w.server.sim.inject(f);
    ::testing::internal::CaptureStderr();
    auto engine = w.start(std::move(r));
    const std::string err = ::testing::internal::GetCapturedStderr();
    // This searches for the line instead of comparing everything, because starting an engine also
    // logs the tap's format.
    EXPECT_NE(err.find("korvel apps: a slot: create process tap failed: the audio server failed without saying why ('what')\n"),
              std::string::npos);
    EXPECT_TRUE(engine->short_of_slots);
    ASSERT_EQ(engine->slots.size(), 1u);
    EXPECT_FALSE(engine->slots[0].holder);  // the empty slot got the one tap made
    // The app whose slot failed must stay in the global tap; if it were excluded, no tap would
    // take its sound.
    EXPECT_EQ(engine->exclusions, std::vector<audio::ObjectId>{});
    w.drop(engine);
}

TEST(EngineBuild, TapStreamsAreFoundAroundTheDevicesOwnInputs) {
    const Input mic{1, audio::terminal::microphone}, tap = kTapStream;
    struct Case {
        std::vector<Input> aggregate, device;
        std::size_t taps;
        bool found;
        std::size_t index;
    };
    // The aggregate must list the device's own inputs and the wanted taps, with the taps side by
    // side. One mic and two taps need three streams, so {mic, tap} fails; {tap, mic, tap} has
    // three but no unbroken run of taps.
    const Case cases[] = {
        {{mic, tap, tap}, {mic}, 2, true, 1},      // the device listed first
        {{tap, tap, mic}, {mic}, 2, true, 0},      // the taps listed first
        {{tap}, {}, 1, true, 0},                   // only the tap
        {{tap, tap}, {tap}, 2, false, 0},          // a device input that looks like a tap
        {{mic, tap}, {mic}, 2, false, 0},          // a tap missing
        {{tap, mic, tap}, {mic}, 2, false, 0},     // taps split around the device
    };
    for (const Case& c : cases) {
        auto [found, index] = tap_stream(c.aggregate, c.device, tap, c.taps);
        EXPECT_EQ(found, c.found);
        if (found) {
            EXPECT_EQ(index, c.index);
        }
    }
    // Of four streams, the two from index 1 on are taps, so only flags 1 and 2 are set and the
    // device's own inputs stay off.
    EXPECT_EQ(only_the_taps(4, 1, 2), (std::vector<std::uint32_t>{0, 1, 1, 0}));
}

TEST(EngineBuild, ABellAtTheTonePlaysItsGainAndTheRestOfTheResponse) {
    const double f0 = 1000, gain = 6, q = 1;
    // The bell peaks at the first tone. At 100 Hz and 10 kHz the formula gives less than 0.1 dB,
    // so those tones must come through almost unchanged.
    for (double tone : {1000.0, 100.0, 10000.0}) {
        World w;
        const double level = 0.1;  // -20 dBFS
        w.play(audio::Source::sine(tone, -20));
        auto engine = w.start(w.request(bell(f0, gain)));
        w.run(300ms);  // past the opening fade and the filter's settling
        // 500 ms is 24000 frames, which holds whole periods of each tone (50 at 100 Hz), so the
        // single-bin measurement has no leakage.
        auto played = w.run(500ms);
        const double heard_db = testing::to_db(testing::amplitude_at(testing::channel(played, 0), tone) / level);
        EXPECT_NEAR(heard_db, cookbook_peak_db(f0, gain, q, tone), 0.1) << tone << " Hz";
        // This fixed number does not depend on the formula above, so a mistake shared by formula
        // and filter would still show.
        if (tone == 1000.0) {
            EXPECT_NEAR(heard_db, 6.0, 0.1);
        }
        // The engine has to go while the clock is being moved, since its fade-out waits on that
        // manual clock.
        w.drop(engine);
    }
}

TEST(EngineBuild, TheTapFormatIsReadAgainstTheOutputsRate) {
    World w;
    ::testing::internal::CaptureStderr();
    auto engine = w.start(w.request(std::nullopt));
    const std::string err = ::testing::internal::GetCapturedStderr();
    // The world's speaker runs at 48 kHz and the tap at the same rate, so no conversion is chosen.
    EXPECT_EQ(engine->tap_format.conversion, Conversion::Same);
    EXPECT_NE(err.find(" korvel audio: the tap runs at the output's 48 kHz: not converting\n"), std::string::npos) << err;
}

}  // namespace engine_build_test
}  // namespace
}  // namespace korvel::engine
