// A look at a zone costs what changed in it: once its files settled, a look that finds
// nothing reads no record file, and a change made by another program (a save, a rewrite
// in place that keeps the size and the modification time, a removal, another folder put
// at the zone's path) is seen at the next look, which reads only the files it touched.
// Reads are counted by the kernel's own count of this thread's read calls.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <thread>

#include "platform/records/record_file.h"
#include "platform/records/record_folder.h"
#include "platform/records/zone_looks.h"
#include "tests/support/temp_folder.h"

using namespace korvel::platform::records;
namespace fs = std::filesystem;

namespace {

// This thread's read calls so far ("syscr" of /proc/thread-self/io).
long long readCalls() {
    std::ifstream io("/proc/thread-self/io");
    std::string key;
    long long value = 0;
    while (io >> key >> value)
        if (key == "syscr:") return value;
    return -1;
}

struct Looks : ::testing::Test {
    zov::testing::TempFolder shared;
    RecordFolder mine{shared.path()};
    RecordFolder theirs{shared.path()};
    const std::string zone = "korvel-u1";
    RecordFolder::Seen seen;
    static constexpr int kRecords = 200;

    void SetUp() override {
        ASSERT_FALSE(theirs.save_zone(zone));
        for (int n = 0; n < kRecords; ++n)
            ASSERT_TRUE(std::holds_alternative<CloudRecord>(
                theirs.save(zone, {"preset-p" + std::to_string(n), "Preset", "{\"n\":" + std::to_string(n) + "}", 10.0 + n, std::nullopt})));
    }
    fs::path fileOf(int n) const { return shared.path() / zone / *record_file_name("preset-p" + std::to_string(n)); }

    RecordFolder::Changes look() {
        auto outcome = mine.fetch(zone, seen);
        EXPECT_TRUE(std::holds_alternative<RecordFolder::Changes>(outcome));
        if (!std::holds_alternative<RecordFolder::Changes>(outcome)) return {};
        auto changes = std::get<RecordFolder::Changes>(std::move(outcome));
        seen = changes.seen;
        return changes;
    }
    // Looks until the zone is told unchanged: its files settled and were read once more.
    bool settled() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!mine.unchanged(zone)) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            look();
        }
        return true;
    }
    // The read calls `call` makes.
    static long long reads(const std::function<void()>& call) {
        const long long first = readCalls();
        const long long before = readCalls();  // the count's own reads: before - first
        call();
        const long long after = readCalls();
        return (after - before) - (before - first);
    }
};

}  // namespace

TEST_F(Looks, AQuietZoneReadsNoRecordFileAndEachChangeIsSeenReadingOnlyWhatItTouched) {
    ASSERT_GE(readCalls(), 0) << "the kernel counts no reads here";
    long long cold = reads([&] { EXPECT_EQ(look().records.size(), std::size_t(kRecords)); });
    EXPECT_GE(cold, kRecords) << "a first look reads every record";
    ASSERT_TRUE(settled());
    // Told unchanged, and even a look at every file's stamp reads none of them.
    EXPECT_LE(reads([&] { EXPECT_TRUE(mine.unchanged(zone)); }), 2);
    EXPECT_LE(reads([&] {
                  auto changes = look();
                  EXPECT_TRUE(changes.records.empty());
                  EXPECT_TRUE(changes.deletions.empty());
                  EXPECT_EQ(changes.seen.size(), std::size_t(kRecords));
              }),
              2);

    struct Change {
        const char* what;
        std::function<void()> make;
        std::function<void(const RecordFolder::Changes&)> check;
    };
    const std::vector<Change> changes = {
        {"another program saves a record",
         [&] {
             auto tag = seen.at("preset-p7").first;
             ASSERT_TRUE(std::holds_alternative<CloudRecord>(theirs.save(zone, {"preset-p7", "Preset", "{\"n\":700}", 99.0, tag})));
         },
         [](const RecordFolder::Changes& c) {
             ASSERT_EQ(c.records.size(), 1u);
             EXPECT_EQ(c.records[0].body, "{\"n\":700}");
         }},
        {"a file rewritten in place, same size, its modification time put back",
         [&] {
             struct stat before {};
             ASSERT_EQ(::stat(fileOf(9).c_str(), &before), 0);
             std::string text;
             {
                 std::ifstream in(fileOf(9));
                 text.assign(std::istreambuf_iterator<char>(in), {});
             }
             auto record = *read_record_file(text);
             record.body = "{\"n\":8}";  // as long as "{\"n\":9}"
             record.tag = std::string(record.tag->size(), 'f');
             const std::string rewritten = record_file_text(record);
             ASSERT_EQ(rewritten.size(), text.size());
             std::ofstream(fileOf(9), std::ios::binary | std::ios::in | std::ios::out) << rewritten;
             const struct timespec times[2] = {before.st_atim, before.st_mtim};
             ASSERT_EQ(::utimensat(AT_FDCWD, fileOf(9).c_str(), times, 0), 0);
         },
         [](const RecordFolder::Changes& c) {
             ASSERT_EQ(c.records.size(), 1u);
             EXPECT_EQ(c.records[0].body, "{\"n\":8}");
         }},
        {"a record removed", [&] { ASSERT_FALSE(theirs.remove(zone, "preset-p11")); },
         [](const RecordFolder::Changes& c) {
             EXPECT_TRUE(c.records.empty());
             ASSERT_EQ(c.deletions.size(), 1u);
             EXPECT_EQ(c.deletions[0].first, "preset-p11");
         }},
        {"another folder with the same files put at the zone's path",
         [&] {
             const fs::path folder = shared.path() / zone;
             fs::copy(folder, shared.path() / "copy", fs::copy_options::recursive);
             fs::rename(folder, shared.path() / "old");
             fs::rename(shared.path() / "copy", folder);
         },
         [](const RecordFolder::Changes& c) {
             EXPECT_TRUE(c.records.empty());
             EXPECT_TRUE(c.deletions.empty());
             EXPECT_EQ(c.seen.size(), std::size_t(kRecords - 1));
         }},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.what);
        change.make();
        EXPECT_FALSE(mine.unchanged(zone));
        long long made = reads([&] { change.check(look()); });
        if (std::string_view(change.what).starts_with("another folder")) continue;  // every file is new to it
        EXPECT_LE(made, 4) << "only the file changed is read";
        ASSERT_TRUE(settled());
    }
}

