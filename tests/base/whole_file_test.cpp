// The whole-file writer every part of korvel keeps its files with: a reader sees the
// old content or the new, a failure leaves the old content and no temporary file, and
// nothing is written through a link planted at the temporary name.

#include "base/whole_file.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/bytes_written.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/resident_file.h"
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

    // A refusal right before the rename: the old content stays.
    korvel::WholeFileOptions refusing;
    refusing.before_rename = [] { return std::optional<std::string>("the backup could not be kept"); };
    auto refused = korvel::write_whole_file(file, "new", refusing);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->text(), "replacing " + file.string() + ": the backup could not be kept");
    EXPECT_EQ(content_of(file), "old");
    EXPECT_EQ(names_in(folder.path()), std::set<std::string>{"state.json"});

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

// A write that fails part way over the dropped file it took (past a bound on file sizes,
// as on a full disk) gives that file back its bytes and its name, and leaves the file
// written as it was.
TEST(WholeFile, AFailedWriteOverADroppedFilePutsItBackByteForByte) {
    zov::testing::TempFolder folder;
    const fs::path file = folder / "state.json";
    const fs::path dropped = folder / "state.json.old";
    ASSERT_FALSE(korvel::write_whole_file(file, "current"));
    std::string old_content;
    for (int i = 0; i < 20000; ++i) old_content += "line " + std::to_string(i) + "\n";
    {
        std::ofstream(dropped, std::ios::binary) << old_content;
    }
    fs::permissions(dropped, fs::perms(0600));
    // The same lines with every one changed, and longer than the bound allows.
    std::string new_content;
    for (int i = 0; i < 40000; ++i) new_content += "LINE " + std::to_string(i) + "\n";
    korvel::WholeFileOptions options;
    options.recycled = dropped;
    std::optional<korvel::WholeFileFailure> failure;
    {
        const korvel::testing::FileSizeLimit limit(old_content.size() + 4096);
        failure = korvel::write_whole_file(file, new_content, options);
    }
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->step, "writing");
    EXPECT_EQ(content_of(file), "current");
    EXPECT_TRUE(content_of(dropped) == old_content) << "the dropped file lost its bytes";
    EXPECT_EQ(names_in(folder.path()), (std::set<std::string>{"state.json", "state.json.old"}));

    // A refusal right before the rename puts it back too.
    options.before_rename = [] { return std::optional<std::string>("no"); };
    ASSERT_TRUE(korvel::write_whole_file(file, new_content, options));
    EXPECT_EQ(content_of(file), "current");
    EXPECT_TRUE(content_of(dropped) == old_content) << "the dropped file lost its bytes";
    EXPECT_EQ(names_in(folder.path()), (std::set<std::string>{"state.json", "state.json.old"}));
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

// `text` cut into pieces of the sizes given in turn, as the store hands its file over.
std::vector<std::string_view> pieces_of(const std::string& text, const std::vector<std::size_t>& sizes) {
    std::vector<std::string_view> pieces;
    for (std::size_t at = 0, i = 0; at < text.size(); ++i) {
        const std::size_t size = std::min(sizes[i % sizes.size()], text.size() - at);
        pieces.emplace_back(text.data() + at, size);
        at += size;
    }
    return pieces;
}

// A file the writer drops lends its blocks to the new content, which is written over it
// only where it differs: each write leaves exactly the new content whatever the old one
// held (the same, a byte changed anywhere, longer, shorter, moved by a byte, none), and
// hands the system no more than the pages that changed, or the whole when it moved.
TEST(WholeFile, ContentWrittenOverADroppedFileIsExactlyTheNewAndCostsThePagesThatChanged) {
    std::string base;
    for (int i = 0; base.size() < 300000; ++i) base += "{\"id\": \"copy" + std::to_string(i) + "\", \"gain\": 1.5},\n";
    const auto changed_at = [&](std::size_t at) {
        std::string text = base;
        text[at] = text[at] == '#' ? '%' : '#';
        return text;
    };
    struct Case {
        const char* name;
        std::string old_content;
        std::string new_content;
        std::size_t at_most;  // bytes handed to the system; 0 for no bound
        std::size_t at_least;
    };
    const std::vector<Case> cases = {
        {"the same", base, base, 0, 0},
        {"the first byte changed", base, changed_at(0), 4096, 1},
        {"the last byte changed", base, changed_at(base.size() - 1), 4096, 1},
        {"a byte on each side of a page's end", base, changed_at(4095).replace(4096, 1, "!"), 8192, 4097},
        {"a byte past 64 KiB", base, changed_at(65536 + 17), 4096, 1},
        {"a byte added at the end", base, base + "}", 4096, 1},
        {"the end cut off", base, base.substr(0, base.size() - 5000), 0, 0},
        // Past the old end, bytes like those 64 KiB before it (which a read of the same
        // place in the stretch before brought in): written, never taken as there.
        {"grown past a short old end", base.substr(0, 70000), base.substr(0, 70000) + base.substr(4464, 8000), 12288,
         8000},
        {"a byte added at the start: everything moved", base, "[" + base, base.size() + 1, base.size() + 1},
        {"nothing before", "", base, base.size(), base.size()},
        {"nothing after", base, "", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zov::testing::TempFolder folder;
        const fs::path file = folder / "state.json";
        const fs::path dropped = folder / "state.json.old";
        {
            std::ofstream(dropped, std::ios::binary) << c.old_content;
        }
        fs::permissions(dropped, fs::perms(0600));
        // Read once and held in memory, so that the old bytes are at hand as after a save.
        EXPECT_EQ(content_of(dropped), c.old_content);
        const korvel::testing::ResidentFile at_hand(dropped);
        korvel::WholeFileOptions options;
        options.recycled = dropped;
        // Pieces across page ends, more than one system write takes at once.
        const auto pieces = pieces_of(c.new_content, {1, 7, 4000, 2, 300, 9000});
        const auto before = korvel::testing::bytes_written_by_this_thread();
        ASSERT_TRUE(before) << "no count of written bytes in /proc/thread-self/io";
        ASSERT_FALSE(korvel::write_whole_file(file, pieces, options));
        const std::uint64_t handed = *korvel::testing::bytes_written_by_this_thread() - *before;
        const std::string written = content_of(file);
        const auto differ = std::mismatch(written.begin(), written.end(), c.new_content.begin(), c.new_content.end());
        EXPECT_TRUE(written == c.new_content) << written.size() << " bytes written, " << c.new_content.size()
                                              << " meant, the first difference at byte "
                                              << (differ.first - written.begin());
        EXPECT_EQ(names_in(folder.path()), std::set<std::string>{"state.json"});
        EXPECT_LE(handed, c.at_most);
        EXPECT_GE(handed, c.at_least);
    }
}

}  // namespace whole_file_test
}  // namespace
