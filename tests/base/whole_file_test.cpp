// The whole-file writer every part of korvel keeps its files with: a reader sees the
// old content or the new, a failure leaves the old content and no temporary file, and
// nothing is written through a link planted at the temporary name.

#include "base/whole_file.h"

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/closing_later.h"
#include "tests/support/temp_folder.h"

namespace {
namespace whole_file_test {

namespace fs = std::filesystem;

std::string content_of(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Every name in the folder.
std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

TEST(WholeFile, ReplacesTheContentWithTheModeAskedAndLeavesNoTemporary) {
    zov::testing::TempFolder folder;
    const fs::path file = folder / "state.json";
    ASSERT_FALSE(korvel::write_whole_file(file, "first, and longer than the second"));
    ASSERT_FALSE(korvel::write_whole_file(file, "second"));
    EXPECT_EQ(content_of(file), "second");
    struct stat seen {};
    ASSERT_EQ(::stat(file.c_str(), &seen), 0);
    EXPECT_EQ(seen.st_mode & 0777, 0600u);
    EXPECT_EQ(names_in(folder.path()), std::set<std::string>{"state.json"});

    // A writer of its own temporary leaves none behind either.
    korvel::WholeFileOptions own;
    own.own_temporary = true;
    own.mode = 0400;
    ASSERT_FALSE(korvel::write_whole_file(folder / "kept", "bytes", own));
    EXPECT_EQ(names_in(folder.path()), (std::set<std::string>{"kept", "state.json"}));
    ASSERT_EQ(::stat((folder / "kept").c_str(), &seen), 0);
    EXPECT_EQ(seen.st_mode & 0777, 0400u);

    // One that does not wait for the disk replaces the content as wholly.
    korvel::WholeFileOptions unflushed;
    unflushed.flushed = false;
    ASSERT_FALSE(korvel::write_whole_file(file, "third, unflushed", unflushed));
    EXPECT_EQ(content_of(file), "third, unflushed");
    EXPECT_EQ(names_in(folder.path()), (std::set<std::string>{"kept", "state.json"}));
}

TEST(WholeFile, FailuresKeepTheOldContentAndTakeTheTemporaryAway) {
    zov::testing::TempFolder folder;
    const fs::path file = folder / "state.json";
    ASSERT_FALSE(korvel::write_whole_file(file, "old"));

    // A folder where the file should be: the rename fails, the folder stays.
    fs::create_directories(folder / "taken" / "inside");
    auto not_renamed = korvel::write_whole_file(folder / "taken", "new");
    ASSERT_TRUE(not_renamed);
    EXPECT_EQ(not_renamed->step, "renaming");
    EXPECT_TRUE(fs::is_directory(folder / "taken" / "inside"));
    EXPECT_EQ(names_in(folder.path()), (std::set<std::string>{"state.json", "taken"}));

    // A folder that does not exist: nothing is made.
    auto nowhere = korvel::write_whole_file(folder / "missing" / "state.json", "new");
    ASSERT_TRUE(nowhere);
    EXPECT_EQ(nowhere->step, "creating");
    EXPECT_FALSE(fs::exists(folder / "missing"));
}

TEST(WholeFile, ALinkPlantedAtTheTemporaryNameIsNeverWrittenThrough) {
    zov::testing::TempFolder folder;
    const fs::path victim = folder / "victim";
    {
        std::ofstream(victim) << "untouched";
    }
    fs::create_symlink(victim, folder / "state.json.tmp");
    ASSERT_FALSE(korvel::write_whole_file(folder / "state.json", "new"));
    EXPECT_EQ(content_of(folder / "state.json"), "new");
    EXPECT_EQ(content_of(victim), "untouched");
    EXPECT_FALSE(fs::is_symlink(folder / "state.json"));
    EXPECT_EQ(names_in(folder.path()), (std::set<std::string>{"state.json", "victim"}));
}

TEST(WholeFile, PiecesOfEverySizeLandInOrder) {
    // The writer hands the file to the system in calls of a bounded number of pieces and
    // bytes, cutting a piece where a call ends: each case lays its pieces across those
    // bounds differently.
    constexpr std::size_t kMiB = std::size_t{1} << 20;
    std::size_t made = 0;
    auto bytes = [&made](std::size_t size) {
        std::string out(size, '\0');
        for (char& c : out) c = static_cast<char>('!' + (made++ * 7919) % 90);
        return out;
    };
    struct Case {
        const char* what;
        std::vector<std::size_t> sizes;
    };
    std::vector<std::size_t> short_ones;  // more than a call takes, empty ones among them
    for (std::size_t i = 0; i < 5000; ++i) short_ones.push_back(i % 9 == 0 ? 0 : 1 + i * 37 % 700);
    const Case cases[] = {
        {"one short piece", {5}},
        {"many short pieces", short_ones},
        {"one piece of several calls", {3 * kMiB + kMiB / 2 + 1}},
        {"pieces ending about each call's end", {kMiB - 3, 7, kMiB + 5, 1, kMiB, kMiB}},
    };
    zov::testing::TempFolder folder;
    const fs::path file = folder / "state.json";
    for (const Case& c : cases) {
        for (const bool flushed : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (flushed ? ", flushed" : ", not flushed"));
            std::vector<std::string> texts;
            for (std::size_t size : c.sizes) texts.push_back(bytes(size));
            const std::vector<std::string_view> pieces(texts.begin(), texts.end());
            std::string whole;
            for (const std::string& text : texts) whole += text;
            korvel::WholeFileOptions options;
            options.flushed = flushed;
            ASSERT_FALSE(korvel::write_whole_file(file, pieces, options));
            const std::string written = content_of(file);
            ASSERT_EQ(written.size(), whole.size());
            EXPECT_TRUE(written == whole) << "the content differs from byte "
                                          << std::mismatch(written.begin(), written.end(), whole.begin()).first -
                                                 written.begin();
        }
    }
}

// How many of this process's descriptors lead to the file `seen` was taken of.
int open_descriptors_of(const struct stat& seen) {
    int count = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        struct stat at {};
        if (::stat(entry.path().c_str(), &at) == 0 && at.st_ino == seen.st_ino && at.st_dev == seen.st_dev) ++count;
    }
    return count;
}

TEST(WholeFile, ABackupFreedLaterIsTheFileReplacedAndTheOneBeforeItIsClosedOnceFreed) {
    // What stands at the backup's name before the write that replaces it: a file of its
    // own (the one held open and freed later), a second name of another file, a pipe (a
    // reader of which would wait for a writer), more writes than the closing thread
    // takes waiting at once.
    enum class Before { OwnFile, SecondName, Pipe };
    struct Case {
        const char* what;
        Before before;
        int writes;
    };
    const Case cases[] = {
        {"a file of its own", Before::OwnFile, 1},
        {"a second name of a file kept", Before::SecondName, 1},
        {"a named pipe", Before::Pipe, 1},
        {"many writes in a row", Before::OwnFile, 3 * static_cast<int>(korvel::kMostWaiting)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        zov::testing::TempFolder folder;
        const fs::path file = folder / "state.json", backup = folder / "state.json.bak";
        korvel::WholeFileOptions options;
        options.backup = backup;
        options.free_replaced_backup_later = true;
        ASSERT_FALSE(korvel::write_whole_file(file, "first", options));
        if (c.before == Before::SecondName) {
            std::ofstream(folder / "kept") << "kept";
            fs::create_hard_link(folder / "kept", backup);
        } else if (c.before == Before::Pipe) {
            ASSERT_EQ(::mkfifo(backup.c_str(), 0600), 0);
        } else {
            ASSERT_FALSE(korvel::write_whole_file(file, "second", options));
        }
        struct stat replaced {};
        ASSERT_EQ(::lstat(backup.c_str(), &replaced), 0);
        std::string last = c.before == Before::OwnFile ? "second" : "first";
        for (int i = 0; i < c.writes; ++i) {
            const std::string next = "write " + std::to_string(i);
            ASSERT_FALSE(korvel::write_whole_file(file, next, options));
            EXPECT_EQ(content_of(backup), last);
            last = next;
        }
        EXPECT_EQ(content_of(file), last);
        korvel::closed_so_far();
        EXPECT_EQ(open_descriptors_of(replaced), 0);
        if (c.before == Before::SecondName) {
            EXPECT_EQ(content_of(folder / "kept"), "kept");
        }
        const std::set<std::string> left = c.before == Before::SecondName
                                               ? std::set<std::string>{"kept", "state.json", "state.json.bak"}
                                               : std::set<std::string>{"state.json", "state.json.bak"};
        EXPECT_EQ(names_in(folder.path()), left);
    }
}

TEST(WholeFile, AReaderBesideTheWritesSeesOneWholeVersionEachTime) {
    zov::testing::TempFolder folder;
    const fs::path file = folder / "state.json";
    // Versions of different lengths, so that a reader of half a write would see a mix.
    std::vector<std::string> versions;
    for (int i = 0; i < 8; ++i) versions.push_back(std::string(1000 + 7000 * i, static_cast<char>('a' + i)));
    ASSERT_FALSE(korvel::write_whole_file(file, versions[0]));
    std::atomic<bool> writing{true};
    std::atomic<int> torn{0};
    std::atomic<int> reads{0};
    std::thread reader([&] {
        while (writing.load()) {
            const std::string seen = content_of(file);
            ++reads;
            if (std::find(versions.begin(), versions.end(), seen) == versions.end()) ++torn;
        }
    });
    for (int round = 0; round < 200; ++round) {
        ASSERT_FALSE(korvel::write_whole_file(file, versions[static_cast<std::size_t>(round) % versions.size()]));
    }
    writing = false;
    reader.join();
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(torn.load(), 0) << "reads that saw part of a write, of " << reads.load();
}

}  // namespace whole_file_test
}  // namespace
