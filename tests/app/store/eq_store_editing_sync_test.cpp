// The store's editing state beside the cloud sync: settings waiting to upload, the
// assignments' own revisions and the ledger they reach.
#include "tests/app/store/eq_store_editing_fixture.h"

namespace {

Plugins limiterSwitched(bool on) {
    Plugins p;
    p.limiter = Toggled{.enabled = on};
    return p;
}

}  // namespace

// How a held setting meets the daemon's states is the plugin chain's (PluginsAlone.*); the
// merge adds that a synced setting the adopted ledger still uploads counts as sending.
TEST_F(StoreEditing, ASettingWaitingToUploadToICloudCountsAsSending) {
    auto sync = std::make_shared<SyncCoordinator>();
    sync->keys = std::make_shared<SyncKeyApplier>();
    SyncKeyLedger::Key key;
    key.pending = SyncWrite{SyncWrite::Kind::set};
    key.upload = true;
    sync->keys->ledger.keys[SyncTarget::setting(SyncField::limiter)] = key;
    sync->keys->local = [](SyncField, const json::Value&) {};
    store->attach(sync);
    sync->keys->adopted = "epoch-1";  // the key sync adopted the daemon's snapshot
    // The ledger carries the switch: its hold keeps the user's value, nothing is posted.
    store->plugins.setToggle(&Plugins::limiter, "limiter", AnalyticsSetting::limiter, true);
    main.runUntilIdle();
    ASSERT_EQ(store->plugins.pluginHolds().at("limiter").keyed, SyncField::limiter);
    EQState s = state("a", 3);
    s.plugins = limiterSwitched(false);
    // Not adopted yet: the keys do not hold the setting back.
    sync->keys->adopted.reset();
    store->stateMerge.apply(s, false);
    EXPECT_FALSE(store->plugins.limiterOn());
    EXPECT_FALSE(store->plugins.pluginHolds().at("limiter").held);
    sync->keys->adopted = "epoch-1";
    store->plugins.setToggle(&Plugins::limiter, "limiter", AnalyticsSetting::limiter, true);
    s.revision = 4;
    store->stateMerge.apply(s, false);
    EXPECT_TRUE(store->plugins.limiterOn());
    EXPECT_TRUE(store->plugins.pluginHolds().at("limiter").held);
}

TEST_F(StoreEditing, AssignmentsFollowTheirOwnRevisionAndShowPendingAndICloudWrites) {
    auto withContext = [&](std::int64_t revision, std::map<std::string, std::string> tracks) {
        EQState s = state("a", revision);
        s.plugins->contextEQ = ContextEQSettings{tracks, {}, {}};
        return s;
    };
    store->stateMerge.apply(withContext(5, {{"t1", "p1"}}), false);
    EXPECT_EQ(store->context.contextAssignments().peek().revision, 5);
    // A local edit lies over the daemon's assignments until it is sent.
    daemonReads(*store, {preset("p2")});
    store->context.assignContext(ContextScope::track, "t2", "p2");
    store->context.assignContext(ContextScope::track, "t9", "not-listed");  // refused: nothing changes
    store->stateMerge.apply(withContext(6, {{"t1", "p1"}}), false);
    EXPECT_EQ(store->plugins.plugins().peek()->contextEQ->tracks,
              (std::map<std::string, std::string>{{"t1", "p1"}, {"t2", "p2"}}));
    EXPECT_EQ(store->context.contextAssignmentNote()->english, "Saving auto presets\u2026");

    // The state revision moved on through another snapshot: an older context snapshot
    // leaves the assignments as they are.
    store->stateMerge.apply(withContext(9, {{"t1", "p1"}}), false);
    EXPECT_EQ(store->context.contextAssignments().peek().revision, 9);
    store->stateMerge.apply(withContext(8, {{"t3", "p3"}}), false);
    EXPECT_EQ(store->context.contextAssignments().peek().snapshot->tracks, (std::map<std::string, std::string>{{"t1", "p1"}}));

    // The iCloud keys, once adopted, show an upload waiting and a confirmation newer than
    // the daemon's assignments; an older confirmation or another epoch shows nothing.
    auto sync = std::make_shared<SyncCoordinator>();
    sync->keys = std::make_shared<SyncKeyApplier>();
    auto& ledger = sync->keys->ledger.keys;
    SyncKeyLedger::Key upload;
    upload.pending = SyncWrite{SyncWrite::Kind::assign, ContextScope::album, "a1", "p2"};
    upload.winner = SyncWrite{SyncWrite::Kind::assign, ContextScope::album, "a1", "p7"};
    upload.upload = true;
    ledger[SyncTarget::assignment(ContextScope::album, "a1")] = upload;
    SyncKeyLedger::Key removed;
    removed.confirmed = {SyncWrite{SyncWrite::Kind::unassign, ContextScope::track, "t1"}, "e1", 12};
    ledger[SyncTarget::assignment(ContextScope::track, "t1")] = removed;
    SyncKeyLedger::Key stale;
    stale.confirmed = {SyncWrite{SyncWrite::Kind::assign, ContextScope::artist, "r1", "p1"}, "e1", 3};
    ledger[SyncTarget::assignment(ContextScope::artist, "r1")] = stale;
    SyncKeyLedger::Key otherEpoch;
    otherEpoch.confirmed = {SyncWrite{SyncWrite::Kind::assign, ContextScope::artist, "r2", "p1"}, "e0", 30};
    ledger[SyncTarget::assignment(ContextScope::artist, "r2")] = otherEpoch;
    store->attach(sync);
    sync->keys->adopted = "e1";  // attached, it adopts the daemon's snapshot
    auto view = store->context.contextView();
    ASSERT_TRUE(view);
    EXPECT_EQ(view->tracks, (std::map<std::string, std::string>{{"t2", "p2"}}));
    EXPECT_EQ(view->albums, (std::map<std::string, std::string>{{"a1", "p7"}}));
    EXPECT_TRUE(view->artists.empty());

    // A snapshot without context EQ empties the pending edits.
    store->context.readStarted();  // a full read takes its assignments whatever their revision
    store->stateMerge.apply(state("a", 10), false);
    EXPECT_FALSE(store->context.contextAssignments().peek().hasPending());
    EXPECT_FALSE(store->context.contextView());
}

