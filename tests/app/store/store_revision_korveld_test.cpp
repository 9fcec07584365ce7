// The store's revision after each write the application makes, on the real korveld with
// simulated speakers and an app playing: whatever the write, the revision its reply carries
// becomes the store's, read independently from the daemon's own header afterwards, even
// where no event follows with the new number (an app's level). Sweep Tune starts on that
// revision, so after a level change the first start is taken.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>

#include "app/store/connection_loop.h"
#include "app/store/domains/apps_domain.h"
#include "app/store/domains/measurements_domain.h"
#include "app/store/domains/presets_domain.h"
#include "app/store/domains/sound_domain.h"
#include "app/store/domains/sweep_tune_session.h"
#include "app/store/domains/volume_domain.h"
#include "app/store/eq_store.h"
#include "app/store/enabled_switch.h"
#include "app/store/sources/presets_source.h"
#include "app/store/sources/sweep_tune_source.h"
#include "app/store/state_merge.h"
#include "base/json.h"
#include "tests/app/korveld_fixture.h"
#include "tests/app/run_task.h"
#include "tests/app/wall_clock_wait.h"
#include "tests/zov/korveld/http_client.h"

namespace korvel::app {
namespace {
namespace store_revision_korveld_test {

using korvel::json::Value;
using testing::run;
using testing::untilOnTheWallClock;

// Starts a korveld per test from a scripted world, connects an EQStore to it and compares two
// independent readings of one number: the revision in the daemon's reply header and the one the
// store holds. SetUp runs the store's connection loop and waits until output, revision and app
// list have arrived, so a test's write starts from a settled state. The tests then read the
// daemon's revision, make a write and wait for the store to catch up. Nothing in the store
// advances unless the inherited main loop is run, so each wait has to pump it.
struct StoreRevisionOnKorveld : testing::KorveldTest {
    std::unique_ptr<EQStore> store;
    Job loop;
    SweepTuneSource sweepSource;

    std::unique_ptr<korvel::testing::DaemonProcess> launchDaemon() override {
        // The same bundle id ties the three lists together: process 700 plays a 100 Hz sine at -70
        // dBFS under com.example.hum, and its path lies inside the bundle listed below. SetUp
        // waits for that id, and the level, mute and reset writes address it.
        Value world{{"devices", Value::array({{{"uid", "speakers"}, {"name", "Speakers"}, {"rate", 48000.0}}})},
                    {"processes", Value::array({{{"pid", 700}, {"bundle_id", "com.example.hum"},
                                                 {"path", "/Applications/Hum.app/Contents/MacOS/Hum"},
                                                 {"play", {{"sine", 100.0}, {"dbfs", -70.0}}}}})},
                    {"bundles", Value::array({{{"path", "/Applications/Hum.app"}, {"id", "com.example.hum"}, {"name", "Hum"}}})}};
        auto preset = [](const char* id, const char* name) {
            return Value{{"id", id}, {"name", name}, {"kind", "parametric"}, {"auto_preamp", false},
                         {"global", 0.0}, {"bands", Value::array()}};
        };
        // The stored state leaves room for each switch to be a real change: "mine" is selected
        // while "other" waits to be selected, and the EQ is on so that it can be switched off
        // first.
        Value stored{
            {"enabled", true},
            {"selected", "mine"},
            {"advanced", {{"matched", false}, {"level_match", false}, {"volume", "auto"}}},
            {"plugins", {{"limiter", {{"enabled", false}}},
                         {"zov.outputs", {{"speakers", {{"name", "Speakers"}, {"kind", "speakers"}, {"correction", nullptr}}}}}}},
            {"presets", Value::array({preset("mine", "Mine"), preset("other", "Other")})}};
        return launchOver(world, stored);
    }
    void SetUp() override {
        KorveldTest::SetUp();
        store = std::make_unique<EQStore>(client, main);
        store->outside.log = [](const std::string&) {};
        // The job is kept because TearDown has to cancel it and see it end while the store still
        // exists.
        loop = spawn(main, store->connectionLoop.run());
        sweepSource = store->measurements.sweepTuneSource();
        // A write made before these have arrived would race the first reads: the revision is still
        // negative until a state has been merged, and the app to be changed may not be listed yet.
        ASSERT_TRUE(until([&] {
            const auto& out = store->sound.output().peek();
            const auto& apps = store->apps.apps().peek();
            return out && out->uid == "speakers" && store->stateMerge.stateRevision >= 0 && apps &&
                   std::ranges::any_of(apps->apps, [](const AppVolume& a) { return a.id == "com.example.hum"; });
        }));
    }
    void TearDown() override {
        // Cancelling and ending are two steps. The loop belongs to the store, so main runs until
        // the job reports done before the store is destroyed; the last run drains whatever the
        // destruction left queued.
        loop.cancel();
        main.runUntil([&] { return loop.done(); });
        store.reset();
        main.runUntilIdle();
    }

