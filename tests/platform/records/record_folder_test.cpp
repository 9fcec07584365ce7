// The record folder as two machines meet it: two instances over one folder, saves based
// on the tag each last saw, conflicts, missing zones and records, and files in the zone
// that are not records of it.
#include <gtest/gtest.h>

#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <set>

#include "platform/records/record_file.h"
#include "platform/records/record_folder.h"
#include "tests/support/temp_folder.h"

using namespace korvel::platform::records;
using Kind = RecordFolder::Failure::Kind;
namespace fs = std::filesystem;

namespace {

struct TwoMachines : ::testing::Test {
    zov::testing::TempFolder shared;
    RecordFolder one{shared.path()};
    RecordFolder two{shared.path()};
    const std::string zone = "korvel-u1";

    void SetUp() override { ASSERT_FALSE(one.save_zone(zone)); }

    static CloudRecord preset(const std::string& id, std::string body, double modified) {
        return {"preset-" + id, "Preset", std::move(body), modified, std::nullopt};
    }
    CloudRecord saved(RecordFolder& folder, CloudRecord record) {
        auto outcome = folder.save(zone, std::move(record));
        EXPECT_TRUE(std::holds_alternative<CloudRecord>(outcome));
        return std::get<CloudRecord>(outcome);
    }
    RecordFolder::Changes fetched(RecordFolder& folder, const RecordFolder::Seen& since, std::string_view prefix = {}) {
        auto outcome = folder.fetch(zone, since, prefix);
        EXPECT_TRUE(std::holds_alternative<RecordFolder::Changes>(outcome));
        return std::get<RecordFolder::Changes>(outcome);
    }
    RecordFolder::Failure refused(RecordFolder& folder, CloudRecord record) {
        auto outcome = folder.save(zone, std::move(record));
        EXPECT_TRUE(std::holds_alternative<RecordFolder::Failure>(outcome));
        return std::get<RecordFolder::Failure>(outcome);
    }
    void plant(const std::string& file, const std::string& text) { std::ofstream(shared.path() / zone / file) << text; }
};

}  // namespace

TEST_F(TwoMachines, ASaveOnOneIsFetchedOnceByTheOtherThenItsChangeAndItsRemoval) {
    // Bytes that are not text travel unchanged.
    const std::string body = std::string("{\"a\":1}\0\xff", 9);
    CloudRecord first = saved(one, preset("p1", body, 10.5));
    ASSERT_TRUE(first.tag);

    auto seen = fetched(two, {});
    ASSERT_EQ(seen.records.size(), 1u);
    EXPECT_EQ(seen.records[0], first);
    EXPECT_TRUE(fetched(two, seen.seen).records.empty());  // nothing new

    CloudRecord edit = first;
    edit.body = "{\"a\":2}";
    CloudRecord second = saved(one, edit);
    EXPECT_NE(second.tag, first.tag);
    auto changed = fetched(two, seen.seen);
    ASSERT_EQ(changed.records.size(), 1u);
    EXPECT_EQ(changed.records[0].body, "{\"a\":2}");
    EXPECT_TRUE(changed.deletions.empty());

    ASSERT_FALSE(one.remove(zone, "preset-p1"));
    ASSERT_FALSE(one.remove(zone, "preset-p1"));  // already gone: removed all the same
    auto removed = fetched(two, changed.seen);
    EXPECT_TRUE(removed.records.empty());
    EXPECT_EQ(removed.deletions, (std::vector<std::pair<std::string, std::string>>{{"preset-p1", "Preset"}}));
    EXPECT_TRUE(fetched(two, removed.seen).deletions.empty());
}

