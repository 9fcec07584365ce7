// The store's volume and per-app volume writes and the volume keys, with a scripted
// transport and virtual time; the reads against the real korveld.
#include <gtest/gtest.h>

#include "app/store/eq_store.h"
#include "app/store/connection_loop.h"
#include "app/store/domains/apps_domain.h"
#include "app/store/domains/messages_domain.h"
#include "app/store/domains/volume_domain.h"
#include "app/store/state_merge.h"
#include "app/store/volume_steps.h"
#include "tests/app/scripted_store.h"
#include "tests/app/korveld_fixture.h"

using namespace korvel::app;
using namespace std::chrono_literals;
using korvel::app::testing::FakeTransport;
using korvel::app::testing::ScriptedStore;

namespace {

// Checks how volume changes turn into requests and how replies, pushes and failures settle them.
// Tests first push a volume or an app list, as the daemon would, because changes are clamped to
// its range and sent with its device. They then make changes, run the loop, answer the parked
// requests one by one and compare the exact request lines with the values on show. Retry pauses
// and the quiet time before an analytics event run on virtual time, so no test sleeps. The step
// arithmetic is tested without a store, and the last test reads from a running daemon.
struct StoreVolumes : ScriptedStore {
    void SetUp() override {
        // The base set-up has to come first, because the next line already uses the store.
        ScriptedStore::SetUp();
        store->connectionLoop.connected();
    }
    // The range of -60 to 0 dB and the device "dac" are what the clamped values and request bodies
    // in the tests below rest on.
    static Volume software(double db, bool mute = false) {
        Volume v;
        v.db = db;
        v.mute = mute;
        v.minDb = -60;
        v.maxDb = 0;
        v.software = true;
        v.device = "dac";
        return v;
    }
    static std::string wire(const Volume& v) { return json::encode(v); }
    static Apps list(std::vector<std::pair<std::string, double>> rows) {
        Apps a;
        // A row at the bottom of the range is muted as well, so {"game", -60} starts out silent
        // and muted.
        for (auto& [id, db] : rows) a.apps.push_back(AppVolume{.id = id, .name = id, .db = db, .mute = db <= -60});
        return a;
    }
};

}  // namespace

TEST(VolumeSteps, APressMovesOneStepOnTheGridOfTheRange) {
    // The 60 dB range has 16 steps of 3.75 dB, counted from the bottom, and a fine step is a
    // quarter of that, 0.9375 dB. A level of -20 lies between grid points, at 40 / 3.75 = 10.67
    // steps, so up goes to step 11 (-18.75) and down to step 10 (-22.5). Fine steps are rounded to
    // two decimals: -19.6875 becomes -19.69. Reaching the bottom mutes; up or down from a muted
    // level unmutes unless it ends at the bottom, and the mute key leaves the level alone.
    struct Case {
        VolumeKey key;
        bool fine;
        double db;
        bool mute;
        double nextDb;
        bool nextMute;
    } cases[] = {
        {VolumeKey::up, false, -20, false, -18.75, false},   {VolumeKey::down, false, -20, false, -22.5, false},
        {VolumeKey::up, false, -22.5, false, -18.75, false}, {VolumeKey::down, false, -22.5, false, -26.25, false},
        {VolumeKey::up, true, -20, false, -19.69, false},    {VolumeKey::down, true, -20, false, -20.63, false},
        {VolumeKey::up, false, 0, false, 0, false},          {VolumeKey::down, false, -56.25, false, -60, true},
        {VolumeKey::down, false, -60, false, -60, true},     {VolumeKey::down, false, -60, true, -60, true},
        {VolumeKey::up, false, -30, true, -26.25, false},    {VolumeKey::down, false, -30, true, -33.75, false},
        {VolumeKey::mute, false, -30, false, -30, true},
        // Rounded fine levels still move by a whole fine step.
        {VolumeKey::up, true, -59.06, false, -58.13, false}, {VolumeKey::down, true, -58.13, false, -59.06, false},
    };
    for (const auto& c : cases) {
        Volume v;
        v.db = c.db;
        v.mute = c.mute;
        v.minDb = -60;
        v.maxDb = 0;
        v.device = "dac";
        Volume next = pressVolumeStep(c.key, c.fine, v);
        EXPECT_DOUBLE_EQ(next.db, c.nextDb) << int(c.key) << " fine " << c.fine << " at " << c.db;
        EXPECT_EQ(next.mute, c.nextMute) << int(c.key) << " at " << c.db;
        // A step must carry the device along, since the write names it.
        EXPECT_EQ(next.device, v.device);
    }
    Volume flat;
    // A range of no width leaves nothing to step over, so each of the three keys, mute included,
    // must return the volume unchanged.
    flat.minDb = flat.maxDb = -10;
    flat.db = -10;
    for (VolumeKey k : {VolumeKey::up, VolumeKey::down, VolumeKey::mute}) EXPECT_EQ(pressVolumeStep(k, false, flat), flat);
}

