// Two computers over a shared folder that anything may write to: a sync service's
// conflict copy keeps both versions and is told once, and a FIFO, a lock held by another
// program and thousands of junk files never hold either program's main thread, while a
// preset made meanwhile still arrives once the folder is clear.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>

#include "app/sync/preset_ledger.h"
#include "base/whole_file.h"
#include "platform/records/record_file.h"
#include "tests/app/sync/two_computers.h"
#include "app/store/domains/sync_domain.h"

using namespace korvel::app;
using namespace std::chrono_literals;
using namespace korvel::app::testing;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kConflictNotice = "was changed on two computers at once. Both versions are kept.";

std::optional<Preset> named(const std::vector<Preset>& list, const std::string& name) {
    for (const Preset& p : list)
        if (p.name == name) return p;
    return std::nullopt;
}

// The record of the preset `id` as the zone's file holds it; none when it does not read.
std::optional<records::CloudRecord> recordIn(const fs::path& zone, const std::string& id) {
    const auto file = records::record_file_name("preset-" + id);
    if (!file) return std::nullopt;
    std::ifstream in(zone / *file);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return records::read_record_file(text);
}

}  // namespace

TEST_F(TwoComputers, AConflictCopyMadeByHandEndsWithBothVersionsKeptAndOneNotice) {
    const Preset base = made(one, "Shared", -2);
    ASSERT_TRUE(until([&] { return stored(two, base.id).has_value(); }));
    settle();

    // What a sync service leaves when two computers changed the record at once: the
    // record file as one had it, and beside it the other's version under a copy's name.
    const fs::path zone = shared.path / accountName(kUser);
    auto record = recordIn(zone, base.id);
    ASSERT_TRUE(record);
    Preset theirs = base;
    theirs.bands.at(0).gain = 6;
    record->body = SyncLedger::json(theirs);
    record->tag = "their-tag";
    const std::string copy = "preset-" + base.id + ".sync-conflict-20260101-101010-ABCDEFG.record";
    ASSERT_FALSE(korvel::write_whole_file(zone / copy, records::record_file_text(*record)));

    // Both computers end with both versions: the record's, and the copy's beside it.
    auto both = [&](Computer& c) {
        const auto list = call<std::vector<Preset>>(c, "GET", "/presets");
        const auto kept = named(list, "Shared (conflicted copy)");
        const auto ours = named(list, "Shared");
        return kept && ours && kept->bands.at(0).gain == 6 && ours->bands.at(0).gain == -2 && kept->id != ours->id;
    };
    ASSERT_TRUE(until([&] { return both(one) && both(two); }));
    settle();
    EXPECT_TRUE(both(one) && both(two));
    EXPECT_FALSE(fs::exists(zone / copy));
    EXPECT_EQ(userIds(one), userIds(two));

    // One notice, naming the preset, on the computer that took the copy in.
    std::vector<std::string> told;
    for (Computer* c : {&one, &two})
        for (const auto& notice : c->notices)
            if (notice.find(kConflictNotice) != std::string::npos) told.push_back(notice);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0], "The preset “Shared” was changed on two computers at once. Both versions are kept.");
}