TEST_F(TwoMachines, ASaveBasedOnAnOldVersionOrAGoneRecordIsRefusedWithWhatTheFolderHolds) {
    CloudRecord base = saved(one, preset("p1", "one", 1));
    CloudRecord theirs = saved(two, CloudRecord{base.name, base.type, std::string("two"), 2.0, base.tag});

    // One saves on the version it knew: refused, with two's version to settle against.
    auto stale = refused(one, CloudRecord{base.name, base.type, std::string("three"), 3.0, base.tag});
    EXPECT_EQ(stale.kind, Kind::changed);
    ASSERT_TRUE(stale.server);
    EXPECT_EQ(*stale.server, theirs);
    // A record made afresh where one already is: refused the same way.
    EXPECT_EQ(refused(one, preset("p1", "fresh", 4)).kind, Kind::changed);
    // Based on the folder's version: taken.
    saved(one, CloudRecord{base.name, base.type, std::string("three"), 3.0, stale.server->tag});

    // A removal based on a version the folder moved on from is refused and takes nothing;
    // based on the folder's version it removes.
    auto outdated = two.remove(zone, base.name, theirs.tag);
    ASSERT_TRUE(outdated);
    EXPECT_EQ(outdated->kind, Kind::changed);
    ASSERT_TRUE(outdated->server);
    EXPECT_EQ(outdated->server->body, "three");
    EXPECT_EQ(fetched(two, {}).records.size(), 1u);
    ASSERT_FALSE(two.remove(zone, base.name, outdated->server->tag));
    EXPECT_FALSE(two.remove(zone, base.name, std::string("any")));  // gone already: removed

    EXPECT_EQ(refused(one, CloudRecord{base.name, base.type, std::string("four"), 4.0, stale.server->tag}).kind,
              Kind::unknownItem);
}

TEST_F(TwoMachines, AMissingZoneIsToldAndNeverReadAsEverythingDeleted) {
    CloudRecord kept = saved(one, preset("p1", "x", 1));
    auto seen = fetched(two, {});
    fs::remove_all(shared.path() / zone);

    auto fetch = two.fetch(zone, seen.seen);
    ASSERT_TRUE(std::holds_alternative<RecordFolder::Failure>(fetch));
    EXPECT_EQ(std::get<RecordFolder::Failure>(fetch).kind, Kind::zoneNotFound);
    EXPECT_EQ(refused(one, preset("p2", "y", 2)).kind, Kind::zoneNotFound);
    ASSERT_TRUE(one.remove(zone, kept.name));
    EXPECT_EQ(one.remove(zone, kept.name)->kind, Kind::zoneNotFound);

    ASSERT_FALSE(two.save_zone(zone));
    EXPECT_TRUE(fetched(one, {}).records.empty());
}

TEST_F(TwoMachines, FilesThatAreNotRecordsOfTheZoneArePassedOverAndNeverCountAsDeletions) {
    CloudRecord kept = saved(one, preset("p1", "x", 1));
    auto seen = fetched(two, {});

    plant("preset-p1.sync-conflict-20260101.record", "{}");                       // a sync service's copy
    plant("preset-p9.record", record_file_text(CloudRecord{"preset-p2", "Preset", std::nullopt, 1.0, std::string("t")}));  // names another record
    plant("notes.txt", "hello");                                                   // not a record file
    std::ofstream(shared.path() / zone / "big.record") << std::string(kMaxRecordFile + 1, ' ');
    // The known record turns unreadable (a sync service writing it): not a deletion.
    plant("preset-p1.record", "{\"name\":");

    auto later = fetched(two, seen.seen);
    EXPECT_TRUE(later.records.empty());
    EXPECT_TRUE(later.deletions.empty());
    EXPECT_EQ(later.skipped, 4u);
    EXPECT_TRUE(later.seen.contains(kept.name));
}