TEST_F(StoreVolumes, ASliderDragKeepsOneWriteInFlightAndSendsTheNewestMergedValues) {
    // Starts muted and with a cap of -6 dB, so that the unmuting and the cap both show in what
    // follows.
    Volume shown = software(-30, true);
    shown.limitDb = -6;
    store->volumes.pushed(shown);
    store->volumes.setVolume(-20);  // unmutes
    main.runUntilIdle();    // in flight
    store->volumes.setVolume(-3);  // above the cap
    EXPECT_EQ(store->volumes.volume().peek()->db, -6);
    store->volumes.setVolume(-90);  // below the range
    EXPECT_EQ(store->volumes.volume().peek()->db, -60);
    // The first write is still unanswered, so this run must not send the clamped -60; the single
    // request counted below proves it.
    main.runUntilIdle();
    store->volumes.setVolume(-12);
    // No level is given, so the mute joins the waiting -12 and both go out in one request.
    store->volumes.changeVolume(std::nullopt, true);  // the mute button while a level waits
    EXPECT_EQ(store->volumes.volume().peek()->db, -12);
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_EQ(sent()[0], R"(POST /volume {"db":-20.0,"mute":false,"device":"dac"})");
    answer(200, wire(software(-20)));
    EXPECT_EQ(store->volumes.volume().peek()->db, -12);  // a reply never undoes what waits
    ASSERT_EQ(sent().size(), 2u);
    EXPECT_EQ(sent()[1], R"(POST /volume {"db":-12.0,"mute":true,"device":"dac"})");
    Volume last = software(-12, true);
    answer(200, wire(last));
    // The reply replaces the whole volume once nothing waits. It has no limit, so the earlier cap
    // of -6 is gone too.
    EXPECT_EQ(store->volumes.volume().peek(), last);
    EXPECT_FALSE(store->volumes.volumeSender().peek());
    EXPECT_EQ(store->volumes.volumeApplied(), last);
}

TEST_F(StoreVolumes, ADifferentPushedVolumeDuringAWriteIsSettledByAReadBack) {
    store->volumes.pushed(software(-30));
    store->volumes.setVolume(-20);
    main.runUntilIdle();
    // A push that matches the reply still to come is just the echo of this write, so it must not
    // cause a read.
    store->stateMerge.follow("volume", wire(software(-20)), std::nullopt);  // equal to the reply
    EXPECT_EQ(store->volumes.volume().peek()->db, -20);
    answer(200, wire(software(-20)));
    EXPECT_EQ(sent().size(), 1u);

    store->volumes.setVolume(-10);
    main.runUntilIdle();
    // This level fits neither the write nor its reply, so the order of the two changes is unclear.
    // The slider keeps -10 for the moment, and a read after the reply decides.
    store->stateMerge.follow("volume", wire(software(-40)), std::nullopt);  // another client's
    EXPECT_EQ(store->volumes.volume().peek()->db, -10);
    answer(200, wire(software(-10)));
    // Two writes and one read: the first write needed no read back, the second did.
    ASSERT_EQ(sent().size(), 3u);
    EXPECT_EQ(sent()[2], "GET /volume");
    answer(200, wire(software(-40)));
    EXPECT_EQ(store->volumes.volume().peek()->db, -40);
    EXPECT_FALSE(store->volumes.volumeSending().peek());
}

