// Planning the chain from the store and handing it to an engine that plays it: what
// plays, when plans are thrown away, the limiter notes, and panicking plugins.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <numbers>
#include <thread>

#include "korvel-host/load.h"
#include "plugins/limiter/limiter_plugin.h"
#include "tests/support/scripted_plugin.h"
#include "zov/engine/control.h"
#include "zov/store/sweep_preview.h"

namespace zov {
namespace {
namespace control_test {

using korvel::json::parse;
using testing::make_scripted;
using testing::script;

// An engine that plays each handed chain from the next buffer on: it keeps the last
// equaliser built from it and answers for that chain's id.
class PlayingEngine : public ChainEngine {
public:
    // A null chain is counted, gets an id and clears `last`, but leaves `playing` as it was;
    // gain_db would then still measure the chain before it.
    Answer set_preset_on(const std::string& uid, const std::optional<EqPair>& chain,
                         std::shared_ptr<korvel::eq::StageFactory> limiter) override {
        ++handed;
        last_uid = uid;
        last = chain;
        last_limiter = std::move(limiter);
        // The equaliser is built for 48 kHz, which has to stay the rate gain_db generates its sine
        // at, or the measured frequencies would shift.
        if (chain) playing = korvel::eq::Equalizer::create(chain->first, chain->second, 2, 48000.0);
        return {Outcome::Handed, ++next_id};
    }
    // Only the newest id counts as playing, at once and without a buffer passing. Before the first
    // hand-over this says yes to id 0, so a no for mark 0 has to come from EngineControl itself.
    bool chain_plays(std::uint64_t id) override { return id == next_id; }
    // An empty return means success and a string is the error. A value left out keeps its present
    // setting, so muting does not touch the level.
    std::optional<std::string> set_volume_on(const std::string& uid, std::optional<double> db,
                                             std::optional<bool> mute) override {
        if (uid != "speakers") return std::string("no such output");
        if (db) volume.db = *db;
        if (mute) volume.mute = *mute;
        return std::nullopt;
    }
    std::optional<korvel::engine::Volume> volume_on(const std::string& uid) override {
        if (uid != "speakers") return std::nullopt;
        return volume;
    }
    korvel::engine::VolumeReading reading_on(const std::string&) override {
        korvel::engine::VolumeReading reading;
        reading.outcome = volume;
        return reading;
    }
    // The output is not checked here, only the chain id: a raise meant for an older chain is
    // refused and the volume stays where it was.
    std::optional<std::string> raise_volume_on(const std::string&, std::uint64_t chain_id, double db) override {
        if (!chain_plays(chain_id)) return std::string("not under the chain acknowledged");
        volume.db = db;
        return std::nullopt;
    }
    void set_app_levels(std::map<std::string, korvel::engine::Level> levels) override { app_levels = std::move(levels); }

    // The level in dB of a steady sine at `hz` through the playing chain.
    double gain_db(double hz) {
        const double fs = 48000.0;
        double peak = 0.0;
        for (int n = 0; n < 48000; ++n) {
            double x = std::sin(2.0 * std::numbers::pi * hz * n / fs);
            double frame[8] = {x, x};
            playing->tick(frame);
            // The first half second is left out so that the filters settle and the tail of an
            // earlier call's sine dies away before the peak is taken.
            if (n >= 24000) peak = std::max(peak, std::abs(frame[0]));
        }
        return 20.0 * std::log10(peak);
    }