// 300 conflict copies of one preset, each another version: the newest few are kept as
// presets of their own, the rest dropped with one notice, and both computers end with
// the same bounded list and no copy left in the folder.
TEST_F(TwoComputers, ThreeHundredConflictCopiesKeepTheNewestFewAndDropTheRestWithOneNotice) {
    const Preset base = made(one, "Shared", -2);
    ASSERT_TRUE(until([&] { return stored(two, base.id).has_value(); }));
    settle();
    const fs::path zone = shared.path / accountName(kUser);
    const auto record = recordIn(zone, base.id);
    ASSERT_TRUE(record);
    for (int i = 0; i < 300; ++i) {
        Preset theirs = base;
        theirs.bands.at(0).gain = -12 + i * 0.05;
        auto copy = *record;
        copy.body = SyncLedger::json(theirs);
        copy.modified = *record->modified + 1 + i;
        copy.tag = "their-tag-" + std::to_string(i);
        const std::string name = "preset-" + base.id + ".sync-conflict-20260101-101010-C" + std::to_string(i) + ".record";
        ASSERT_FALSE(korvel::write_whole_file(zone / name, records::record_file_text(copy)));
    }
    const auto copies = [&](Computer& c) {
        std::vector<double> gains;
        for (const Preset& p : call<std::vector<Preset>>(c, "GET", "/presets"))
            if (p.name == "Shared (conflicted copy)") gains.push_back(p.bands.at(0).gain);
        std::sort(gains.begin(), gains.end());
        return gains;
    };
    // Each computer keeps at most the bound of the copies it took in (the newest first);
    // the two may have shared the copies out between them.
    const std::size_t most = 2 * LedgerCoordinator::kMostConflictCopies;
    const auto done = [&] {
        const auto gains = copies(one);
        std::size_t left = 0;
        for (const auto& entry : fs::directory_iterator(zone)) left += entry.path().filename().string().find("sync-conflict") != std::string::npos;
        return left == 0 && gains.size() >= LedgerCoordinator::kMostConflictCopies && gains.size() <= most &&
               std::abs(gains.back() - (-12 + 299 * 0.05)) < 1e-9 && gains == copies(two);
    };
    ASSERT_TRUE(until(done)) << copies(one).size() << " and " << copies(two).size() << " copies kept";
    settle();
    EXPECT_TRUE(done());
    EXPECT_EQ(userIds(one), userIds(two));
    std::vector<std::string> dropped;
    for (Computer* c : {&one, &two})
        for (const auto& notice : c->notices)
            if (notice.find("older ones were dropped") != std::string::npos) dropped.push_back(notice);
    ASSERT_GE(dropped.size(), 1u);
    EXPECT_LE(dropped.size(), 2u) << "more than one notice on a computer";
    EXPECT_EQ(dropped[0], "The preset “Shared” was changed on many computers at once. Its newest versions are kept as "
                          "conflicted copies; older ones were dropped.");
}

