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
#include <fstream>
#include <functional>
#include <thread>

#include "platform/records/record_file.h"
#include "platform/records/record_folder.h"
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