    int handed = 0;
    // The id is raised before it is returned, so this holds the last id given out; the first chain
    // gets 1 and 0 stays free to mean none.
    std::uint64_t next_id = 0;
    std::string last_uid;
    std::optional<EqPair> last;
    std::shared_ptr<korvel::eq::StageFactory> last_limiter;
    std::unique_ptr<korvel::eq::Equalizer> playing;
    korvel::engine::Volume volume{-20.0, -60.0, 0.0, false, true, true};
    std::map<std::string, korvel::engine::Level> app_levels;
};

// The peaking filter's gain at `hz` from the cookbook's analogue prototype
// |H(jw)| with w = f/f0 for a centre f0, gain g dB and quality q, bilinear-warped.
double peak_db_at(double hz, double f0, double gain_db, double q, double fs) {
    // A is the square root of the linear gain, because at the centre the response is A divided by
    // 1/A. For 6 dB, A is about 1.413 and its square about 1.995, which is 6 dB again.
    const double A = std::pow(10.0, gain_db / 40.0);
    const double w0 = 2.0 * std::numbers::pi * f0 / fs, alpha = std::sin(w0) / (2.0 * q);
    const double b0 = 1 + alpha * A, b1 = -2 * std::cos(w0), b2 = 1 - alpha * A;
    const double a0 = 1 + alpha / A, a1 = -2 * std::cos(w0), a2 = 1 - alpha / A;
    const double w = 2.0 * std::numbers::pi * hz / fs;
    // The squared magnitude of c0 + c1 z^-1 + c2 z^-2 on the unit circle at w. As it is squared,
    // the decibels below take a factor of 10 and not 20; a0 stays in the denominator, so nothing
    // needs normalising first.
    auto mag2 = [&](double c0, double c1, double c2) {
        double re = c0 + c1 * std::cos(w) + c2 * std::cos(2 * w);
        double im = -c1 * std::sin(w) - c2 * std::sin(2 * w);
        return re * re + im * im;
    };
    return 10.0 * std::log10(mag2(b0, b1, b2) / mag2(a0, a1, a2));
}

// Each test sets up the store, plugin list, links and output facts, then calls plan(), which runs
// the control against the PlayingEngine. What was handed is read from the engine, what was
// published from the control.
class EngineControlTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Scripts are looked up by id and outlive a test, so leftovers of an earlier one are wiped
        // here. Just these three are reset; the test that scripts kLoudness clears what was heard
        // and puts the reply back itself.
        for (const char* id : {"tone", "widener", "crossfeed"}) script(id) = {};
        store = Store::fresh();
        store.enabled = true;
        store.plugins.edit()["limiter"] = parse(R"({"enabled":false})");
        // The mutex is not recursive: a thread that already holds store_mutex must not call
        // anything that goes through with_store, or it would wait for itself.
        links.with_store = [this](const std::function<void(Store&, const PlanFacts&)>& f) {
            std::lock_guard lock(store_mutex);
            f(store, facts());
        };
        links.replans = &replans;
        links.meter = &meter;
        engine = std::make_shared<PlayingEngine>();
    }
    // Built at the first call, so a test can fill in `links` beforehand. After changing a link,
    // tests reset control_ to get one made with the new links; the engine lives on, and its count
    // and ids continue.
    EngineControl& control() {
        if (!control_) {
            control_ = std::make_unique<EngineControl>(list, links);
            control_->set_engine(engine);
        }
        return *control_;
    }
    PlanFacts facts() const { return PlanFacts{uid, rate_hz, audition}; }
    // The store is locked on entry and the plan gives it up through the callback, so the hand-over
    // can run without it. If the callback is not called, the lock ends with this function; a
    // second call would throw, as the lock is no longer owned.
    bool plan(std::uint32_t attempt = 0, bool may_defer = true) {
        std::unique_lock lock(store_mutex);
        return control().plan_and_hand(store, facts(), [&] { lock.unlock(); }, attempt, may_defer);
    }
    // The requests for a later plan sent since the last look.
    int replans_asked() { return static_cast<int>(replans.drain().size()); }
    // A user preset with one peak band, selected.
    void select_peak(double hz, double gain_db, double q) {
        // Copying the selected preset fills the fields not set below. Every call appends another
        // preset with the id "mine", so a test calls this once.
        NamedPreset preset = store.selected_preset();
        preset.id = "mine";
        preset.name = "Mine";
        preset.builtin = false;
        // With the automatic preamp on, a 6 dB peak would be lowered by 6 dB and measure 0 dB at
        // its centre; the tests want to see the boost itself.
        preset.auto_preamp = false;
        preset.preset.global = 0.0;
        korvel::eq::Band band;
        band.frequency = hz;
        band.gain = gain_db;
        band.q = q;
        preset.preset.bands = {band};
        store.presets.edit().push_back(preset);
        store.selected = "mine";
    }