TEST_F(Looks, ALookOfPartOfTheZoneOrOneThatFailedNeverCountsAsAWholeLook) {
    ASSERT_TRUE(std::holds_alternative<RecordFolder::Changes>(mine.fetch(zone, {}, "preset-p1")));
    EXPECT_FALSE(mine.unchanged(zone));
    look();
    ASSERT_TRUE(settled());
    // A copy of the folder shares what it saw; another instance over the same path does not.
    RecordFolder copy = mine;
    EXPECT_TRUE(copy.unchanged(zone));
    EXPECT_FALSE(theirs.unchanged(zone));
    // The zone gone: not unchanged, and a missing zone is told as before.
    fs::rename(shared.path() / zone, shared.path() / "away");
    EXPECT_FALSE(mine.unchanged(zone));
    auto outcome = mine.fetch(zone, seen);
    ASSERT_TRUE(std::holds_alternative<RecordFolder::Failure>(outcome));
    EXPECT_EQ(std::get<RecordFolder::Failure>(outcome).kind, RecordFolder::Failure::Kind::zoneNotFound);
}

namespace {

// The zone folder's last access, which listing it moves (past a modification, under the
// relatime most systems mount with); set far back.
std::int64_t accessed(const fs::path& folder) {
    struct stat info {};
    return ::stat(folder.c_str(), &info) == 0 ? std::int64_t(info.st_atim.tv_sec) : -1;
}
void setAccessedLongAgo(const fs::path& folder) {
    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    const struct timespec times[2] = {{1, 0}, info.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, folder.c_str(), times, 0), 0);
}

// What a look at the changes says against `seen`: the records new or changed (name and
// tag), and the names gone, as a fetch of the whole zone says them.
std::map<std::string, std::string> newTo(const std::vector<CloudRecord>& records, const RecordFolder::Seen& seen) {
    std::map<std::string, std::string> out;
    for (const auto& r : records)
        if (auto at = seen.find(r.name); at == seen.end() || at->second.first != *r.tag) out[r.name] = *r.tag;
    return out;
}
std::set<std::string> goneFrom(const std::vector<std::string>& gone, const RecordFolder::Seen& seen) {
    std::set<std::string> out;
    for (const auto& name : gone)
        if (seen.contains(name)) out.insert(name);
    return out;
}

}  // namespace