TEST_F(StoreVolumes, AFailedWriteIsShownOnceAndReadAgainAfterGrowingPauses) {
    store->volumes.pushed(software(-30));
    store->volumes.setVolume(-20);
    main.runUntilIdle();
    answer(503, R"({"error":"unreachable"})");
    EXPECT_TRUE(store->messages.lastError().peek());
    // Reads at 0, 0.25, 0.75 and 1.75 s after the failure, each failing.
    std::vector<Executor::Duration> at;
    Executor::Duration since{};
    for (int i = 0; i < 4; ++i) {
        // The sum gives the time since the failure: waits of 0, 250, 500 and 1000 ms add up to 0,
        // 250, 750 and 1750 ms.
        since += untilParked();
        at.push_back(since);
        answer(500, R"({"error":"no"})");
    }
    EXPECT_EQ(at, (std::vector<Executor::Duration>{0ms, 250ms, 750ms, 1750ms}));
    // Long enough for another read if there were one. The five requests are the write and its four
    // reads, after which the sender gives up.
    main.advance(10s);
    main.runUntilIdle();
    EXPECT_EQ(sent().size(), 5u);
    EXPECT_FALSE(store->volumes.volumeSender().peek());
    EXPECT_EQ(store->volumes.volume().peek()->db, -20);  // the local value stays until the daemon says more
}

TEST_F(StoreVolumes, AStaleHardwareVolumeIsNotWrittenAndFallsBack) {
    // The status must be in place before the volume is changed, as it marks the hardware reading
    // as out of date.
    DeviceStatus s;
    s.volumeRead = VolumeRead::stale;
    store->stateMerge.setStatus(s);
    Volume hardware = software(-30);
    hardware.software = false;
    store->volumes.pushed(hardware);
    store->volumes.setVolume(-20);
    // The move shows at once. The fallback comes only when the sender runs, so this has to be
    // checked before the loop does.
    EXPECT_EQ(store->volumes.volume().peek()->db, -20);
    main.runUntilIdle();
    EXPECT_EQ(store->volumes.volume().peek(), hardware);
    EXPECT_TRUE(sent().empty());
    // The refused request must be emptied as well, or it would go out with a later write.
    EXPECT_EQ(store->volumes.volumePending().peek(), VolumeRequest{});
}

TEST_F(StoreVolumes, TheCapIsSentWithItsDeviceAndAMoveDuringItsWriteDropsItsReply) {
    Volume none = software(-30);
    // A limit request names its device, so without one there is nothing to send.
    none.device.reset();
    store->volumes.pushed(none);
    store->volumes.setVolumeLimit(-6);
    main.runUntilIdle();
    EXPECT_TRUE(sent().empty());

    store->volumes.pushed(software(-30));
    // Removing the limit is a request too, with an explicit null as its level.
    store->volumes.setVolumeLimit(std::nullopt);
    main.runUntilIdle();
    EXPECT_EQ(sent()[0], R"(POST /volume/limit {"device":"dac","db":null})");
    store->volumes.setVolume(-25);
    main.runUntilIdle();
    // The reply differs from the store in level and in cap. As the level moved to -25 after the
    // request went out, neither value may be taken over.
    Volume capped = software(-30);
    capped.limitDb = -6;
    answer(200, wire(capped));
    EXPECT_EQ(store->volumes.volume().peek()->db, -25);
    EXPECT_FALSE(store->volumes.volume().peek()->limitDb);
}