TEST_F(TwoComputers, AHostileFolderNeverHoldsTheMainThreadAndAPresetMadeMeanwhileArrivesOnceItIsClear) {
    settle();
    const fs::path zone = shared.path / accountName(kUser);
    // A FIFO named like a record, the zone's lock held by another program, and 10,000
    // files named like records that are not.
    ASSERT_EQ(::mkfifo((zone / "preset-fifo.record").c_str(), 0600), 0);
    const int lock = ::open((zone / ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);
    for (int i = 0; i < 10000; ++i) std::ofstream(zone / ("preset-junk" + std::to_string(i) + ".record")) << "junk " << i;

    watch.reset();
    const Preset meanwhile = made(one, "Meanwhile", -3);
    settle(2);  // every computer went through the folder twice
    EXPECT_FALSE(stored(two, meanwhile.id));  // its save waits for the lock
    EXPECT_LT(watch.longest(), 100ms) << "the main thread was held by" << watch.heldBy();

    ::close(lock);
    for (int i = 0; i < 10000; ++i) fs::remove(zone / ("preset-junk" + std::to_string(i) + ".record"));
    fs::remove(zone / "preset-fifo.record");
    ASSERT_TRUE(until([&] { return stored(two, meanwhile.id).has_value(); }));
    EXPECT_EQ(stored(two, meanwhile.id)->bands, meanwhile.bands);
    EXPECT_LT(watch.longest(), 100ms) << "the main thread was held by" << watch.heldBy();
}

TEST_F(TwoComputers, AFolderThatVanishesIsSaidOnceAndSyncResumesWhenItIsBack) {
    settle();
    const fs::path moved = shared.path.string() + "-away";
    fs::rename(shared.path, moved);
    settle(3);
    for (Computer* c : {&one, &two}) {
        const auto said = std::count_if(c->log.begin(), c->log.end(), [&](const std::string& line) {
            return line == "korvel: fetching changes from the sync folder: the sync folder " + shared.path.string() + " is not there";
        });
        EXPECT_EQ(said, 1) << ::testing::PrintToString(c->log);
    }
    fs::rename(moved, shared.path);
    const Preset back = made(one, "Back", 2);
    ASSERT_TRUE(until([&] { return stored(two, back.id).has_value(); }));
}

TEST_F(TwoComputers, ANewSyncFolderTakesEveryPresetAndDeletesNone) {
    const Preset kept = made(one, "Kept", 3);
    ASSERT_TRUE(until([&] { return stored(two, kept.id).has_value(); }));
    settle();

    // The first computer moves to a new, empty folder: to its running sync an account
    // change (it starts over, as for another account); what it saw in the old one is no
    // deletion there, and its presets go out to the new one.
    Scratch moved{"sync-moved"};
    const auto engine = one.engine();
    const std::int64_t generation = one.sync()->generation;
    one.store->syncs.setSyncFolder(moved.path.string());
    ASSERT_TRUE(one.sync());
    EXPECT_EQ(one.engine(), engine) << "the same engine";
    EXPECT_EQ(one.sync()->generation, generation + 1);
    EXPECT_EQ(std::count(one.log.begin(), one.log.end(),
                         "korvel: the sync folder is now " + moved.path.string() + "; syncing with it from the start"),
              1);
    ASSERT_TRUE(until([&] {
        records::RecordFolder folder(moved.path);
        auto fetched = folder.fetch(accountName(kUser), {});
        if (!std::holds_alternative<records::RecordFolder::Changes>(fetched)) return false;
        for (const auto& r : std::get<records::RecordFolder::Changes>(fetched).records)
            if (r.name == "preset-" + kept.id) return true;
        return false;
    }));
    settle();
    EXPECT_TRUE(stored(one, kept.id));
    EXPECT_TRUE(stored(two, kept.id));
    EXPECT_TRUE(folderRecords().contains("preset-" + kept.id));  // the old folder keeps it too
    // Its ledgers are those of the new folder from now on: a start over it goes on from them.
    const std::string ledger = ledgerName(kUser, moved.path);
    EXPECT_TRUE(main.runUntil([&] {
        LedgerFiles::flush();
        return fs::exists(one.support.path / (ledger + ".sync.json")) && fs::exists(one.support.path / (ledger + ".keys.json"));
    }));

    // Sync turned off here: to the engine a sign-out; the presets stay.
    one.store->syncs.setSyncFolder(std::nullopt);
    ASSERT_TRUE(one.engine());
    EXPECT_TRUE(one.engine()->signedOut());
    EXPECT_FALSE(one.sync()->accountAvailable);
    EXPECT_TRUE(stored(one, kept.id));
}

// 100,000 files that are none of korvel's in the account's zone (a user's photos, say):
// each computer's first look at the whole zone reads past them and says what is in the
// way where the Account tab shows it, and a preset edited on one computer reaches the
// other within 5 s.
TEST_F(TwoComputers, StrayFilesInTheZoneAreSaidAndSyncGoesOnPastThem) {
    const Preset base = made(one, "Shared", -2);
    ASSERT_TRUE(until([&] { return stored(two, base.id).has_value(); }));
    settle();
    const fs::path zone = shared.path / accountName(kUser);
    for (int i = 0; i < 100000; ++i) std::ofstream(zone / ("IMG_" + std::to_string(i) + ".jpg"));
    // Signed in again, each starts from a look at the whole zone.
    for (Computer* c : {&one, &two}) {
        c->signOut();
        ASSERT_TRUE(until([&] { return c->engine() && c->engine()->signedOut(); }));
        c->signIn();
    }
    const std::string said = "The sync folder holds 100,000 files that aren't korvel's in " + zone.string() +
                             ". Sync goes on past them, but every look through the folder takes longer: move them out of it.";
    for (Computer* c : {&one, &two})
        ASSERT_TRUE(until([&] { return c->store->syncs.syncObstacleNow() == std::optional<std::string>(said); }))
            << c->store->syncs.syncObstacleNow().value_or("nothing said") << "\n"
            << ::testing::PrintToString(c->log);
    settle(1);

    const auto sent = std::chrono::steady_clock::now();
    const Preset changed = edited(one, base, 4.5);
    ASSERT_TRUE(until([&] {
        const auto there = stored(two, base.id);
        return there && there->bands.at(0).gain == 4.5;
    }));
    const auto took = std::chrono::steady_clock::now() - sent;
    std::printf("an edit reached the other computer past 100,000 stray files in %.2f s\n",
                std::chrono::duration<double>(took).count());
    EXPECT_LT(took, 5s);
    EXPECT_EQ(stored(two, base.id)->bands, changed.bands);
    for (Computer* c : {&one, &two})
        EXPECT_EQ(std::count(c->log.begin(), c->log.end(), "korvel: folder sync: " + said), 1) << ::testing::PrintToString(c->log);
}
