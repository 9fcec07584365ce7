// The reconcile through the daemon's handle, on a simulated server whose clock the
// test moves: which kind of engine is wanted, whether a running engine fits, and a
// build that fails, is reported and retried until it plays.

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "eq-macos/supervisor/health_watch.h"
#include "eq-macos/supervisor/running_work.h"
#include "eq-macos/supervisor/system_eq.h"
#include "eq-macos/supervisor/want.h"
#include "tests/eq-macos/engine_world.h"
#include "tests/eq-macos/revised_factory.h"
#include "tests/eq-macos/running_handle.h"

namespace korvel::engine {
namespace {
namespace reconcile_test {

using namespace std::chrono_literals;

TEST(Want, EachCaseWantsItsEngine) {
    struct Row {
        const char* what;
        WantFacts facts;
        Want want;
        bool processing;
    };
    const Row rows[] = {
        {"a chain", {true, 1.0, false}, Want::WithChain, true},
        {"a chain with analysis and a low gain", {true, 0.5, true}, Want::WithChain, true},
        {"a software gain below 1 without a chain", {false, 0.5, true}, Want::Neutral, true},
        {"a muted output without a chain", {false, 0.0, false}, Want::Neutral, true},
        {"only analysis, while an app plays", {false, 1.0, true, false, false, false, true}, Want::Listening, false},
        {"only analysis, with nothing playing", {false, 1.0, true}, Want::NoEngine, false},
        {"a running engine's guarded hand-off not released yet", {false, 1.0, true, true}, Want::Neutral, false},
        {"per-app levels without a chain", {false, 1.0, false, false, true}, Want::Neutral, true},
        {"a running engine that ran lately and fits", {false, 1.0, true, false, false, true}, Want::Neutral, false},
        {"nothing", {false, 1.0, false}, Want::NoEngine, false},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(choose_want(r.facts), r.want) << r.what;
        EXPECT_EQ(processing_needed(r.facts), r.processing) << r.what;
    }
}

TEST(Fit, EachCaseKeepsRetunesOrRebuilds) {
    FitFacts fits;  // a running engine at 48 kHz on the output, which is at 48 kHz
    fits.engine = true;
    fits.output_found = true;
    fits.same_output = true;
    fits.engine_rate_hz = 48000;
    fits.output_rate_hz = 48000;
    fits.aggregate_rate_hz = 48000;
    struct Row {
        const char* what;
        void (*change)(FitFacts&);
        Fit fit;
    };
    const Row rows[] = {
        {"all fits", [](FitFacts&) {}, Fit::Keep},
        {"no engine", [](FitFacts& f) { f.engine = false; }, Fit::Rebuild},
        {"no output", [](FitFacts& f) { f.output_found = false; }, Fit::Rebuild},
        {"a rebuild asked for", [](FitFacts& f) { f.rebuild_asked = true; }, Fit::Rebuild},
        {"not alive", [](FitFacts& f) { f.alive = false; }, Fit::Rebuild},
        {"another output", [](FitFacts& f) { f.same_output = false; }, Fit::Rebuild},
        {"silent, but a chain is wanted", [](FitFacts& f) { f.silent = true; }, Fit::Rebuild},
        {"playing, but only analysis is wanted", [](FitFacts& f) { f.silent_wanted = true; }, Fit::Rebuild},
        {"inputs unreadable", [](FitFacts& f) { f.inputs_failed = true; }, Fit::Rebuild},
        {"another input stream", [](FitFacts& f) { f.inputs_differ = true; }, Fit::Rebuild},
        {"the aggregate follows a new rate",
         [](FitFacts& f) { f.output_rate_hz = f.aggregate_rate_hz = 44100; }, Fit::Retune},
        {"the aggregate lags a new rate", [](FitFacts& f) { f.output_rate_hz = 44100; }, Fit::Rebuild},
        {"the output's rate unreadable", [](FitFacts& f) { f.output_rate_hz.reset(); }, Fit::Rebuild},
    };
    for (const Row& r : rows) {
        FitFacts f = fits;
        r.change(f);
        EXPECT_EQ(choose_fit(f), r.fit) << r.what;
    }
}

TEST(HealthWatch, AStallNeedsASecondWithoutCyclesWhileAnAppPlaysAndBacksOff) {
    const audio::Instant t0{};
    health::Watch w(t0);
    auto at = [&](std::chrono::milliseconds ms) { return t0 + ms; };
    health::Progress p{7, 100, 0, false, true};
    EXPECT_FALSE(w.stalled(p, at(0ms)));
    EXPECT_FALSE(w.stalled(p, at(999ms))) << "under a second";
    EXPECT_TRUE(w.stalled(p, at(1000ms)));
    EXPECT_EQ(w.health().stalls, 1u);
    EXPECT_FALSE(w.stalled(p, at(4000ms))) << "held off for 5 s";
    EXPECT_TRUE(w.stalled(p, at(6000ms))) << "the hold-off ended and nothing moved";
    EXPECT_FALSE(w.stalled(p, at(15000ms))) << "now held off for 10 s";
    // Cycles flow again: no stall, and they are counted.
    p.cycles = 150;
    EXPECT_FALSE(w.stalled(p, at(16000ms)));
    EXPECT_EQ(w.health().cycles, 50u);
    // No app plays, or a rate switch is followed: silence of the output is no stall.
    health::Watch quiet(t0);
    health::Progress idle{7, 100, 0, false, false};
    for (int ms = 0; ms <= 3000; ms += 250) EXPECT_FALSE(quiet.stalled(idle, at(std::chrono::milliseconds(ms))));
    idle.playing = true;
    idle.switching = true;
    for (int ms = 3000; ms <= 6000; ms += 250) EXPECT_FALSE(quiet.stalled(idle, at(std::chrono::milliseconds(ms))));
    // Another engine starts afresh.
    idle.switching = false;
    idle.engine = 8;
    EXPECT_FALSE(quiet.stalled(idle, at(6250ms)));
    EXPECT_TRUE(quiet.stalled(idle, at(7250ms)));
}

TEST(HealthWatch, NewCyclesDateTheProgressFromTheLastOfThemSoALateLookStillSeesTheStallAtOneSecond) {
    const audio::Instant t0{};
    auto at = [&](std::chrono::milliseconds ms) { return t0 + ms; };
    struct Pass {
        std::chrono::milliseconds now;
        std::uint32_t cycles;
        std::chrono::milliseconds since_cycle;  // before `now`, the output's last call
        bool playing;
        bool asks_playing;  // whether the watch asks if an app plays
        bool stalls;
    };
    struct Case {
        const char* what;
        bool switching;
        std::vector<Pass> passes;
    };
    const Case cases[] = {
        {"the output stopped 100 ms in: a second after that call, not after the look that saw it",
         false,
         {{0ms, 100, 0ms, true, false, false},
          {1000ms, 110, 900ms, true, false, false},
          {1100ms, 110, 1000ms, true, true, true}}},
        {"the look that first sees the last cycles comes a second after them",
         false,
         {{0ms, 100, 0ms, true, false, false}, {1500ms, 110, 1200ms, true, true, true}}},
        {"a second-old last cycle while nothing plays is no stall",
         false,
         {{0ms, 100, 0ms, false, false, false},
          {1500ms, 110, 1200ms, false, true, false},
          {2400ms, 110, 2100ms, false, true, false}}},
        {"cycles that flow are never a stall",
         false,
         {{0ms, 100, 0ms, true, false, false},
          {1000ms, 200, 5ms, true, false, false},
          {2000ms, 300, 20ms, true, false, false},
          {3000ms, 400, 1ms, true, false, false}}},
        {"a rate switch followed is no stall",
         true,
         {{0ms, 100, 0ms, true, false, false}, {1500ms, 110, 1200ms, true, false, false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        health::Watch w(t0);
        for (const Pass& pass : c.passes) {
            health::Progress p{7, pass.cycles, 0, c.switching, pass.playing, pass.since_cycle};
            EXPECT_EQ(w.needs_playing(p), pass.asks_playing) << pass.now.count() << " ms";
            EXPECT_EQ(w.stalled(p, at(pass.now)), pass.stalls) << pass.now.count() << " ms";
        }
    }
}

TEST(HealthWatch, TheNextLookIsTheReportOrTheFirstMomentOfAStallTakenTogetherWhenClose) {
    const audio::Instant t0{};
    auto at = [&](std::chrono::milliseconds ms) { return t0 + ms; };
    struct Case {
        const char* what;
        std::chrono::milliseconds looked;       // a pass that sees new cycles, then a report
        std::chrono::milliseconds since_cycle;  // how long before it the output last called
        std::chrono::milliseconds next;
    };
    const Case cases[] = {
        {"the last cycle just before the report: one look for both, at the report", 1000ms, 10ms, 2000ms},
        {"the last cycle 125 ms before: still one look", 1000ms, 125ms, 2000ms},
        {"the last cycle 200 ms before: the stall's moment first", 1000ms, 200ms, 1800ms},
        {"the last cycle 900 ms before", 1000ms, 900ms, 1100ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        health::Watch w(t0);
        EXPECT_EQ(w.next_look(), at(1000ms)) << "a fresh watch reports a second after it began";
        ASSERT_FALSE(w.stalled({7, 100, 0, false, true}, t0));
        ASSERT_FALSE(w.stalled({7, 200, 0, false, true, c.since_cycle}, at(c.looked)));
        w.report(health::Period{}, 0, health::Events{}, at(c.looked), std::nullopt, std::nullopt);
        EXPECT_EQ(w.next_look(), at(c.next));
    }
    // After a stall the hold-off decides when the next one could come.
    health::Watch w(t0);
    health::Progress still{7, 100, 0, false, true};
    ASSERT_FALSE(w.stalled(still, t0));
    ASSERT_TRUE(w.stalled(still, at(1000ms)));
    w.report(health::Period{}, 0, health::Events{}, at(1000ms), std::nullopt, std::nullopt);
    EXPECT_EQ(w.next_look(), at(2000ms)) << "the report; a stall waits for 6 s";
    for (int ms = 2000; ms <= 5000; ms += 1000) {
        ASSERT_FALSE(w.stalled(still, at(std::chrono::milliseconds(ms))));
        w.report(health::Period{}, 0, health::Events{}, at(std::chrono::milliseconds(ms)), std::nullopt, std::nullopt);
    }
    EXPECT_EQ(w.next_look(), at(6000ms));
    EXPECT_TRUE(w.stalled(still, at(6000ms)));
}

audio::Fault aggregate_refused() {
    audio::Fault f;
    f.call = audio::Call::create_aggregate_device;
    f.status = audio::status::illegal_operation;
    f.always = true;
    return f;
}

using testing::Handle;

TEST(Reconcile, AFailedBuildIsReportedRetriedEveryTwoSecondsAndPlaysOnceTheFaultClears) {
    Handle h(Chain{});
    h.server->sim.inject(aggregate_refused());
    h.advance_to(150ms);  // the first reconcile, 100 ms after creation
    EXPECT_EQ(h.attempts(), 1u);
    Status s = h.status();
    EXPECT_EQ(s.error, std::optional<std::string>("create aggregate device failed: the audio server doesn't allow it ('nope')"));
    EXPECT_FALSE(s.running);
    EXPECT_TRUE(h.nothing_left());
    // Again 2 s after the failed reconcile (and its 100 ms settle), and 2 s after that.
    h.advance_to(2150ms);
    EXPECT_EQ(h.attempts(), 1u);
    h.advance_to(2250ms);
    EXPECT_EQ(h.attempts(), 2u);
    EXPECT_TRUE(h.nothing_left());
    h.advance_to(4350ms);
    EXPECT_EQ(h.attempts(), 3u);
    EXPECT_TRUE(h.nothing_left());

    h.server->sim.clear_faults();
    h.advance_to(6500ms);
    s = h.status();
    EXPECT_EQ(s.error, std::nullopt);
    EXPECT_TRUE(s.running);
    // The neutral chain plays the -20 dBFS tone as it is.
    EXPECT_NEAR(h.heard_at_1k(200ms), 0.1, 0.002);
    // Nothing is wrong any more: no more attempts.
    const std::size_t made = h.attempts();
    h.advance_to(12000ms);
    EXPECT_EQ(h.attempts(), made);
}

TEST(Reconcile, AStalledOutputIsNoticedByTheAudioWatchAndTheEngineRebuilt) {
    Handle h(Chain{});
    h.advance_to(500ms);
    ASSERT_EQ(h.attempts(), 1u);
    ASSERT_NEAR(h.heard_at_1k(200ms), 0.1, 0.002);
    h.server->sim.stall("out", true);
    h.advance_to(1500ms);
    EXPECT_EQ(h.attempts(), 1u) << "not a second yet";
    h.advance_to(2200ms);
    EXPECT_EQ(h.attempts(), 2u) << "rebuilt";
    EXPECT_EQ(h.eq->health().stalls, 1u);
    h.server->sim.stall("out", false);
    h.advance_to(2500ms);
    EXPECT_NEAR(h.heard_at_1k(200ms), 0.1, 0.002);
}

TEST(Reconcile, AStallIsDeclaredASecondAfterTheOutputsLastCallWhereverTheAudioWatchsLooksFall) {
    // The engine plays steadily, so that the audio watch looks only when something
    // falls due; the output stops at moments spread over a second between its looks.
    for (const auto offset : {0ms, 40ms, 130ms, 260ms, 510ms, 770ms, 990ms}) {
        SCOPED_TRACE(std::to_string(offset.count()) + " ms into the second");
        Handle h(Chain{});
        h.advance_to(3000ms + offset);
        ASSERT_EQ(h.attempts(), 1u);
        EXPECT_TRUE(h.eq->supervised().watch_resting.load()) << "the watch sleeps until its next look";
        h.server->sim.stall("out", true);
        const audio::Instant stalled = h.server->clock().now();
        auto declared = std::chrono::milliseconds::zero();
        while (h.eq->health().stalls == 0 && declared < 2s) {
            h.server->sim.advance(10ms);
            declared = std::chrono::duration_cast<std::chrono::milliseconds>(h.server->clock().now() - stalled);
        }
        EXPECT_EQ(h.eq->health().stalls, 1u);
        // A second after the last call, which came at most one 512-frame cycle before.
        EXPECT_GE(declared, 980ms);
        EXPECT_LE(declared, 1250ms);
        h.server->sim.stall("out", false);
        h.advance_to(3000ms + offset + 2500ms);
        EXPECT_EQ(h.attempts(), 2u) << "rebuilt";
        EXPECT_NEAR(h.heard_at_1k(200ms), 0.1, 0.002);
    }
}

TEST(Reconcile, AChainTheIoProcedureCouldNotAdoptIsPreparedAgainOrPlannedAgainOnce) {
    Handle h(Chain{});
    std::atomic<int> replans{0};
    h.eq->on_replan([&] { ++replans; });
    h.advance_to(500ms);
    ASSERT_EQ(h.attempts(), 1u);
    const int built = replans.load();  // the new engine asked once to learn its chain
    Supervised& s = h.eq->supervised();
    // What the IO procedure leaves when it cannot adopt a pending chain (the clock
    // stands still, so it runs no cycle meanwhile).
    auto park = [&](std::uint64_t next_id, std::uint64_t waiting) -> const eq::Equalizer* {
        std::lock_guard engine_lock(s.engine.mutex);
        Shared& sh = *s.engine.value->shared;
        std::lock_guard lock(sh.handoff_mutex);
        sh.handoff.next = eq::Equalizer::create(eq::Preset{}, eq::Options{}, 2, sh.rate);
        sh.handoff.next_id = next_id;
        sh.waiting_id.store(waiting);
        return sh.handoff.next.get();
    };
    auto pending = [&] {
        std::lock_guard engine_lock(s.engine.mutex);
        Shared& sh = *s.engine.value->shared;
        std::lock_guard lock(sh.handoff_mutex);
        return std::make_pair(sh.handoff.next.get(), sh.waiting_id.load());
    };
    auto wake = [&] {
        s.sender->send(Msg::Hush);  // a wake that asks for nothing else
        h.server->sim.settle();
    };

    const eq::Equalizer* parked = park(4242, 4242);
    wake();
    auto [next, waiting] = pending();
    EXPECT_NE(next, nullptr);
    EXPECT_NE(next, parked) << "prepared again in its place";
    EXPECT_EQ(waiting, 0u);
    EXPECT_EQ(replans.load(), built);

    park(1, 4243);  // the pending chain is no longer the one that waits
    wake();
    EXPECT_EQ(replans.load(), built + 1);
    wake();
    EXPECT_EQ(replans.load(), built + 1) << "once per chain";
}

TEST(Reconcile, AnEngineOnlyForAnalysisFailsWithALineAndNoStatusError) {
    Handle h(std::nullopt);
    h.advance_to(500ms);
    EXPECT_EQ(h.attempts(), 0u) << "nothing wanted: no engine";
    h.server->sim.inject(aggregate_refused());
    h.eq->set_analysis(true);
    h.advance_to(700ms);
    EXPECT_EQ(h.attempts(), 1u);
    EXPECT_EQ(h.status().error, std::nullopt);
    EXPECT_TRUE(h.eq->supervised().analysis_failed.load());
    EXPECT_TRUE(h.nothing_left());
    h.advance_to(2900ms);  // retried as any failure is
    EXPECT_EQ(h.attempts(), 2u);
    h.server->sim.clear_faults();
    h.advance_to(5100ms);
    EXPECT_EQ(h.attempts(), 3u);
    EXPECT_FALSE(h.eq->supervised().analysis_failed.load());
    EXPECT_FALSE(h.nothing_left());
    // Analysis off again: the engine goes.
    h.eq->set_analysis(false);
    h.advance_to(5400ms);
    EXPECT_TRUE(h.nothing_left());
}

TEST(Reconcile, AnEngineThatOnlyListensIsReportedAsNotRunningAndOneThatPlaysWithItsOutputAndRate) {
    Handle h(std::nullopt);
    h.eq->set_analysis(true);
    h.advance_to(500ms);
    ASSERT_EQ(h.attempts(), 1u);
    ASSERT_FALSE(h.nothing_left());
    std::vector<float> analysis(1024);
    EXPECT_EQ(h.eq->latest_output(analysis.data(), analysis.size()), testing::kRate) << "it listens";
    Status s = h.status();
    EXPECT_FALSE(s.running);
    EXPECT_EQ(s.output_device, std::nullopt);
    EXPECT_EQ(s.output_name, std::nullopt);
    EXPECT_EQ(s.sample_rate, std::nullopt);
    EXPECT_EQ(s.error, std::nullopt);
    EXPECT_EQ(s.handoff, std::nullopt);
    EXPECT_EQ(s.reading_uid, std::optional<std::string>("out")) << "the output is still followed";
    {
        Supervised& sup = h.eq->supervised();
        std::lock_guard lock(sup.engine.mutex);
        EXPECT_EQ(sup.running(*sup.engine.value, h.device, sup.clock().now()), Status{});
    }

    // A chain is wanted: the engine is rebuilt to play, and reported with its output.
    h.eq->set_preset_on("out", Chain{}, nullptr);
    h.advance_to(1000ms);
    EXPECT_EQ(h.attempts(), 2u);
    s = h.status();
    EXPECT_TRUE(s.running);
    EXPECT_EQ(s.output_device, std::optional<std::string>("out"));
    EXPECT_EQ(s.output_name, std::optional<std::string>("Out"));
    EXPECT_EQ(s.sample_rate, std::optional<double>(testing::kRate));
}

// The newest samples of the running engine's output analysis, as the spectrum takes
// them; none without an engine.
std::vector<double> analysis_of(Handle& h) {
    std::vector<float> samples(8192, -1.0f);
    if (!h.eq->latest_output(samples.data(), samples.size())) return {};
    return std::vector<double>(samples.begin(), samples.end());
}

bool all_zero(const std::vector<double>& x) {
    return !x.empty() && std::all_of(x.begin(), x.end(), [](double v) { return v == 0.0; });
}

double engine_rate(Handle& h) {
    auto& engine = h.eq->supervised().engine;
    std::lock_guard lock(engine.mutex);
    return engine.value && engine.value->shared ? engine.value->shared->rate : 0.0;
}

// Every engine the supervisor runs, however it came to run, writes its analysis
// only while a spectrum is watched, and shows none of the sound from before a pause.
TEST(Reconcile, EachEngineAnalysesItsOutputOnlyWhileASpectrumIsWatched) {
    struct Row {
        const char* what;
        bool chain;              // a chain is wanted from the start
        bool watched_at_start;   // analysis is on before the first engine is built
        bool retuned;            // the output's rate changes and the engine follows it
        bool rebuilt_to_play;    // a chain is wanted later: the engine is rebuilt
    };
    const Row rows[] = {
        {"watched once it plays", true, false, false, false},
        {"watched before it is built", true, true, false, false},
        {"retuned while watched", true, true, true, false},
        {"retuned while not watched", true, false, true, false},
        {"only listening", false, true, false, false},
        {"listening, then rebuilt to play", false, true, false, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        audio::DeviceSpec out = Handle::speaker();
        out.rate_hz = 48000;
        out.rates = {{44100, 44100}, {48000, 48000}};
        Handle h(r.chain ? std::optional<Chain>(Chain{}) : std::nullopt, out);
        if (r.watched_at_start) h.eq->set_analysis(true);
        h.advance_to(500ms);
        bool watched = r.watched_at_start;
        auto tone = [&](const char* when) {
            const std::vector<double> x = analysis_of(h);
            ASSERT_FALSE(x.empty()) << when;
            if (watched) {
                EXPECT_NEAR(testing::amplitude_at(x, 1000, engine_rate(h)), 0.1, 0.005) << when;
                EXPECT_EQ(std::count(x.begin(), x.end(), 0.0), 0) << when;
            } else {
                EXPECT_TRUE(all_zero(x)) << when;
            }
        };
        tone("the engine started");
        if (r.retuned) {
            const std::size_t made = h.attempts();
            ASSERT_EQ(h.server->sim.set(h.device, audio::Address{audio::Selector::nominal_rate}, audio::Value{44100.0}),
                      audio::status::ok);
            h.advance_to(1500ms);
            ASSERT_EQ(engine_rate(h), 44100);
            ASSERT_EQ(h.attempts(), made) << "retuned, not rebuilt";
            tone("retuned");
        }
        if (r.rebuilt_to_play) {
            const std::size_t made = h.attempts();
            h.eq->set_preset_on("out", Chain{}, nullptr);
            h.advance_to(1500ms);
            ASSERT_EQ(h.attempts(), made + 1);
            ASSERT_TRUE(h.status().running);
            tone("rebuilt to play");
        }
        // Watched, not watched, watched again: what played while nobody watched, or
        // before that, never shows. (An engine that only listens goes once unwatched.)
        for (int turn = 0; turn < 3 && (r.chain || r.rebuilt_to_play); ++turn) {
            watched = !watched;
            h.eq->set_analysis(watched);
            if (watched) {
                EXPECT_TRUE(all_zero(analysis_of(h))) << "nothing before the next cycle";
            }
            h.server->sim.advance(300ms);
            tone(watched ? "watched" : "not watched");
        }
    }
}

TEST(Reconcile, AHandOffTheDaemonLeftHeldIsReportedAgainAtTheNextRetry) {
    Handle h(Chain{}, Handle::speaker(), true);
    h.refusals = 1;
    h.advance_to(500ms);
    EXPECT_TRUE(h.releases().empty());
    EXPECT_TRUE(h.status().handoff.has_value());
    EXPECT_LT(h.heard_at_1k(200ms), 1e-4) << "held silent";
    // The retry 2 s after the first reconcile reports the same status again, well
    // before the audio watch would release the hand-off by itself.
    h.advance_to(2600ms);
    EXPECT_EQ(h.releases().size(), 1u);
    EXPECT_NEAR(h.heard_at_1k(200ms), 0.1, 0.002);
}

TEST(Reconcile, AnEngineStillPlayingLingersOnTheNeutralChainOnceTheChainIsOffAndGoesWhenQuietFor5s) {
    Handle h(testing::bell(1000, 6));
    h.advance_to(500ms);
    ASSERT_NEAR(testing::to_db(h.heard_at_1k(200ms) / 0.1), 6.0, 0.1);
    h.eq->set_preset_on("out", std::nullopt, nullptr);
    h.advance_to(1000ms);
    EXPECT_TRUE(h.status().running) << "what plays is not cut";
    EXPECT_TRUE(h.eq->supervised().lingering.load());
    EXPECT_NEAR(h.heard_at_1k(200ms), 0.1, 0.002) << "the neutral chain";

    // The app stops: 5 whole seconds of quiet later the audio watch asks again.
    h.server->sim.stop_playing(testing::kAppPid);
    h.advance_to(6000ms);
    EXPECT_TRUE(h.status().running) << "quiet for 4.8 s";
    h.advance_to(7000ms);
    EXPECT_FALSE(h.status().running);
    EXPECT_TRUE(h.nothing_left());
}

// An engine found dead is said so once and rebuilt. PipeWire gives a new object the id of
// one that went, so the engine built next may have the dead one's ids: found dead too, it
// is said so again.
TEST(Reconcile, AnEngineRebuiltWithTheDeadOnesIdsIsSaidToBeDeadWhenItDiesToo) {
    std::atomic<bool> dead{false};
    Handle h(Chain{}, Handle::speaker(), false, [&dead](testing::RecordingServer& server) {
        server.reuse_aggregate_id = true;
        const audio::ObjectId out = server.sim.device_id("out");
        // Dead, the aggregate says it is not alive; the output stays alive.
        server.before_get = [&dead, out](audio::ObjectId o, const audio::Address& a) -> std::optional<audio::Status> {
            if (dead && a.selector == audio::Selector::is_alive && o != out) return audio::status::bad_device;
            return std::nullopt;
        };
    });
    auto engine_ids = [&] {
        auto& engine = h.eq->supervised().engine;
        std::lock_guard lock(engine.mutex);
        return engine.value ? std::pair{engine.value->output, engine.value->aggregate} : std::pair<audio::ObjectId, audio::ObjectId>{};
    };
    // Reconciles at once, then moves the clock until `built` engines were made.
    auto rebuilt = [&](std::size_t built) {
        h.eq->supervised().sender->send(Msg::Reconcile);
        for (int step = 0; step < 500 && h.attempts() < built; ++step) h.server->sim.advance(10ms);
        return h.attempts() >= built;
    };
    h.advance_to(500ms);
    ASSERT_EQ(h.attempts(), 1u);
    const auto first = engine_ids();
    ASSERT_NE(first.second, 0u);
    ::testing::internal::CaptureStderr();
    dead = true;
    const bool second = rebuilt(2);
    const auto again = engine_ids();
    const bool third = rebuilt(3);
    dead = false;
    h.server->sim.advance(500ms);
    const std::string lines = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(second && third) << lines;
    EXPECT_EQ(again, first) << "the engine built next has the dead one's ids";
    std::size_t told = 0;
    for (std::size_t at = 0; (at = lines.find("the engine's output or aggregate is not alive: rebuilding", at)) !=
                             std::string::npos;
         ++at)
        ++told;
    // The first engine and the one built with its ids are each said to be dead, once.
    EXPECT_GE(told, 2u) << lines;
    EXPECT_LE(told, h.attempts() - 1) << lines;
}

using testing::lifted_through;
using testing::RevisedFactory;

TEST(Reconcile, AChainWhosePluginChangedRevisionIsNeverPlayedAndIsPlannedAgain) {
    auto factory = std::make_shared<RevisedFactory>();
    Handle h(lifted_through(factory));
    std::atomic<int> replans{0};
    h.eq->on_replan([&] { ++replans; });
    h.advance_to(500ms);
    ASSERT_NEAR(testing::to_db(h.heard_at_1k(200ms) / 0.1), 6.0, 0.1);

    // The plugin's settings move on. A reconcile that keeps the engine asks the
    // daemon to plan again.
    factory->revised = 2;
    const int before = replans.load();
    h.eq->supervised().sender->send(Msg::Reconcile);
    h.advance_to(1000ms);
    EXPECT_GT(replans.load(), before);

    // An engine built meanwhile plays silence, not the flat sound, until the daemon
    // hands the chain planned again.
    h.eq->supervised().rebuild = true;
    h.eq->supervised().sender->send(Msg::Reconcile);
    h.advance_to(1500ms);
    ASSERT_EQ(h.attempts(), 2u);
    EXPECT_LT(h.heard_at_1k(500ms), 1e-4);
    const Handing handed = h.eq->set_preset_on("out", lifted_through(factory), nullptr);
    EXPECT_EQ(handed.outcome, Handing::Outcome::handed);
    h.advance_to(2500ms);
    EXPECT_NEAR(testing::to_db(h.heard_at_1k(200ms) / 0.1), 6.0, 0.1);
}

}  // namespace reconcile_test
}  // namespace
}  // namespace korvel::engine