TEST_F(TwoMachines, AConflictCopyOfASyncServiceIsAnsweredBesideItsRecordAndClaimedByOneInstance) {
    CloudRecord kept = saved(one, preset("p1", "ours", 1));
    CloudRecord theirs{kept.name, kept.type, std::string("theirs"), 2.0, std::string("t-theirs")};
    const std::string copy = "preset-p1.sync-conflict-20260101-101010-ABCDEFG.record";
    plant(copy, record_file_text(theirs));
    plant(".syncthing.preset-p2.record.tmp", record_file_text(theirs));  // half-written: not even counted

    auto seen = fetched(two, {});
    ASSERT_EQ(seen.records.size(), 1u);
    EXPECT_EQ(seen.records[0], kept);
    ASSERT_EQ(seen.conflicts.size(), 1u);
    EXPECT_EQ(seen.conflicts[0].file, copy);
    EXPECT_EQ(seen.conflicts[0].record, theirs);
    EXPECT_EQ(seen.skipped, 0u);

    EXPECT_FALSE(two.claim_copy(zone, "preset-p1.record"));  // a record file is not a copy
    EXPECT_FALSE(two.claim_copy(zone, "../x.sync-conflict-1.record"));
    // Of two instances claiming at once, one has it; out of sight of every fetch until
    // it is put back or removed.
    const auto claimed = two.claim_copy(zone, copy);
    ASSERT_TRUE(claimed);
    EXPECT_FALSE(one.claim_copy(zone, copy));
    EXPECT_TRUE(fetched(one, {}).conflicts.empty());
    EXPECT_TRUE(two.remove_copy(zone, "preset-p1.record"));
    ASSERT_FALSE(two.release_copy(zone, *claimed, copy));
    EXPECT_EQ(fetched(one, {}).conflicts.size(), 1u);
    const auto again = one.claim_copy(zone, copy);
    ASSERT_TRUE(again);
    ASSERT_FALSE(one.remove_copy(zone, *again));
    EXPECT_TRUE(fetched(two, {}).conflicts.empty());
    EXPECT_TRUE(fs::exists(shared.path() / zone / "preset-p1.record"));
    EXPECT_FALSE(fs::exists(shared.path() / zone / *again));
}