// Every choice reaches the sync ledger, whoever carries the rules to the daemon: before
// sync owns them the store sends the choice itself as well; once it owns them, only the
// ledger has it.
TEST_F(StoreEditing, EveryAssignmentReachesTheSyncLedgerAndTheStoreSendsUntilSyncOwnsTheRules) {
    EQState s = state("a", 5);
    s.plugins->contextEQ = ContextEQSettings{{}, {}, {}};
    store->stateMerge.apply(s, false);
    daemonReads(*store, {preset("p1"), preset("p2")});
    auto sync = std::make_shared<SyncCoordinator>();
    sync->keys = std::make_shared<SyncKeyApplier>();
    std::vector<std::string> heard;
    sync->keys->assigned = [&](ContextScope scope, const std::string& key, const std::optional<std::string>& preset) {
        heard.push_back(std::to_string(static_cast<int>(scope)) + " " + key + " " + preset.value_or("-"));
    };
    store->attach(sync);
    int sends = 0;
    store->context.sendContextAssignments = [&] { ++sends; };

    store->context.assignContext(ContextScope::track, "t1", "p1");
    store->context.assignContext(ContextScope::album, "a1", std::nullopt);
    EXPECT_EQ(heard, (std::vector<std::string>{std::to_string(static_cast<int>(ContextScope::track)) + " t1 p1",
                                               std::to_string(static_cast<int>(ContextScope::album)) + " a1 -"}));
    EXPECT_EQ(sends, 2) << "sync doesn't own the rules yet: the store sends them";
    EXPECT_TRUE(store->context.contextAssignments().peek().hasPending());

    sync->keys->adopted = "e1";
    store->context.assignContext(ContextScope::track, "t2", "p2");
    EXPECT_EQ(heard.size(), 3u);
    EXPECT_EQ(sends, 2) << "sync owns the rules: nothing is sent from here";
}

TEST_F(StoreEditing, HeldAssignmentWritesGoOutAfterTheReadUnlessTheConnectionMovedOn) {
    int sends = 0;
    store->context.sendContextAssignments = [&] { ++sends; };
    store->plugins.showSettings(Plugins{});
    // The daemon's assignments, and a choice of the user's that waits to go out.
    store->context.adopt(ContextEQSettings{{{"t1", "p1"}}, {}, {}}, 3);
    store->context.assign(ContextScope::track, "t2", std::string("p2"));
    EXPECT_EQ(sends, 1);
    store->context.resumeAfterRead();  // not suspended: nothing
    main.runUntilIdle();
    EXPECT_EQ(sends, 1);

    store->context.readStarted();
    store->context.resumeAfterRead();
    EXPECT_FALSE(store->context.contextAssignmentsSuspended().peek());
    main.runUntilIdle();
    EXPECT_EQ(sends, 2);
    EXPECT_EQ(store->plugins.plugins().peek()->contextEQ->tracks,
              (std::map<std::string, std::string>{{"t1", "p1"}, {"t2", "p2"}}));

    // A reconnect while the held writes wait: they are not sent into the new connection.
    store->context.readStarted();
    store->context.resumeAfterRead();
    store->replyGate().connection += 1;
    main.runUntilIdle();
    EXPECT_EQ(sends, 2);
}

TEST_F(StoreEditing, EverySnapshotTellsTheCloudSyncThatPresetsMayHaveChanged) {
    struct Core : SyncCoordinator {
        int changes = 0;
        void localChanged() override { ++changes; }
    };
    auto core = std::make_shared<Core>();
    auto cloud = std::make_shared<CloudSync>();
    store->stateMerge.apply(state("a", 1), false);  // no cloud sync: nothing to tell
    cloud->core = core;
    store->syncs.setCloud(cloud);
    store->stateMerge.apply(state("a", 2), false);
    store->stateMerge.apply(state("a", 3, false), false);
    store->stateMerge.apply(state("a", 1), false);  // older: stops before
    EXPECT_EQ(core->changes, 2);
    // The iCloud target is current only for the generation of an available account.
    store->attach(core);
    EXPECT_FALSE(store->replyGate().current(ReplyGate::Target::iCloud(0)));
    core->accountAvailable = true;
    EXPECT_TRUE(store->replyGate().current(ReplyGate::Target::iCloud(0)));
    EXPECT_FALSE(store->replyGate().current(ReplyGate::Target::iCloud(1)));
}
