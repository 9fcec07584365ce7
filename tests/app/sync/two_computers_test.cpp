// Two computers of one user, each a store with its own korveld and data folders, joined
// by one record folder as a file-sync service would join them: presets made, edited and
// deleted on one show on the other, a deletion and an edit made at once settle the same
// way on both, and once settled nothing is sent again; a store that goes away ends its
// sync even while the folder keeps a fetch waiting; signing out and in again is an event
// the running sync takes, and loses and deletes nothing.
#include <future>

#include "tests/app/sync/two_computers.h"
#include "app/store/connection_loop.h"
#include "app/sync/folder_thread.h"

using namespace korvel::app;
using namespace std::chrono_literals;
using namespace korvel::app::testing;

TEST_F(TwoComputers, APresetMadeOnOneAppearsOnTheOtherAndItsEditAndDeletionFollow) {
    // The zone and the ledger are named by a hash of the user id, never by the id.
    EXPECT_TRUE(std::filesystem::is_directory(shared.path / accountName(kUser)));
    EXPECT_FALSE(std::filesystem::exists(shared.path / "user-0042"));

    const Preset made_ = made(one, "Warm", -4);
    ASSERT_TRUE(until([&] { return stored(two, made_.id).has_value(); }));
    Preset there = *stored(two, made_.id);
    EXPECT_EQ(there.name, "Warm");
    EXPECT_FALSE(there.builtin);
    EXPECT_EQ(there.bands, made_.bands);
    EXPECT_EQ(there.global, made_.global);

    // Edited on the second: the first takes the edit.
    edited(two, there, 5);
    ASSERT_TRUE(until([&] {
        auto p = stored(one, made_.id);
        return p && p->bands.at(0).gain == 5;
    }));

    // Settled: nothing waits, and further passes send nothing (the record keeps its tag).
    settle();
    const auto records = folderRecords();
    EXPECT_TRUE(records.contains("preset-" + made_.id));
    settle();
    EXPECT_EQ(folderRecords(), records);
    for (Computer* c : {&one, &two}) {
        EXPECT_TRUE(c->engine()->pending().empty());
        EXPECT_FALSE(c->sync()->ledger().waiting);
    }

    // Deleted on the first: gone on the second and from the folder.
    deleted(one, made_.id);
    ASSERT_TRUE(until([&] { return !stored(two, made_.id).has_value(); }));
    settle();
    EXPECT_FALSE(folderRecords().contains("preset-" + made_.id));
    EXPECT_EQ(userIds(one), userIds(two));
    // Every user preset of either computer is in the folder, and nothing else.
    std::set<std::string> names;
    for (const auto& id : userIds(one)) names.insert("preset-" + id);
    std::set<std::string> held;
    for (const auto& [name, tag] : folderRecords()) held.insert(name);
    EXPECT_EQ(held, names);
}

TEST_F(TwoComputers, ADeletionAndAnEditMadeAtOnceSettleTheSameWayOnBoth) {
    const Preset base = made(one, "Both", -1);
    ASSERT_TRUE(until([&] { return stored(two, base.id).has_value(); }));
    settle();

    // Neither computer has heard of the other's change when it makes its own.
    deleted(one, base.id);
    const Preset edit = edited(two, *stored(two, base.id), 7);
    // Both come to one answer, the folder's, with nothing left to send or to write. How
    // many passes that takes depends on how soon each computer's files land on the disk,
    // so the case waits for the answer itself.
    settle();
    ASSERT_TRUE(until([&] {
        const bool held = stored(one, base.id).has_value();
        if (held != stored(two, base.id).has_value() || folderRecords().contains("preset-" + base.id) != held)
            return false;
        for (Computer* c : {&one, &two})
            if (!c->engine()->pending().empty() || c->sync()->ledger().waiting) return false;
        return true;
    })) << "one holds it: " << stored(one, base.id).has_value() << ", two: " << stored(two, base.id).has_value()
        << ", the folder: " << folderRecords().contains("preset-" + base.id);

    const auto onOne = stored(one, base.id), onTwo = stored(two, base.id);
    EXPECT_EQ(onOne.has_value(), onTwo.has_value());
    EXPECT_EQ(folderRecords().contains("preset-" + base.id), onOne.has_value());
    if (onOne && onTwo) {  // the edit won: both hold it, nothing of it is lost
        EXPECT_EQ(onOne->bands.at(0).gain, 7);
        EXPECT_EQ(onTwo->bands.at(0).gain, 7);
    }
    // Nothing loops: more passes change nothing.
    const auto records = folderRecords();
    settle();
    EXPECT_EQ(folderRecords(), records);
    EXPECT_EQ(userIds(one), userIds(two));
    (void)edit;
}