TEST_F(StoreVolumes, VolumeKeysStepTheSoftwareVolumeAndCountOneBurst) {
    Volume hardware = software(-30);
    // A volume that is not in software is left alone by the keys, and this press does not count in
    // the burst either.
    hardware.software = false;
    store->volumes.pushed(hardware);
    store->volumes.pressVolumeKey(VolumeKey::up, false);
    EXPECT_EQ(store->volumes.volume().peek(), hardware);

    // One step above the bottom: the press reaches -60, so level and mute change together and go
    // out in one request.
    store->volumes.pushed(software(-56.25));
    store->volumes.pressVolumeKey(VolumeKey::down, false);
    main.runUntilIdle();
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_EQ(sent()[0], R"(POST /volume {"db":-60.0,"mute":true,"device":"dac"})");
    answer(200, wire(software(-60, true)));
    main.advance(1s);
    store->volumes.pressVolumeKey(VolumeKey::down, false);  // muted at the bottom: nothing to send
    main.advance(1s);
    store->volumes.pressVolumeKey(VolumeKey::mute, false);
    main.runUntilIdle();
    ASSERT_EQ(sent().size(), 2u);
    // Only the mute changed, so the body has no level.
    EXPECT_EQ(sent()[1], R"(POST /volume {"mute":false,"device":"dac"})");
    answer(200, wire(software(-60)));
    // The burst closes two seconds after the last press: nothing at 1999 ms, the event at 2000.
    // The earlier presses were a second apart, so each kept it open.
    main.advance(1999ms);
    main.runUntilIdle();
    EXPECT_TRUE(captured.empty());
    main.advance(1ms);
    main.runUntilIdle();
    ASSERT_EQ(captured.size(), 1u);
    // Down, down and mute make three. The second down counts although it sent nothing.
    EXPECT_EQ(captured[0], events::volumeKeysUsed(3));
    EXPECT_EQ(store->volumes.keyPresses().peek(), 0);
}

TEST_F(StoreVolumes, AppChangesMergePerAppAndTheListIsReadBackAfterTheLastWrite) {
    store->apps.pushed(list({{"music", 0}, {"video", -20}, {"game", -60}}));
    store->apps.setAppLevel("music", -90);  // clamped, and mutes
    main.runUntilIdle();
    // The three changes to "video" wait behind the write for "music" and merge into one: level 5
    // is clamped to 0 and lifts the mute set just before.
    store->apps.setAppLevel("video", -59.9);
    store->apps.setAppMute("video", true);
    store->apps.setAppLevel("video", 5);  // unmutes again
    store->apps.setAppMute("game", false);  // unmuting a silent app raises it
    // An app that is not in the list is ignored, so no request for it may turn up below.
    store->apps.setAppLevel("nobody", -10);
    EXPECT_EQ(store->apps.apps().peek()->apps[1].db, 0);
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_EQ(sent()[0], R"(POST /apps/music {"db":-60.0,"mute":true})");
    // This reply still has "video" at -20 and "game" at -60, both older than the waiting changes.
    answer(200, json::encode(list({{"music", -60}, {"video", -20}, {"game", -60}})));
    EXPECT_EQ(store->apps.apps().peek()->apps[1].db, 0);  // a waiting change is never undone
    answer(200, json::encode(*store->apps.apps().peek()));
    answer(200, json::encode(*store->apps.apps().peek()));
    // One request per app, with "game" ahead of "video" although "video" was changed first, and
    // the list is read once after the last write, not after each.
    EXPECT_EQ(sent(), (std::vector<std::string>{R"(POST /apps/music {"db":-60.0,"mute":true})",
                                                R"(POST /apps/game {"db":0.0,"mute":false})",
                                                R"(POST /apps/video {"db":0.0,"mute":false})", "GET /apps"}));
    // A change during the closing read makes its reply stale.
    store->apps.resetApp("music");
    answer(200, json::encode(list({{"music", -60}})));
    // Had the stale list been taken, "music" would be back at -60 and the other two apps gone.
    EXPECT_EQ(store->apps.apps().peek()->apps[0].db, 0);
    // A read whose list is thrown away still counts as done.
    EXPECT_EQ(store->apps.appsReadsDone(), 1);
    // This answers the write of the reset; the answer after it goes to a second closing read,
    // whose list is finally taken.
    answer(200, json::encode(*store->apps.apps().peek()));
    Apps last = list({{"music", 0}, {"video", 0}, {"game", 0}});
    answer(200, json::encode(last));
    EXPECT_EQ(store->apps.apps().peek(), last);
    EXPECT_FALSE(store->apps.appsSending().peek());
    EXPECT_FALSE(store->apps.appsPosting().peek());
}