TEST_F(Looks, ALookAtWhatChangedReadsOnlyWhatTheWatchNamedListsNothingAndAnswersAsAWholeLookWould) {
    const fs::path folder = shared.path() / zone;
    // Whether listing the folder here moves its access time (not on a file system mounted
    // without access times): then it tells that a look listed nothing.
    setAccessedLongAgo(folder);
    for (const auto& entry : fs::directory_iterator(folder)) (void)entry;
    const bool listingTells = accessed(folder) != 1;
    if (!listingTells) std::printf("listing leaves no access time here: the zone's listing is not checked\n");
    std::uint64_t after = look().look;
    ASSERT_NE(after, 0u);
    ASSERT_TRUE(settled());
    after = look().look;
    {
        // Nothing changed: nothing read, nothing answered.
        std::optional<RecordFolder::Delta> quiet;
        EXPECT_LE(reads([&] { quiet = mine.fetch_changes(zone, after); }), 2);
        ASSERT_TRUE(quiet);
        EXPECT_TRUE(quiet->records.empty() && quiet->gone.empty() && quiet->conflicts.empty());
        after = quiet->look;
    }
    const auto plant = [&](const std::string& file, const std::string& text) { std::ofstream(folder / file) << text; };
    struct Change {
        const char* what;
        std::function<void()> make;
        std::size_t copies = 0;
    };
    const std::vector<Change> changes = {
        {"another program saves a record",
         [&] { ASSERT_TRUE(std::holds_alternative<CloudRecord>(theirs.save(zone, {"preset-p7", "Preset", "{\"n\":700}", 99.0, seen.at("preset-p7").first}))); }},
        {"a record removed and another made", [&] {
             ASSERT_FALSE(theirs.remove(zone, "preset-p11"));
             ASSERT_TRUE(std::holds_alternative<CloudRecord>(theirs.save(zone, {"preset-new/1", "Preset", "{}", 5.0, std::nullopt})));
         }},
        {"a known record turns unreadable, a file that is no record comes, a record with '/' in its name goes", [&] {
             plant(*record_file_name("preset-p12"), "{\"name\":");
             plant("notes.txt", "hello");
             ASSERT_FALSE(theirs.remove(zone, "preset-new/1"));
         }},
        {"a sync service's conflict copy comes",
         [&] { plant("preset-p3.sync-conflict-20260101-101010-ABCDEFG.record", record_file_text({"preset-p3", "Preset", "{}", 3.0, std::string("t-copy")})); },
         1},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.what);
        change.make();
        setAccessedLongAgo(folder);
        std::optional<RecordFolder::Delta> delta;
        const long long made = reads([&] { delta = mine.fetch_changes(zone, after); });
        ASSERT_TRUE(delta);
        EXPECT_LE(made, 8) << "only the files changed are read";
        if (listingTells) {
            EXPECT_EQ(accessed(folder), 1) << "the zone is not listed";
        }
        // Another instance, which never looked, fetching the whole zone: the reference.
        RecordFolder fresh(shared.path());
        auto whole = std::get<RecordFolder::Changes>(fresh.fetch(zone, seen));
        std::map<std::string, std::string> wholeNew;
        for (const auto& r : whole.records) wholeNew[r.name] = *r.tag;
        std::set<std::string> wholeGone;
        for (const auto& [name, type] : whole.deletions) wholeGone.insert(name);
        EXPECT_EQ(newTo(delta->records, seen), wholeNew);
        EXPECT_EQ(goneFrom(delta->gone, seen), wholeGone);
        EXPECT_EQ(delta->conflicts.size(), change.copies);
        EXPECT_EQ(whole.conflicts.size(), change.copies);
        seen = whole.seen;
        after = delta->look;
        for (const auto& c : whole.conflicts) fs::remove(folder / c.file);
    }

    // Where the watch cannot tell, the answer is none and a whole look is due: after it,
    // the looks at what changed go on.
    struct Fallback {
        const char* what;
        std::function<void()> make;
    };
    const std::vector<Fallback> fallbacks = {
        {"a look number that is not the last one's", [&] { after -= 1; }},
        {"more files named than a look takes",
         [&] {
             for (std::size_t n = 0; n <= kMostTold; ++n) plant("junk-" + std::to_string(n), "");
         }},
        {"another folder put at the zone's path",
         [&] {
             fs::copy(folder, shared.path() / "copy", fs::copy_options::recursive);
             fs::rename(folder, shared.path() / "old");
             fs::rename(shared.path() / "copy", folder);
         }},
    };
    for (const Fallback& fallback : fallbacks) {
        SCOPED_TRACE(fallback.what);
        fallback.make();
        EXPECT_FALSE(mine.fetch_changes(zone, after));
        after = look().look;
        ASSERT_TRUE(mine.fetch_changes(zone, after).has_value());
        after = look().look;
    }
}