TEST_F(TwoComputers, AComputerThatWasOffCatchesUpFromItsLedgerAndASignOutStopsSync) {
    // The second computer goes away (its store and sync end); the first makes presets.
    two.loop.cancel();
    main.runUntil([&] { return two.loop.done(); });
    two.store.reset();
    const Preset a = made(one, "While away A", -2);
    const Preset b = made(one, "While away B", -3);
    ASSERT_TRUE(until([&] {
        const auto held = folderRecords();
        return held.contains("preset-" + a.id) && held.contains("preset-" + b.id);
    }));

    // Back with the same data folders: it fetches what changed while it was off.
    auto folders = std::make_shared<const UserFolders>(UserFolders{two.support.path, two.support.path / "logs"});
    two.store = std::make_unique<EQStore>(two.client, watch, two.defaults, LiveEffects::inert(), Secrets{},
                                          std::function<std::shared_ptr<SeenMusic>()>{}, folders, codeAccount());
    two.store->outside.log = [this](const std::string& line) { two.log.push_back(line); };
    followFolderSync(*two.store, FolderSyncPlace{two.client, &watch, kFolderPoll});
    two.loop = spawn(watch, two.store->connectionLoop.run());
    two.signIn();
    ASSERT_TRUE(until([&] { return stored(two, a.id) && stored(two, b.id); }));

    // Signed out on the first: its sync stops and its changes stay here.
    one.signOut();
    ASSERT_TRUE(until([&] { return one.engine() && one.engine()->signedOut(); }));
    const Preset local = made(one, "Only here", 1);
    settle(2);  // the second's passes
    EXPECT_FALSE(stored(two, local.id));
}

TEST_F(TwoComputers, AStoreThatGoesAwayEndsItsSyncWhileTheFolderHoldsAFetch) {
    settle(1);
    // The folder's thread is held, as a slow mount holds it: the next pass's fetch waits.
    std::promise<void> open;
    struct Release {
        std::promise<void>& open;
        ~Release() { open.set_value(); }
    } release{open};
    folderThread().post([held = open.get_future().share()] { held.wait(); });
    const std::int64_t from = one.engine()->fetches();
    main.advance(2s);  // two pauses between passes: a fetch is under way and cannot end
    ASSERT_EQ(one.engine()->fetches(), from);

    std::weak_ptr<FolderSync> engine = one.engine();
    std::weak_ptr<LedgerCoordinator> coordinator = one.sync();
    one.loop.cancel();
    ASSERT_TRUE(main.runUntil([&] { return one.loop.done(); }));
    one.store.reset();
    // Its engine and coordinator end with it, before the folder answers: nothing of the
    // store is reached afterwards, and no further pass is timed.
    EXPECT_TRUE(main.runUntil([&] { return engine.expired() && coordinator.expired(); }));
}

TEST_F(TwoComputers, ALocalPresetGoesOutAtOnceWithoutWaitingForTheNextFetch) {
    settle(1);
    const std::int64_t fetched = one.engine()->fetches();
    const Preset soon = made(one, "Soon", 1);
    // Virtual time stands still: no fetch and no pause runs out, only the save itself.
    ASSERT_TRUE(main.runUntil([&] { return folderRecords().contains("preset-" + soon.id); }, 20s));
    EXPECT_EQ(one.engine()->fetches(), fetched);
    ASSERT_TRUE(main.runUntil([&] { return one.engine()->pending().empty(); }, 20s));
}