TEST_F(StoreVolumes, AFailedAppWriteIsNotResentAndTheListIsReadAgainWithGrowingPauses) {
    store->apps.pushed(list({{"music", 0}}));
    store->apps.setAppMute("music", true);
    main.runUntilIdle();
    answer(500, R"({"error":"no"})");
    EXPECT_TRUE(store->messages.lastError().peek());
    EXPECT_TRUE(store->apps.appsOwed());
    answer(500, R"({"error":"no"})");  // the closing read fails too
    std::vector<Executor::Duration> pauses;
    for (int i = 0; i < 7; ++i) {
        pauses.push_back(untilParked());
        // The seventh read is left parked so that the success below can answer it.
        if (i < 6) answer(500, R"({"error":"no"})");
    }
    // The pause doubles from 250 ms to 4 s and is then held at 5 s.
    EXPECT_EQ(pauses, (std::vector<Executor::Duration>{250ms, 500ms, 1s, 2s, 4s, 5s, 5s}));
    answer(200, json::encode(list({{"music", 0}})));
    EXPECT_FALSE(store->apps.appsOwed());
    // The mute that failed was only local; the list read back replaces it.
    EXPECT_FALSE(store->apps.apps().peek()->apps[0].mute);
    // Well beyond the longest pause, so a retry still scheduled would have parked a request by
    // now.
    main.advance(20s);
    main.runUntilIdle();
    EXPECT_TRUE(fake.shared->parked.empty());
    std::size_t posts = 0;
    for (const auto& s : sent()) posts += s.starts_with("POST");
    // All the repeated requests were reads; the failed write was never posted again.
    EXPECT_EQ(posts, 1u);
}

TEST_F(StoreVolumes, ALevelDragIsOneEventAndAnotherActionReportsItFirst) {
    store->apps.pushed(list({{"music", 0}, {"video", 0}}));
    // More replies than needed, so that writes and reads finish at once and only the event timing
    // matters.
    fake.shared->replies.assign(40, FakeTransport::reply(200, json::encode(*store->apps.apps().peek())));
    for (double db = 0; db >= -30; db -= 10) {
        store->apps.setAppLevel("music", db);
        main.advance(500ms);
        main.runUntilIdle();
    }
    EXPECT_TRUE(captured.empty());
    // A full second has now passed since the last level, and the drag is reported as a single
    // event. The half-second gaps before it were too short to end it.
    main.advance(500ms);
    main.runUntilIdle();
    ASSERT_EQ(captured.size(), 1u);
    EXPECT_EQ(captured[0].properties["change"], "level");

    store->apps.setAppLevel("music", -10);
    // Resetting another app must not wait for the drag to go quiet: the pending level event goes
    // out first, so the events keep the order of the actions.
    store->apps.resetApp("video");
    ASSERT_EQ(captured.size(), 3u);
    EXPECT_EQ(captured[1].properties["change"], "level");
    EXPECT_EQ(captured[2].properties["change"], "reset");
    // The drag was reported early, so its quiet time running out must not report it a second time.
    main.advance(2s);
    main.runUntilIdle();
    EXPECT_EQ(captured.size(), 3u);
}

namespace {
// Kept apart from StoreVolumes because its client talks to a running korveld and no reply is
// scripted.
struct VolumesOnKorveld : korvel::app::testing::KorveldTest {};
}  // namespace

TEST_F(VolumesOnKorveld, TheVolumeAndAppReadsTakeWhatTheDaemonServes) {
    EQStore store(client, main);
    store.outside.log = [](const std::string&) {};
    // Asked of the daemon directly, so the comparison holds whatever apps it lists.
    auto expected = call<Apps>("GET", "/apps").reply;
    korvel::app::testing::run(main, store.apps.readApps());
    EXPECT_EQ(store.apps.apps().peek(), expected);
    EXPECT_EQ(store.apps.appsReadsDone(), 1);
    // Without audio the daemon has no volume: that reads as none, not as a failure.
    std::optional<Volume> read = korvel::app::testing::run(main, store.volumes.fetchVolume());
    EXPECT_FALSE(read);
}