    std::mutex store_mutex;
    Store store;
    PluginList list;
    EngineControl::Links links;
    std::shared_ptr<PlayingEngine> engine;
    std::unique_ptr<EngineControl> control_;
    std::optional<std::string> uid = "speakers";
    // Left empty, the plan is made at 48 kHz, the rate PlayingEngine plays at; a test that sets
    // another rate should not compare measured gains with it.
    std::optional<double> rate_hz;
    std::optional<Audition> audition;
    Channel<Nudge> replans;
    PoisonLock<level::Meter> meter;
};

TEST_F(EngineControlTest, TheSelectedPresetPlaysWithItsResponse) {
    select_peak(1000.0, 6.0, 1.41);
    // A leftover reading from a chain before, so that the zero below can only come from the plan
    // resetting the meter.
    meter.lock()->reduction_db = -3.0;
    ASSERT_TRUE(plan());
    EXPECT_EQ(meter.lock()->reduction_db, 0.0) << "a new chain's limiter has reduced nothing yet";
    EXPECT_TRUE(control().chain_plays(control().handed_mark()));
    EXPECT_EQ(engine->last_uid, "speakers");
    for (double hz : {100.0, 1000.0, 5000.0}) {
        EXPECT_NEAR(engine->gain_db(hz), peak_db_at(hz, 1000.0, 6.0, 1.41, 48000.0), 0.1) << hz;
    }
    // The last plan started is also the one handed: no newer plan overtook it and none was
    // dropped.
    EXPECT_EQ(control().handed_ticket(), control().plans_started());
    ASSERT_TRUE(control().playing_plan());
    // With no draft, preview or audition, what plays is the selected preset, so both plans must
    // carry the same trim.
    EXPECT_EQ(control().playing_plan()->trim_db, control().selection_plan()->trim_db);
}

TEST_F(EngineControlTest, WithoutAnOutputNothingIsHandedButThePlanIsPublished) {
    uid.reset();
    ASSERT_TRUE(plan());
    EXPECT_EQ(engine->handed, 0);
    // Mark 0 stands for no chain handed, and asking whether it plays must answer no even though
    // the fake engine itself would say yes. The ticket still reaches 1, because it follows
    // published plans and not engine hand-overs.
    EXPECT_EQ(control().handed_mark(), 0u);
    EXPECT_FALSE(control().chain_plays(0, std::chrono::milliseconds(0)));
    EXPECT_TRUE(control().playing_plan().has_value());
    EXPECT_EQ(control().handed_ticket(), 1u);
}

TEST_F(EngineControlTest, APluginThatKeepsChangingIsPlannedFourTimesThenDeferred) {
    auto tone = make_scripted<testing::kTone>();
    list.replace({tone});
    // Between planning and hand-over the plugin is configured again, every time.
    int attempts = 0;
    // This hook runs after the plan is made and before the chain is handed. Configuring the plugin
    // here gives it a new revision, so `hand` finds the plan out of date and refuses, and the
    // control plans again.
    links.move_and_hand = [&](const Store&, double, const std::function<bool(double)>& hand) {
        ++attempts;
        tone->configure(parse(R"({"x":1})"));
        return hand(0.0);
    };
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(plan());
    std::string log = ::testing::internal::GetCapturedStderr();
    // All four tries share one ticket, one log line and one request for a later plan; a count per
    // try would flood the log and the replan channel.
    EXPECT_EQ(attempts, 4);
    EXPECT_EQ(control().plans_started(), 1u) << "the same store planned again, under its ticket";
    EXPECT_EQ(replans_asked(), 1);
    EXPECT_NE(log.find(" zov: a plugin kept changing while it was planned for: planning again shortly\n"),
              std::string::npos);
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    EXPECT_EQ(engine->handed, 0);

    // The replan thread's own plan neither logs nor asks again.
    ::testing::internal::CaptureStderr();
    // With may_defer off, a failed plan simply answers false. If it asked for another plan as
    // well, a plugin that never settles would keep the replan thread busy without end.
    EXPECT_FALSE(plan(3, false));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(replans_asked(), 0);

    links.move_and_hand = nullptr;
    // A fresh control without the hook: nothing changes the plugin between plan and hand-over any
    // more, so the same store now goes through at once.
    control_.reset();
    EXPECT_TRUE(plan());
    EXPECT_EQ(engine->handed, 1);
}

TEST_F(EngineControlTest, LimiterNotesAndTheDefaultRate) {
    auto limiter = korvel_host::builtin(korvel_limiter::table());
    ASSERT_TRUE(limiter->configure(parse(R"({"enabled":true})")));
    struct Case {
        const char* settings;
        bool bypassed;
        bool loaded;
        const char* note;  // null: none
    };
    // The first two cases differ only in the bypass, and neither has the limiter loaded: when both
    // reasons hold, the bypass is the one reported. A limiter that is switched off needs no note,
    // as nobody expects it to limit.
    const Case cases[] = {
        {R"({"enabled":true})", true, false, "bypassed, so nothing limits: the trim covers every peak"},
        {R"({"enabled":true})", false, false,
         "enabled, but its stage didn't build, so nothing limits: the trim covers every peak"},
        {R"({"enabled":true})", false, true, nullptr},
        {R"({"enabled":false})", false, false, nullptr},
    };
    for (const Case& c : cases) {
        store.plugins.edit()["limiter"] = parse(c.settings);
        // The bypass is a hosting setting kept apart from the plugin's own settings, so it has to
        // be written in every round, or the first case's bypass would carry over into the next.
        store.set_hosting("limiter", "bypass", c.bypassed);
        list.replace(c.loaded ? std::vector<PluginHandle>{limiter} : std::vector<PluginHandle>{});
        // A new control per case, so that neither a note nor a built stage from the case before
        // can answer for this one.
        control_.reset();
        ASSERT_TRUE(plan());
        auto errors = control().faults().json();
        if (c.note) {
            EXPECT_EQ(errors["limiter"], c.note) << c.settings << c.bypassed;
        } else {
            EXPECT_FALSE(errors.contains("limiter")) << c.settings << c.loaded;
        }
    }
    // No engine status rate: the plan is made at 48 kHz.
    rate_hz.reset();
    auto tone = make_scripted<testing::kTone>();
    list.replace({tone});
    control_.reset();
    // Cleared after the old control is gone, so the first rate recorded is one this plan asked
    // for.
    script("tone").rates.clear();
    ASSERT_TRUE(plan());
    ASSERT_FALSE(script("tone").rates.empty());
    EXPECT_EQ(script("tone").rates.front(), 48000.0) << "planned (measured) at 48 kHz";
    rate_hz = 44100.0;
    control_.reset();
    script("tone").rates.clear();
    ASSERT_TRUE(plan());
    ASSERT_FALSE(script("tone").rates.empty());
    EXPECT_EQ(script("tone").rates.front(), 44100.0) << "the status's rate when it has one";
}

TEST_F(EngineControlTest, APanickingPluginIsLoggedOnceReplannedOnceAndLeftOut) {
    auto tone = make_scripted<testing::kTone>();
    auto widener = make_scripted<testing::kWidener>();
    list.replace({tone, widener});
    ASSERT_TRUE(plan());
    ASSERT_EQ(engine->last->second.stages.size(), 2u);

    // The failure is provoked by ticking the plugin directly, since the fake engine runs a chain
    // only when gain_db is called.
    script("widener").tick_throws = true;
    testing::run_one_frame(*widener);
    const auto before = control().plans_started();
    ::testing::internal::CaptureStderr();
    // This may plan again, and the control reaches the store through with_store, so it must not be
    // called with store_mutex held. The second call answers false because the panic is already
    // known.
    EXPECT_TRUE(control().refresh_faults());
    EXPECT_FALSE(control().refresh_faults());
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    EXPECT_NE(log.find(" zov: plugin widener panicked: left out until Try again: tick went wrong"),
              std::string::npos);
    EXPECT_EQ(control().plans_started(), before + 1);
    // The replan has handed a new chain with the tone alone; the stage in it is the very plugin
    // handle from the list.
    ASSERT_EQ(engine->last->second.stages.size(), 1u);
    EXPECT_EQ(engine->last->second.stages[0], tone);

    // A fault the plugin reports itself is shown word for word, while a panic is wrapped in a
    // sentence saying it is left out. The widener's entry stays beside the new one.
    script("tone").fault = "x";
    EXPECT_TRUE(control().refresh_faults());
    EXPECT_EQ(control().faults().json(),
              parse(R"({"tone":"x","widener":"it panicked, so it's left out until Try again: tick went wrong"})"));
}

// What lets a plugin's status change unasked, as the fault watch reads it: a stage of
// the chain handed that lives, a preparation under way, a retired instance; and the
// watch's bell rings with each chain handed and each instance retired.
TEST_F(EngineControlTest, AStatusMayChangeOnlyThroughAStageThatPlaysAPreparationOrARetiredInstance) {
    auto tone = make_scripted<testing::kTone>();
    auto widener = make_scripted<testing::kWidener>();
    // The widener never builds a stage here, so whether the status may change hangs on the tone
    // alone.
    script("widener").builds = false;
    list.replace({tone, widener});
    Doorbell& bell = control().faults().bell();
    std::uint64_t rung = bell.rung();
    ASSERT_TRUE(plan());
    EXPECT_GT(bell.rung(), rung) << "a chain handed";
    EXPECT_TRUE(control().status_may_change()) << "the tone's stage plays";

    script("tone").builds = false;
    tone->configure(parse("{}"));  // a new revision: the next plan builds again
    ASSERT_TRUE(plan());
    // Precondition for the next check: handing the new chain must have released the tone's old
    // stage, or a live stage would still count.
    ASSERT_EQ(tone->stages_out(), 0u);
    EXPECT_FALSE(control().status_may_change()) << "the chain's plugins build no stage";

    // A live stage of a plugin the chain does not hold ticks nowhere.
    auto crossfeed = make_scripted<testing::kCrossfeed>();
    // The handle keeps the stage alive through the check below; dropped at once, it would prove
    // nothing.
    auto held = testing::make_stage(*crossfeed);
    ASSERT_TRUE(held);
    EXPECT_FALSE(control().status_may_change());

    // The control is refreshed after each change to the script, so that it has read the new
    // preparation before it is asked.
    script("widener").preparation = "running";
    control().refresh_faults();
    EXPECT_TRUE(control().status_may_change()) << "a stage still being prepared";
    script("widener").preparation = std::nullopt;
    control().refresh_faults();
    EXPECT_FALSE(control().status_may_change());

    rung = bell.rung();
    // The instance is retired with the mark of the chain handed at that moment, which may still be
    // using it. The next plan hands a higher id that plays at once, and the refresh after it lets
    // the instance go.
    control().faults().retire(tone->fresh(), control().handed_mark());
    EXPECT_GT(bell.rung(), rung) << "an instance retired";
    EXPECT_TRUE(control().status_may_change()) << "retired, waiting for its release";
    ASSERT_TRUE(plan());
    control().refresh_faults();
    EXPECT_EQ(control().faults().retired_count(), 0u);
    EXPECT_FALSE(control().status_may_change()) << "released once a newer chain plays";
}

TEST_F(EngineControlTest, LevelMatchedBypassKeepsItsViewUntilTheEqualiserComesBack) {
    // A deep and very wide cut makes the preset clearly quieter, so matching the bypass to it
    // needs a global gain below 0 with no bands at all.
    select_peak(1000.0, -30.0, 0.3);
    store.enabled = false;
    store.advanced.level_match = true;
    ASSERT_TRUE(plan());
    // The plan writes this view into the store, which is why plan() hands the store over as
    // changeable and under its lock.
    auto view = store.bypass_views[0];
    ASSERT_TRUE(view);
    EXPECT_LT(view->preset.global, 0.0);
    EXPECT_TRUE(view->preset.bands.empty());
    ASSERT_TRUE(plan());
    EXPECT_EQ(store.bypass_views[0], view) << "reused, not made again";
    store.enabled = true;
    ASSERT_TRUE(plan());
    EXPECT_FALSE(store.bypass_views[0]);
}

TEST_F(EngineControlTest, StartingChainIsLoweredByTheStartCut) {
    select_peak(1000.0, 3.0, 1.0);
    // A static call, so the chain can be made before any control or engine exists; the fixture's
    // control is never built in this test.
    auto plain = EngineControl::starting_chain(store, {}, uid, 0.0);
    auto cut = EngineControl::starting_chain(store, {}, uid, 3.0);
    ASSERT_TRUE(plain && cut);
    EXPECT_DOUBLE_EQ(cut->second.trim_db, plain->second.trim_db - 3.0);
    store.enabled = false;
    store.advanced.level_match = false;
    // With the equaliser off, no level match and no cut there is nothing to play, hence no chain.
    // A cut of 3 dB alone is enough to need one: empty of bands, with a trim of -3 dB.
    EXPECT_FALSE(EngineControl::starting_chain(store, {}, uid, 0.0));
    auto off = EngineControl::starting_chain(store, {}, uid, 3.0);
    ASSERT_TRUE(off);
    EXPECT_TRUE(off->first.bands.empty());
    EXPECT_DOUBLE_EQ(off->second.trim_db, -3.0);
}

TEST_F(EngineControlTest, OfTwoPlansInQuickSuccessionOnlyTheLaterIsHandedAndPublished) {
    select_peak(1000.0, 6.0, 1.41);
    // The first plan reaches its hand-over only once a second plan has taken its ticket.
    std::atomic<int> calls{0};
    // This and the next value start out as the opposite of what is expected, so the test fails if
    // the hook never gets as far as setting them.
    std::atomic<bool> first_handed{true};
    std::atomic<std::uint64_t> published_before_second{99};
    std::thread second;
    links.move_and_hand = [&](const Store&, double, const std::function<bool(double)>& hand) {
        if (++calls == 1) {
            // The second plan can take the store because the first has already released it before
            // this hook. The control exists by now as well, so the two threads do not race to
            // build it.
            second = std::thread([&] { EXPECT_TRUE(plan()); });
            while (control().plans_started() < 2) std::this_thread::yield();
            // A newer ticket is out, so this hand-over is refused and nothing reaches the engine,
            // although the plan around it still answers true.
            first_handed = hand(0.0);
            return first_handed.load();
        }
        published_before_second = control().handed_ticket();
        return hand(0.0);
    };
    EXPECT_TRUE(plan()) << "a plan made moot by a newer one still answers true";
    // The thread must be joined before the checks: they read plain fields of the engine that it
    // writes, and destroying a joinable thread ends the program.
    second.join();
    EXPECT_FALSE(first_handed);
    EXPECT_EQ(published_before_second, 0u) << "the earlier plan published nothing";
    EXPECT_EQ(engine->handed, 1);
    EXPECT_EQ(control().handed_ticket(), 2u);
    EXPECT_TRUE(control().playing_plan());
}

TEST_F(EngineControlTest, AnAuditionPlaysOneBandPassBandWithoutStagesUntilItEnds) {
    select_peak(1000.0, 6.0, 1.41);
    list.replace({make_scripted<testing::kTone>()});
    // A centre of 2000 Hz and a width of one octave; the selected 6 dB peak and the tone plugin
    // both have to stay out while it is set.
    audition = Audition{2000.0, 1.0};
    ASSERT_TRUE(plan());
    ASSERT_TRUE(engine->last);
    ASSERT_EQ(engine->last->first.bands.size(), 1u);
    EXPECT_EQ(engine->last->first.bands[0].type, korvel::eq::BandType::BandPass);
    EXPECT_TRUE(engine->last->second.stages.empty());
    EXPECT_TRUE(engine->last->second.bands.empty());
    // A band-pass of one octave (Q = 1/(2 sinh(ln2 / 2)) ~ 1.414): 0 dB at its centre,
    // and at a tenth of it 1/sqrt(1 + Q^2 (0.1 - 10)^2) ~ -23 dB.
    EXPECT_NEAR(engine->gain_db(2000.0), 0.0, 0.1);
    // sinh(0.3466) is about 0.3536, so q is about 1.414. At 200 Hz, a tenth of the centre, that
    // gives 1 + 2 * 98.01 = 197, or about -22.9 dB; the tolerance leaves room for the digital
    // filter.
    const double q = 1.0 / (2.0 * std::sinh(std::log(2.0) / 2.0));
    EXPECT_NEAR(engine->gain_db(200.0), -10.0 * std::log10(1.0 + q * q * 9.9 * 9.9), 0.3);

    audition.reset();
    ASSERT_TRUE(plan());
    EXPECT_EQ(engine->last->second.stages.size(), 1u);
    EXPECT_NEAR(engine->gain_db(1000.0), 6.0, 0.1);
}

TEST_F(EngineControlTest, ADraftPlaysWhileTheSelectionPlanStaysTheSelectedPresets) {
    // The selection cuts and the draft boosts, so the sign of the loudness tells which of the two
    // a plan was made from.
    select_peak(1000.0, -6.0, 1.0);
    NamedPreset draft = store.selected_preset();
    draft.preset.bands[0].gain = 6.0;
    store.draft = draft;
    ASSERT_TRUE(plan());
    EXPECT_NEAR(engine->gain_db(1000.0), 6.0, 0.1);
    ASSERT_TRUE(control().playing_plan() && control().selection_plan());
    EXPECT_GT(control().playing_plan()->loudness_db, 0.0) << "the draft's boost";
    EXPECT_LT(control().selection_plan()->loudness_db, 0.0) << "the selected preset's cut";

    store.draft.reset();
    ASSERT_TRUE(plan());
    EXPECT_EQ(control().playing_plan()->loudness_db, control().selection_plan()->loudness_db);
}

TEST_F(EngineControlTest, GainMovedIntoTheDeviceLowersTheHandedChainButNotItsRecord) {
    // With its automatic preamp, a +6 dB bell plays 6 dB lower: a cut of 6 dB.
    select_peak(1000.0, 6.0, 1.41);
    store.presets.edit().back().auto_preamp = true;
    // Not a cut a plan could ask for, so the checks below show that the hook was really given one.
    double asked_cut_db = -1.0;
    double moved_db = 4.0;
    links.move_and_hand = [&](const Store&, double cut_db, const std::function<bool(double)>& hand) {
        asked_cut_db = cut_db;
        return hand(moved_db);
    };
    ASSERT_TRUE(plan());
    EXPECT_DOUBLE_EQ(asked_cut_db, 6.0);
    // 6 dB of bell, 6 dB of automatic preamp and the 4 dB moved into the device leave -4 dB at the
    // centre.
    EXPECT_NEAR(engine->gain_db(1000.0), 6.0 - 6.0 - 4.0, 0.1) << "the moved 4 dB come off the chain";
    ASSERT_TRUE(control().last_handed().chain);
    // Had the moved gain been recorded too, this would read -10, and a later hand-over made from
    // the record would take the 4 dB off twice.
    EXPECT_DOUBLE_EQ(control().last_handed().chain->second.trim_db, -6.0) << "the record keeps the plan's cut";

    // Nothing equalised: the engine still gets the moved dB off, as an empty chain.
    store.enabled = false;
    store.advanced.level_match = false;
    moved_db = 2.0;
    ASSERT_TRUE(plan());
    EXPECT_DOUBLE_EQ(asked_cut_db, 0.0);
    ASSERT_TRUE(engine->last);
    EXPECT_TRUE(engine->last->first.bands.empty());
    EXPECT_NEAR(engine->gain_db(1000.0), -2.0, 0.1);
    // The engine got an empty chain only to carry the 2 dB; the plan itself had none, and the
    // record follows the plan.
    EXPECT_FALSE(control().last_handed().chain);
}

TEST_F(EngineControlTest, TheProtectiveCutHandsThePlannedChainAgainLowerOnlyForItsOutput) {
    select_peak(1000.0, 6.0, 1.41);
    ASSERT_TRUE(plan());
    const int handed = engine->handed;
    EXPECT_NEAR(engine->gain_db(1000.0), 6.0, 0.1);

    // The lowered chain is made from the last one planned, so it is refused for any other output
    // and the engine is not called.
    EXPECT_FALSE(control().hand_lowered("another output", 3.0)) << "a chain planned for another output";
    EXPECT_EQ(engine->handed, handed);

    // Two cuts in a row are each measured from the plan, not from the last cut.
    for (const double cut_db : {3.0, 5.0}) {
        const auto id = control().hand_lowered(*uid, cut_db);
        ASSERT_TRUE(id);
        EXPECT_TRUE(engine->chain_plays(*id));
        EXPECT_NEAR(engine->gain_db(1000.0), 6.0 - cut_db, 0.1) << cut_db;
    }
    ASSERT_TRUE(control().last_handed().chain);
    EXPECT_DOUBLE_EQ(control().last_handed().chain->first.global, 0.0) << "the record keeps the plan";

    control().set_engine(nullptr);
    EXPECT_FALSE(control().hand_lowered(*uid, 3.0)) << "no engine takes it";
}

TEST_F(EngineControlTest, TheLimiterIsHandedWithItsBassBoostOnlyWhenItLimits) {
    auto limiter = korvel_host::builtin(korvel_limiter::table());
    ASSERT_TRUE(limiter->configure(parse(R"({"enabled":true})")));
    list.replace({limiter});
    select_peak(80.0, 6.0, 1.0);
    // The limiter's boost depends on these settings and on the plan, so the expected value is read
    // from the plan and not written out here.
    store.plugins.edit()["limiter"] = parse(R"({"enabled":true,"dynamic_bass":true})");
    ASSERT_TRUE(plan());
    ASSERT_TRUE(control().playing_plan());
    const double boost_db = control().playing_plan()->bass_boost_db;
    EXPECT_GT(boost_db, 0.0) << "a bass boost";
    // The limiter took the settings the plan was made from, with the plan's boost.
    korvel::json::Value took = parse(R"({"enabled":true,"dynamic_bass":true})");
    took["bass_boost_db"] = boost_db;
    EXPECT_EQ(control().bass_boost_handed(), took);
    EXPECT_EQ(engine->last_limiter, limiter);
    EXPECT_EQ(control().last_handed().limiter, limiter);

    store.plugins.edit()["limiter"] = parse(R"({"enabled":false})");
    ASSERT_TRUE(plan());
    // The plugin is still in the list; the stored setting alone keeps it from being handed as the
    // limiter.
    EXPECT_FALSE(engine->last_limiter);
}

// The bass boost goes to the limiter from the store the plan was made from: the hand-over
// takes no store lock inside the engine lock, where a write holding the store while it
// takes its plan's ticket would wait for it.
TEST_F(EngineControlTest, TheBassBoostIsHandedOncePerSettingsFromThePlannedStore) {
    auto limiter = make_scripted<testing::kLoudness>();
    testing::Script& scripted = script(testing::kLoudness);
    // Returns a copy made under the script mutex, so the checks do not read the list while the
    // plugin could be adding to it. Callers must not hold that mutex.
    auto heard = [&] {
        std::lock_guard lock(testing::script_mutex());
        return scripted.heard;
    };
    scripted.heard.clear();
    Store planned = Store::fresh();
    auto stored = [&](const char* text) { planned.plugins.edit()["limiter"] = parse(text); };

    stored(R"({"enabled":true,"dynamic_bass":false})");
    control().hand_bass_boost(limiter, planned, 4.5);
    EXPECT_TRUE(heard().empty());

    // The stored boost of 1 is there to be overridden: the limiter must hear the 4.5 of the plan.
    stored(R"({"enabled":true,"dynamic_bass":true,"bass_boost_db":1})");
    {
        // The live store is held meanwhile: the hand-over never asks for it.
        std::lock_guard held(store_mutex);
        control().hand_bass_boost(limiter, planned, 4.5);
    }
    ASSERT_EQ(heard().size(), 1u);
    EXPECT_EQ(heard()[0], R"({"settings":{"bass_boost_db":4.5,"dynamic_bass":true,"enabled":true},"type":"configure"})");
    control().hand_bass_boost(limiter, planned, 4.5);  // the same settings to the same revision
    EXPECT_EQ(heard().size(), 1u);
    control().hand_bass_boost(limiter, planned, 5.0);
    EXPECT_EQ(heard().size(), 2u);

    // A refusal leaves the record as it was: the next hand-over tries again.
    {
        std::lock_guard lock(testing::script_mutex());
        scripted.reply = R"({"error":"not now"})";
    }
    control().hand_bass_boost(limiter, planned, 6.0);
    control().hand_bass_boost(limiter, planned, 6.0);
    // Two messages were heard before the refusals, and both refused tries were sent, which makes
    // four. Had the first been recorded as taken, the second would have been skipped as a repeat.
    EXPECT_EQ(heard().size(), 4u);
    ASSERT_TRUE(control().bass_boost_handed());
    EXPECT_EQ((*control().bass_boost_handed())["bass_boost_db"], 5.0);
    std::lock_guard lock(testing::script_mutex());
    // The script is shared beyond this test, so the refusal must not be left in place.
    scripted.reply = "{}";
}

TEST_F(EngineControlTest, TheOutputsKindGatesTheWidenerAndTheCrossfeed) {
    list.replace({make_scripted<testing::kWidener>(), make_scripted<testing::kCrossfeed>()});
    store.plugins.edit()["zov.outputs"] = parse(R"({"hp": {"kind": "headphones"}, "sp": {"kind": "speakers"}})");
    struct Case {
        const char* uid;
        std::vector<std::string> stages;
    };
    // "usb" has no entry in the stored outputs, so its kind is unknown and neither plugin is held
    // back. The crossfeed comes first although the list holds the widener first: the chain has an
    // order of its own.
    const Case cases[] = {{"hp", {"crossfeed"}}, {"sp", {"widener"}}, {"usb", {"crossfeed", "widener"}}};
    for (const Case& c : cases) {
        uid = c.uid;
        ASSERT_TRUE(plan());
        std::vector<std::string> staged;
        for (const auto& stage : engine->last->second.stages) {
            // The stage handed is the plugin object itself, so the cast gets its id back; a stage
            // of another type would cast to null and crash here.
            staged.push_back(std::dynamic_pointer_cast<korvel_host::Plugin>(stage)->id());
        }
        EXPECT_EQ(staged, c.stages) << c.uid;
    }
}

TEST_F(EngineControlTest, ASweepTunePreviewPlaysWithItsOwnLimiter) {
    auto limiter = korvel_host::builtin(korvel_limiter::table());
    ASSERT_TRUE(limiter->configure(parse(R"({"enabled":true})")));
    list.replace({limiter});
    auto preview = std::make_shared<sweep_tune::Preview>();
    preview->uid = "speakers";
    korvel::eq::Band boost;
    boost.frequency = 1000.0;
    boost.gain = 6.0;
    boost.q = 1.41;
    preview->drafted = {boost};
    // The fixture stored the limiter as disabled, so a limiter that reaches the engine now can
    // come only from the preview.
    store.preview = preview;  // the user's limiter setting is off
    ASSERT_TRUE(plan());
    ASSERT_TRUE(engine->last_limiter) << "the preview always limits";
    EXPECT_NE(engine->last_limiter, limiter) << "with the Sweep Tune's own limiter";
    EXPECT_FALSE(control().faults().json().contains("limiter"));
    // The draft plays, its automatic preamp taking the boost off.
    EXPECT_NEAR(engine->gain_db(1000.0), 0.0, 0.1);

    store.preview.reset();
    ASSERT_TRUE(plan());
    EXPECT_FALSE(engine->last_limiter);
}

// The device volume and the per-app levels go to the engine installed, the one engine
// control hands chains to; without one each answers as without audio.
TEST_F(EngineControlTest, TheDeviceVolumeAndTheAppLevelsReachTheEngineInstalled) {
    select_peak(1000.0, 3.0, 1.0);
    ASSERT_TRUE(plan());
    EXPECT_EQ(control().set_volume_on("speakers", -12.0, std::nullopt), std::nullopt);
    ASSERT_TRUE(control().volume_on("speakers"));
    EXPECT_EQ(control().volume_on("speakers")->db, -12.0);
    // This text comes from the engine and shows that its refusal is passed on unchanged; "no
    // audio" further down is the control's own answer when no engine is installed.
    EXPECT_EQ(control().set_volume_on("headphones", -12.0, std::nullopt), "no such output");
    // Only the mute is written, and the reading that comes back already shows it: the write goes
    // first.
    auto read = control().write_and_read("speakers", std::nullopt, true);
    ASSERT_TRUE(std::holds_alternative<korvel::engine::VolumeReading>(read));
    EXPECT_TRUE(std::get<korvel::engine::Volume>(std::get<korvel::engine::VolumeReading>(read).outcome).mute);
    // A raise goes through only under the chain that plays.
    EXPECT_EQ(control().raise_volume_on("speakers", control().handed_mark(), -6.0), std::nullopt);
    EXPECT_EQ(engine->volume.db, -6.0);
    // One above the mark is an id that has not been handed, so an error comes back and the level
    // stays at -6 dB.
    EXPECT_TRUE(control().raise_volume_on("speakers", control().handed_mark() + 1, 0.0));
    EXPECT_EQ(engine->volume.db, -6.0);
    control().set_app_levels({{"org.example.player", korvel::engine::Level{-10.0, false}}});
    EXPECT_EQ(engine->app_levels.size(), 1u);

    // From here on the calls must answer without an engine instead of reaching for the old one,
    // which the fixture still holds and can inspect.
    control().set_engine(nullptr);
    EXPECT_EQ(control().set_volume_on("speakers", -12.0, std::nullopt), "no audio");
    EXPECT_EQ(control().raise_volume_on("speakers", 1, 0.0), "no audio");
    EXPECT_EQ(std::get<std::string>(control().write_and_read("speakers", -1.0, std::nullopt)), "no audio");
    EXPECT_FALSE(control().volume_on("speakers"));
    EXPECT_FALSE(control().settled_on("speakers", std::chrono::milliseconds(0), -6.0));
    EXPECT_TRUE(control().apps().empty());
    control().set_app_levels({});
    EXPECT_EQ(engine->app_levels.size(), 1u) << "the engine gone is told nothing";
}

}  // namespace control_test
}  // namespace
}  // namespace zov