// The other computer's preset is being applied here when a preset is made here: the
// one made goes out once the applying ends, with no pause of any clock between.
TEST_F(TwoComputers, APresetMadeWhileAFetchedOneIsAppliedGoesOutWithoutAClock) {
    settle(1);
    for (int round = 0; round < 6; ++round) {
        const Preset there = made(two, "There " + std::to_string(round), 2);
        ASSERT_TRUE(main.runUntil([&] { return folderRecords().contains("preset-" + there.id); }));
        main.advance(1s);  // the next pass of each: this one's fetch takes the other's preset
        const Preset soon = made(one, "Here " + std::to_string(round), 1);
        ASSERT_TRUE(main.runUntil([&] { return folderRecords().contains("preset-" + soon.id); }, 20s))
            << "round " << round;
        ASSERT_TRUE(main.runUntil([&] { return stored(one, there.id).has_value(); }, 20s)) << "round " << round;
    }
}

// A sign-out is an event the running engine takes: it starts over with no account, sends
// nothing, and leaves the account's ledgers on the disk as they were. Signing in again
// goes on from them, so nothing is read as deleted that was not: every preset stays on
// both computers, and what changed on each meanwhile travels.
TEST_F(TwoComputers, SigningOutAndInAgainLosesNoPresetAndDeletesNone) {
    const Preset kept = made(one, "Kept", -2);
    const Preset gone = made(one, "Gone", -3);
    ASSERT_TRUE(until([&] { return stored(two, kept.id) && stored(two, gone.id); }));
    settle();
    const auto engine = one.engine();
    const std::int64_t generation = one.sync()->generation;
    const auto ledgerFile = one.support.path / (ledgerName(kUser, shared.path) + ".sync.json");

    one.signOut();
    ASSERT_TRUE(until([&] { return engine->signedOut(); }));
    EXPECT_EQ(one.engine(), engine) << "the same engine";
    ASSERT_TRUE(one.sync());
    EXPECT_FALSE(one.sync()->accountAvailable);
    EXPECT_EQ(one.sync()->generation, generation + 1) << "started over";
    LedgerFiles::flush();
    {
        auto stored = readJournaledLedger(ledgerFile);
        ASSERT_TRUE(std::holds_alternative<SyncLedger>(stored));
        const auto& ledger = std::get<SyncLedger>(stored);
        EXPECT_TRUE(ledger.presets.contains(kept.id) && ledger.presets.contains(gone.id)) << "the ledger on the disk is kept";
        EXPECT_FALSE(ledger.records.empty());
    }

    // Meanwhile a preset made here stays here; the other computer makes one and deletes one.
    const Preset here = made(one, "Made signed out", 1);
    const Preset there = made(two, "Made on the other", 2);
    deleted(two, gone.id);
    ASSERT_TRUE(until([&] {
        const auto held = folderRecords();
        return held.contains("preset-" + there.id) && !held.contains("preset-" + gone.id);
    }));
    settle();  // the other computer's passes
    EXPECT_FALSE(folderRecords().contains("preset-" + here.id)) << "nothing is sent signed out";
    EXPECT_TRUE(stored(one, gone.id));

    one.signIn();
    ASSERT_TRUE(until([&] { return !engine->signedOut() && one.sync()->accountAvailable; }));
    EXPECT_EQ(one.engine(), engine) << "the same engine";
    ASSERT_TRUE(until([&] { return stored(two, here.id) && stored(one, there.id) && !stored(one, gone.id); }));
    settle();
    EXPECT_TRUE(stored(one, kept.id) && stored(two, kept.id));
    EXPECT_EQ(userIds(one), userIds(two));
    EXPECT_EQ(std::count(one.log.begin(), one.log.end(),
                         "korvel: signed out of sync; this account's sync ledgers are kept for its next sign-in"),
              1);
    EXPECT_EQ(std::count(one.log.begin(), one.log.end(),
                         "korvel: signed in to sync; syncing with the sync folder " + shared.path.string()),
              1);
}