    // The daemon's revision as its own header says, read outside the application.
    std::int64_t daemonRevision() {
        // Each call opens its own connection, so the store's client neither sees this read nor
        // learns a revision from it. A failed exchange or a status other than 200 gives -1.
        korvel::testing::HttpConnection raw(daemon->port());
        auto reply = raw.exchange("GET", "/state");
        return reply && reply->status == 200 ? std::stoll(reply->header("Korvel-Revision")) : -1;
    }
    // An unknown revision reads as -1, the same value daemonRevision() gives on failure. Equality
    // alone would therefore accept two failures; caughtUp() also demands a number above `before`.
    std::int64_t storeRevision() { return sweepSource.storeRevision().value_or(-1); }
    // Runs until the daemon's revision has moved past `before` and the store holds it,
    // both still so once the store has nothing left to do; a bounded wait.
    bool caughtUp(std::int64_t before) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            // The condition is false on purpose, so main runs for the full 50 ms before each
            // comparison. With 12 before the write, a daemon at 13 and a store at 12 mean another
            // round; 13 and 13 end the wait.
            untilOnTheWallClock(main, [] { return false; }, std::chrono::milliseconds(50));
            const std::int64_t now = daemonRevision();
            if (now > before && storeRevision() == now) return true;
        }
        return false;
    }
};

TEST_F(StoreRevisionOnKorveld, EveryWritesRevisionBecomesTheStores) {
    struct Case {
        const char* name;
        std::function<void(EQStore&)> write;
    };
    // The cases share one store and run in this order, each on the state the last one left.
    // Switching the EQ off has to come before switching it on, or the second would change nothing.
    const Case cases[] = {
        {"an app's level (POST /apps/{id})", [](EQStore& s) { s.apps.setAppLevel("com.example.hum", -6); }},
        {"an app muted (POST /apps/{id})", [](EQStore& s) { s.apps.setAppMute("com.example.hum", true); }},
        {"an app reset (POST /apps/{id})", [](EQStore& s) { s.apps.resetApp("com.example.hum"); }},
        {"a preset selected (POST /presets/select)", [](EQStore& s) { s.presetsSource()->select("other"); }},
        {"the EQ switched off (POST /enabled)", [](EQStore& s) { s.enabledSwitch().set(false); }},
        {"the EQ switched on (POST /enabled)", [](EQStore& s) { s.enabledSwitch().set(true); }},
        {"the volume limit (POST /volume/limit)", [](EQStore& s) { s.volumes.setVolumeLimit(-3); }},
    };
    for (const Case& c : cases) {
        // Read again for each case, so that the rise caused by an earlier write cannot pass for
        // this one's.
        const std::int64_t before = daemonRevision();
        c.write(*store);
        EXPECT_TRUE(caughtUp(before)) << c.name << ": the daemon is at " << daemonRevision() << ", the store at "
                                      << storeRevision() << " (before the write " << before << ")";
    }
}

TEST_F(StoreRevisionOnKorveld, AfterAnAppsLevelChangeSweepTuneStartsAtTheFirstTry) {
    const std::int64_t before = daemonRevision();
    store->apps.setAppLevel("com.example.hum", -9);
    // Seeing -9 in the list is not enough: the post must also have ended, because its reply is
    // what carries the new revision.
    ASSERT_TRUE(until([&] {
        const auto& apps = store->apps.apps().peek();
        return apps && std::ranges::any_of(apps->apps, [](const AppVolume& a) { return a.db == -9; }) &&
               !store->apps.appsPosting().peek();
    }));
    // Without a rise here an old revision would still be current, and a start at the first try
    // would prove nothing.
    ASSERT_GT(daemonRevision(), before) << "the level change did not raise the daemon's revision";
    SweepTuneView& session = store->measurements.sweepTune();
    // The session is opened with the revision the store holds at this moment, and start() is
    // called once with no retry, so a stale number would show as a session that is not active.
    run(main, session.open(store->sound.output().peek(), sweepSource.storeRevision()));
    auto started = run(main, session.start(SweepTuneBaseline::flat));
    EXPECT_TRUE(session.active()) << started.errorText();
    run(main, session.cancel());
}

}  // namespace store_revision_korveld_test
}  // namespace
}  // namespace korvel::app