TEST_F(TwoMachines, NothingInTheZoneHoldsACallerAndRecordsDatedAheadAreNotTaken) {
    CloudRecord kept = saved(one, preset("p1", "x", 1));
    // A FIFO named like a record: opening it for reading would wait for a writer.
    ASSERT_EQ(::mkfifo((shared.path() / zone / "preset-fifo.record").c_str(), 0600), 0);
    // A time no later edit could beat, and one within the margin.
    plant("preset-far.record", record_file_text(CloudRecord{"preset-far", "Preset", std::string("x"), 1e300, std::string("t")}));
    const double soon = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count() - 978307200 + 3600;
    plant("preset-soon.record", record_file_text(CloudRecord{"preset-soon", "Preset", std::string("x"), soon, std::string("t")}));

    auto fetch = std::async(std::launch::async, [&] { return two.fetch(zone, {}); });
    ASSERT_EQ(fetch.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "the FIFO held the fetch";
    auto changes = std::get<RecordFolder::Changes>(fetch.get());
    std::set<std::string> names;
    for (const auto& r : changes.records) names.insert(r.name);
    EXPECT_EQ(names, (std::set<std::string>{"preset-p1", "preset-soon"}));
    EXPECT_EQ(changes.skipped, 2u);

    // A lock that another program holds: the save gives up and says why.
    const int held = ::open((shared.path() / zone / ".lock").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    auto save = std::async(std::launch::async, [&] { return two.save(zone, kept); });
    ASSERT_EQ(save.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "the lock held the save";
    auto refusal = save.get();
    ASSERT_TRUE(std::holds_alternative<RecordFolder::Failure>(refusal));
    EXPECT_EQ(std::get<RecordFolder::Failure>(refusal).text, "locking the zone " + zone + ": another program holds it");
    ::close(held);
    saved(two, kept);
}

// 10,000 records of 16 KB that are not presets beside one real preset: a fetch of the
// presets reads none of them and takes the preset; a fetch of everything takes as many
// records as its bound allows and skips the rest, never refusing the pass nor taking a
// skipped record for a deletion; files that are not records cost nothing of the bound.
TEST_F(TwoMachines, AZoneOverItsBoundSkipsWhatIsPastItAndStillTakesTheRecordsThatFit) {
    const std::string junk(16 * 1024, 'j');
    for (std::size_t i = 0; i < kMaxZoneRecords; ++i) {
        const std::string name = "junk-" + std::to_string(i);
        plant(name + ".record", record_file_text(CloudRecord{name, "Junk", junk, 1.0, std::string("t")}));
    }
    for (int i = 0; i < 50; ++i) plant("preset-broken" + std::to_string(i) + ".record", "not a record");
    const CloudRecord real = saved(one, preset("p1", "the real one", 2));

    const auto presets = fetched(two, {}, "preset-");
    ASSERT_EQ(presets.records.size(), 1u);
    EXPECT_EQ(presets.records[0], real);
    EXPECT_EQ(presets.skipped, 50u);

    const auto everything = fetched(two, {});
    EXPECT_EQ(everything.records.size(), kMaxZoneRecords);
    EXPECT_EQ(everything.skipped, 50u + 1u);
    // Seen the last time, skipped now: still there, not gone.
    RecordFolder::Seen since = everything.seen;
    since[real.name] = {*real.tag, real.type};
    EXPECT_TRUE(fetched(two, since).deletions.empty());
}

// Files that are none of korvel's are passed over by name, however many there are up to
// the listing's bound, and counted; more of korvel's own kinds than a fetch lists refuse
// the zone as crowded.
TEST_F(TwoMachines, StrayFilesAreCountedAndPassedOverWhileTooManyOfOursRefuseTheZone) {
    const CloudRecord real = saved(one, preset("p1", "the real one", 2));
    for (std::size_t i = 0; i < kMaxZoneFiles + 10; ++i) plant("IMG_" + std::to_string(i) + ".jpg", "");
    const auto everything = fetched(two, {});
    ASSERT_EQ(everything.records.size(), 1u);
    EXPECT_EQ(everything.records[0], real);
    EXPECT_EQ(everything.strays, kMaxZoneFiles + 10);
    EXPECT_EQ(fetched(two, {}, "preset-").strays, 0u) << "counted for a look at the whole zone only";

    for (std::size_t i = 0; i < kMaxZoneFiles; ++i) plant("." + std::to_string(i) + ".part", "");
    auto outcome = two.fetch(zone, {});
    ASSERT_TRUE(std::holds_alternative<RecordFolder::Failure>(outcome));
    EXPECT_TRUE(std::get<RecordFolder::Failure>(outcome).crowded);
    EXPECT_EQ(std::get<RecordFolder::Failure>(outcome).text, "the zone " + zone + " holds too many files");
}

// A copy claimed by a process that ended before it kept the copy or put it back (a crash
// between the two) comes back at the next fetch, and the edit it holds is not lost; a
// live claim stays out of sight.
TEST_F(TwoMachines, ACopyClaimedByAProcessThatEndedComesBackAtTheNextFetch) {
    CloudRecord kept = saved(one, preset("p1", "ours", 1));
    CloudRecord theirs{kept.name, kept.type, std::string("their edit"), 2.0, std::string("t-theirs")};
    const std::string copy = "preset-p1.sync-conflict-20260101-101010-ABCDEFG.record";
    plant(copy, record_file_text(theirs));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(RecordFolder(shared.path()).claim_copy(zone, copy) ? 0 : 1);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the claim was not made";
    EXPECT_FALSE(fs::exists(shared.path() / zone / copy));

    const auto back = fetched(two, {});
    ASSERT_EQ(back.conflicts.size(), 1u);
    EXPECT_EQ(back.conflicts[0].file, copy);
    EXPECT_EQ(back.conflicts[0].record, theirs);
    // Claimed again by a process that lives: out of sight until kept or put back.
    const auto claimed = two.claim_copy(zone, copy);
    ASSERT_TRUE(claimed);
    EXPECT_TRUE(fetched(one, {}).conflicts.empty());
    ASSERT_FALSE(two.release_copy(zone, *claimed, copy));
    EXPECT_EQ(fetched(one, {}).conflicts.size(), 1u);
}

TEST(ZoneFiles, SyncServicesConflictCopiesAndWorkingFilesAreToldByName) {
    using Kind = ZoneFile::Kind;
    const struct {
        std::string file;
        Kind kind;
        std::string record_file;
    } rows[] = {
        {"preset-a.record", Kind::record, ""},
        {"preset-a.sync-conflict-20260101-101010-ABCDEFG.record", Kind::conflictCopy, "preset-a.record"},
        {"preset-a (conflicted copy 2026-01-01 101010).record", Kind::conflictCopy, "preset-a.record"},
        {"preset-a (Ann's conflicted copy 2026-01-01).record", Kind::conflictCopy, "preset-a.record"},
        {"preset-a (SFConflict ann 2026-01-01-10-10-10).record", Kind::conflictCopy, "preset-a.record"},
        {"preset-a (1).record", Kind::record, ""},  // names no record: read, then passed over
        {".syncthing.preset-a.record.tmp", Kind::partial, ""},
        {"~syncthing~preset-a.record.tmp", Kind::partial, ""},
        {".preset-a.record.~1a2b", Kind::partial, ""},
        {"preset-a.record.part", Kind::partial, ""},
        {"preset-a.record.!sync", Kind::partial, ""},
        {"preset-a.record.tmp-123-4", Kind::partial, ""},
        {".lock", Kind::partial, ""},
        {"notes.txt", Kind::other, ""},
        {".sync-conflict-1.record", Kind::partial, ""},
    };
    for (const auto& row : rows) {
        const ZoneFile file = zone_file(row.file);
        EXPECT_EQ(file.kind, row.kind) << row.file;
        EXPECT_EQ(file.record_file, row.record_file) << row.file;
    }
}

TEST(RecordNames, FileNamesKeepOnlyPlainBytesAndZonesStayInsideTheFolder) {
    const struct {
        std::string name;
        std::optional<std::string> file;
    } names[] = {
        {"preset-6F9619FF_8B86", "preset-6F9619FF_8B86.record"},
        {"sync-v2:ab", "sync-v2%3Aab.record"},
        {"../x", "%2E%2E%2Fx.record"},
        {"a b\xc3\xa9", "a%20b%C3%A9.record"},
        {"", std::nullopt},
        {std::string(kMaxRecordName + 1, 'a'), std::nullopt},
    };
    for (const auto& row : names) EXPECT_EQ(record_file_name(row.name), row.file) << row.name;

    for (std::string zone : {"korvel-u1", "korvel-A.b_c"}) EXPECT_TRUE(RecordFolder::valid_zone(zone)) << zone;
    for (const std::string& zone : std::vector<std::string>{"", ".hidden", "..", "a/b", "korvel-\xc3\xa9", std::string(101, 'z')})
        EXPECT_FALSE(RecordFolder::valid_zone(zone)) << zone;
}

TEST(RecordFiles, BodiesAreStandardBase64AndAnythingElseDoesNotRead) {
    // Base64 of "hello" per RFC 4648.
    CloudRecord record{"n", "Preset", std::string("hello"), 2.5, std::string("t1")};
    EXPECT_EQ(record_file_text(record), R"({"name":"n","type":"Preset","tag":"t1","body":"aGVsbG8=","modified":2.5})");
    EXPECT_EQ(read_record_file(record_file_text(record)), record);
    for (const char* text : {R"({"name":"n","type":"Preset","tag":"t1","body":"aGVsbG8"})",
                             R"({"name":"n","type":"Preset","tag":""})", R"({"name":"n","type":"Preset"})",
                             R"({"name":"n","type":"Preset","tag":"t","extra":1})", R"([1])", "not json"})
        EXPECT_FALSE(read_record_file(text)) << text;
}

TEST(RecordFolderStatus, AFolderThatIsNotThereHasNoAccount) {
    zov::testing::TempFolder shared;
    EXPECT_EQ(RecordFolder(shared.path()).status(), RecordFolder::Status::available);
    EXPECT_EQ(RecordFolder(shared.path() / "absent").status(), RecordFolder::Status::noAccount);
    std::ofstream(shared.path() / "file") << "x";
    EXPECT_EQ(RecordFolder(shared.path() / "file").status(), RecordFolder::Status::noAccount);
    RecordFolder absent(shared.path() / "absent");
    EXPECT_TRUE(absent.save_zone("korvel-u1"));
}
