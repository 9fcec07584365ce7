// The engine-gain readout while Sweep Tune runs, on the real korveld with simulated
// speakers: the daemon plays the session's sound then, not the preset's, so a read made
// during the session leaves no readout (one shown before goes), and once the session is
// cancelled a read shows the preset's cut again.
#include <gtest/gtest.h>

#include "app/store/eq_store.h"
#include "app/store/connection_loop.h"
#include "app/store/domains/measurements_domain.h"
#include "app/store/domains/presets_domain.h"
#include "app/store/domains/sound_domain.h"
#include "app/store/domains/volume_domain.h"
#include "app/store/state_merge.h"
#include "app/store/domains/sweep_tune_session.h"
#include "base/json.h"
#include "tests/app/korveld_fixture.h"
#include "tests/app/run_task.h"
#include "tests/app/start_sweep_tune.h"

namespace korvel::app {
namespace {
namespace eq_store_engine_gain_korveld_test {

using korvel::json::Value;

struct EngineGainOnKorveld : testing::KorveldTest {
    std::unique_ptr<EQStore> store;
    Job loop;
    Job keeping;  // the session's heartbeat, as the Sweep Tune window keeps it

    std::unique_ptr<korvel::testing::DaemonProcess> launchDaemon() override {
        // An app plays a tone: the engine runs the preset's chain.
        Value world{{"devices", Value::array({{{"uid", "speakers"}, {"name", "Speakers"}, {"rate", 48000.0}}})},
                    {"processes", Value::array({{{"pid", 700}, {"bundle_id", "com.example.tone"},
                                                 {"path", "/Applications/Tone.app/Contents/MacOS/Tone"},
                                                 {"play", {{"sine", 440.0}, {"dbfs", -20.0}}}}})},
                    {"bundles", Value::array({{{"path", "/Applications/Tone.app"}, {"id", "com.example.tone"},
                                               {"name", "Tone"}}})}};
        // A preset boosting 1 kHz by 6 dB, its preamp automatic: the engine cuts its gain.
        Value band{{"type", 0}, {"bypass", false}, {"frequency", 1000.0}, {"gain", 6.0}, {"bandwidth", 1.0}, {"q", 1.41}};
        Value preset{{"id", "boost"}, {"name", "Boost"}, {"kind", "parametric"}, {"auto_preamp", true},
                     {"global", 0.0}, {"bands", Value::array({band})}};
        Value stored{
            {"enabled", true},
            {"selected", "boost"},
            {"advanced", {{"matched", false}, {"level_match", false}, {"volume", "auto"}}},
            {"plugins", {{"limiter", {{"enabled", false}}},
                         {"zov.outputs", {{"speakers", {{"name", "Speakers"}, {"kind", "speakers"}, {"correction", nullptr}}}}}}},
            {"presets", Value::array({preset})}};
        return launchOver(world, stored);
    }
    void SetUp() override {
        KorveldTest::SetUp();
        store = std::make_unique<EQStore>(client, main);
        store->outside.log = [](const std::string&) {};
        loop = spawn(main, store->connectionLoop.run());
        ASSERT_TRUE(until([&] {
            const auto& out = store->sound.output().peek();
            return out && out->uid == "speakers" && store->presets.draft().peek() && store->stateMerge.stateRevision >= 0;
        }));
    }
    void TearDown() override {
        if (keeping.valid()) {
            keeping.cancel();
            main.runUntil([&] { return keeping.done(); });
        }
        loop.cancel();
        main.runUntil([&] { return loop.done(); });
        store.reset();
        main.runUntilIdle();
    }

    // Reads the engine gain and returns what the read leaves once it has landed.
    std::optional<EngineGain> readLanded() {
        const Job read = store->volumes.readEngineGain();
        EXPECT_TRUE(until([&] { return read.done(); }));
        return store->volumes.engineGain().peek();
    }
};

TEST_F(EngineGainOnKorveld, AReadWhileSweepTuneRunsLeavesNoReadoutAndOneAfterTheSessionShowsTheCut) {
    // The chain's headroom is reported once the engine plays it.
    std::optional<EngineGain> before;
    for (int read = 0; read < 20 && !before; ++read) before = readLanded();
    ASSERT_TRUE(before);
    EXPECT_GT(before->cutDb, 0) << "the boost's automatic preamp cuts";

    ASSERT_TRUE(testing::startSweepTune(*store, main));
    SweepTuneView& session = store->measurements.sweepTune();
    keeping = spawn(main, session.keepingAlive());
    EXPECT_FALSE(readLanded()) << "read while the session plays its own sound";

    const auto cancelled = korvel::app::testing::run(main, session.cancel());
    ASSERT_TRUE(cancelled.isApplied()) << cancelled.errorText();
    ASSERT_FALSE(session.active());
    // The events of the session's end may drop a read under way (a changed list or draft
    // drops it: its answer would describe the chain before): read until one lands, as
    // before the session.
    std::optional<EngineGain> after;
    for (int read = 0; read < 20 && !after; ++read) after = readLanded();
    ASSERT_TRUE(after);
    EXPECT_DOUBLE_EQ(after->cutDb, before->cutDb);
}

}  // namespace eq_store_engine_gain_korveld_test
}  // namespace
}  // namespace korvel::app
