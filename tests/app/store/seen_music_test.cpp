// The music seen playing, kept in its file: what the file holds, when it is written,
// what happens to a file that does not read, and forgetting it.

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "app/runtime/virtual_executor.h"
#include "app/store/seen_music.h"
#include "app/store/seen_music_file.h"
#include "base/json.h"
#include "tests/app/daemon_fakes.h"
#include "tests/app/violations.h"

namespace korvel::app {
namespace {
namespace seen_music_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using std::chrono::system_clock;

NowPlayingFormat playing(const std::string& title, const std::string& trackKey, std::optional<std::string> artist = {}) {
    NowPlayingFormat now;
    now.title = title;
    now.artist = std::move(artist);
    now.playing = true;
    ContextIdentity id;
    id.track = trackKey;
    id.artist = "artist:1";
    now.identity = id;
    return now;
}

std::string read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

void write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

std::vector<std::string> asideCopies(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().rfind("seen-music.corrupt-", 0) == 0) names.push_back(entry.path().filename());
    return names;
}

// 2026-01-01T00:00:00Z: 25 years after the reference date, six of them leap years.
const system_clock::time_point kNewYear2026 = system_clock::from_time_t(1767225600);
constexpr double kNewYear2026SinceReference = (25.0 * 365 + 6) * 86400;

struct SeenMusicFiles : ::testing::Test {
    testing::Scratch scratch{"seen-music"};
    fs::path support = scratch.path / "support";
    fs::path file = support / "seen-music.json";
    VirtualExecutor main;

    // The history of `folder`, once its file has been read (off this thread).
    std::shared_ptr<SeenHistory> opened(const fs::path& folder) {
        auto history = SeenHistory::inFolder(main, folder);
        EXPECT_TRUE(main.runUntil([&] { return history->loaded(); }));
        return history;
    }
};

TEST_F(SeenMusicFiles, ABurstOfTracksIsWrittenOnceASecondLaterAsTheFileFormatSays) {
    auto history = opened(support);
    EXPECT_FALSE(history->canForget());
    history->saw(playing("One", "music:1", "Band"), kNewYear2026);
    main.advance(400ms);
    history->saw(playing("Two", "music:2"), kNewYear2026 + 1500ms);
    main.advance(500ms);
    EXPECT_FALSE(fs::exists(file)) << "written before the debounce ran out";
    main.advance(100ms);
    ASSERT_TRUE(main.runUntil([&] { return fs::exists(file); }));
    history.reset();  // waits for the write

    const korvel::json::Value saved = korvel::json::parse(read(file));
    ASSERT_TRUE(saved.is_array());
    ASSERT_EQ(saved.size(), 2u);
    EXPECT_EQ(saved[0]["title"], "Two");
    EXPECT_EQ(saved[0]["service"], "music");
    EXPECT_FALSE(saved[0].contains("artistName")) << "an absent field is left out";
    EXPECT_EQ(saved[1]["artistName"], "Band");
    EXPECT_DOUBLE_EQ(saved[1]["lastSeen"].get<double>(), kNewYear2026SinceReference);
    EXPECT_DOUBLE_EQ(saved[0]["lastSeen"].get<double>(), kNewYear2026SinceReference + 1.5);
    EXPECT_EQ(read(file).find('\n'), std::string::npos) << "compact";
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(support.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // A new start reads the same rows back, in the same order.
    auto again = opened(support);
    ASSERT_EQ(again->rows.peek().size(), 2u);
    EXPECT_EQ(again->rows.peek()[1].title, "One");
    EXPECT_EQ(again->rows.peek()[1].artistName, "Band");
    EXPECT_EQ(again->rows.peek()[1].lastSeen, kNewYear2026);
    EXPECT_FALSE(again->problem.peek().has_value());
    EXPECT_TRUE(again->canForget());
}

// The file is read and its folder listed off the main thread, which is never made to wait
// for a slow disk: the history comes through the main thread's queue. What is seen before
// then is kept before the file's rows, and nothing is written over the file unread.
TEST_F(SeenMusicFiles, TheFileIsReadOffTheMainThreadAndTracksSeenMeanwhileGoFirst) {
    write(file, R"([{"service":"music","title":"Old","lastSeen":3},{"service":"music","title":"Older","lastSeen":2}])");
    auto history = SeenHistory::inFolder(main, support);
    // No job of the main thread has run yet: whatever the disk did, nothing has arrived.
    EXPECT_FALSE(history->loaded());
    EXPECT_TRUE(history->rows.peek().empty());
    history->saw(playing("Early", "music:1"), kNewYear2026);
    history->saw(playing("Earlier", "music:2"), kNewYear2026 - 1s);
    history->flush();
    EXPECT_EQ(korvel::json::parse(read(file)).size(), 2u) << "written before the file was read";

    ASSERT_TRUE(main.runUntil([&] { return history->loaded(); }));
    std::vector<std::string> titles;
    for (const SeenTrack& row : history->rows.peek()) titles.push_back(row.title);
    EXPECT_EQ(titles, (std::vector<std::string>{"Earlier", "Early", "Old", "Older"}));
    EXPECT_TRUE(history->onDisk.peek());
    main.advance(1s);
    history.reset();
    const korvel::json::Value saved = korvel::json::parse(read(file));
    ASSERT_EQ(saved.size(), 4u);
    EXPECT_EQ(saved[3]["title"], "Older");
}

TEST_F(SeenMusicFiles, AFileThatDoesNotReadIsSetAsideAndANewHistoryStarts) {
    const std::string row = R"({"service":"music","title":"T","lastSeen":1.5})";
    struct Case {
        const char* what;
        std::string text;
    };
    const Case cases[] = {
        {"an object", "{" + row.substr(1)},
        {"a row without a title", R"([{"service":"music","lastSeen":1}])"},
        {"a lastSeen that is text", R"([{"service":"music","title":"T","lastSeen":"yesterday"}])"},
        {"a mistyped optional key", R"([{"service":"music","title":"T","lastSeen":1,"compilation":"no"}])"},
        {"not JSON", "[" + row},
        {"longer than the limit", "[" + row + std::string(SeenMusicFile::byteLimit, ' ') + "]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(support);
        write(file, c.text);
        auto history = opened(support);
        EXPECT_TRUE(history->rows.peek().empty());
        EXPECT_EQ(history->problem.peek(), SeenProblem::setAside);
        EXPECT_FALSE(fs::exists(file));
        const auto aside = asideCopies(support);
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_EQ(read(support / aside[0]), c.text) << "the damaged file is kept as it was";
        EXPECT_TRUE(history->canForget());
        // New rows are saved beside the copy.
        history->saw(playing("New", "music:9"), kNewYear2026);
        history->flush();
        history.reset();
        EXPECT_EQ(korvel::json::parse(read(file)).size(), 1u);
    }
    // Extra keys, keys in any order and more than 5000 rows out of time order load unchanged.
    fs::remove_all(support);
    std::string many = "[";
    for (int i = 0; i < 5002; ++i)
        many += std::string(i ? "," : "") + R"({"lastSeen":)" + std::to_string(i % 7) + R"(,"title":"T)" +
                std::to_string(i) + R"(","service":"s","mood":"calm"})";
    write(file, many + "]");
    auto history = opened(support);
    EXPECT_FALSE(history->problem.peek().has_value());
    ASSERT_EQ(history->rows.peek().size(), 5002u);
    EXPECT_EQ(history->rows.peek()[5001].title, "T5001");
}

TEST_F(SeenMusicFiles, ForgettingDeletesTheFileAndItsSetAsideCopiesAndLaterRowsAreSavedAgain) {
    write(support / SeenMusicFile::asideName(kNewYear2026), "{}");
    write(file, R"([{"service":"music","title":"Old","lastSeen":3}])");
    write(support / "keep-me.json", "{}");
    // What a write cut short by a crash leaves: the history's rows in the temporary sibling.
    write(support / "seen-music.json.tmp", R"([{"service":"music","title":"Half","lastSeen":4}])");
    auto history = opened(support);
    ASSERT_EQ(history->rows.peek().size(), 1u);
    EXPECT_TRUE(history->onDisk.peek());
    EXPECT_EQ(SeenMusicFile::asideName(kNewYear2026), "seen-music.corrupt-2026-01-01T00-00-00Z.json");

    std::optional<bool> forgot;
    history->forget([&](bool gone) { forgot = gone; });
    ASSERT_TRUE(main.runUntil([&] { return forgot.has_value(); }));
    EXPECT_TRUE(*forgot);
    EXPECT_TRUE(history->rows.peek().empty());
    EXPECT_FALSE(history->onDisk.peek());
    EXPECT_FALSE(history->canForget());
    EXPECT_FALSE(fs::exists(file));
    EXPECT_TRUE(asideCopies(support).empty());
    EXPECT_FALSE(fs::exists(support / "seen-music.json.tmp")) << "a crash's leftover holds history too";
    EXPECT_TRUE(fs::exists(support / "keep-me.json")) << "only the history's files go";

    history->saw(playing("After", "music:5"), kNewYear2026);
    main.advance(1s);
    history.reset();
    EXPECT_EQ(korvel::json::parse(read(file))[0]["title"], "After");

    // With no files at all a forget succeeds too; a history in memory only always does.
    fs::remove_all(support);
    auto empty = opened(support);
    forgot.reset();
    empty->forget([&](bool gone) { forgot = gone; });
    ASSERT_TRUE(main.runUntil([&] { return forgot.has_value(); }));
    EXPECT_TRUE(*forgot);
    SeenHistory memory;
    memory.saw(playing("M", "music:6"), kNewYear2026);
    forgot.reset();
    memory.forget([&](bool gone) { forgot = gone; });
    EXPECT_EQ(forgot, true);
    EXPECT_TRUE(memory.rows.peek().empty());
}

// A non-empty folder in the way: neither a rename onto it nor its removal succeeds,
// whoever runs the test.
void blockWith(const fs::path& folder) { write(folder / "inside", "x"); }

TEST_F(SeenMusicFiles, AFileThatCanNeitherBeReadNorMovedAsideIsLeftAloneAndNothingIsWritten) {
    write(file, "not json");
    for (auto at = system_clock::now() - 1s; at < system_clock::now() + 20s; at += 1s)
        blockWith(support / SeenMusicFile::asideName(at));
    auto history = opened(support);
    EXPECT_EQ(history->problem.peek(), SeenProblem::unreadable);
    history->saw(playing("Shown", "music:8"), kNewYear2026);
    EXPECT_EQ(history->rows.peek().size(), 1u) << "rows are still recorded and shown";
    main.advance(2s);
    history->flush();
    EXPECT_EQ(read(file), "not json") << "the file is never overwritten";
    history.reset();
    EXPECT_EQ(read(file), "not json");
}

TEST_F(SeenMusicFiles, AForgetThatLeavesAFileBehindKeepsTheRowsAndSavesThoseSeenMeanwhile) {
    write(file, R"([{"service":"music","title":"Old","lastSeen":3}])");
    blockWith(support / "seen-music.corrupt-stuck.json");
    auto history = opened(support);
    std::optional<bool> forgot;
    history->forget([&](bool gone) { forgot = gone; });
    history->saw(playing("During", "music:3"), kNewYear2026);
    history->flush();  // nothing is written while the forget runs
    ASSERT_TRUE(main.runUntil([&] { return forgot.has_value(); }));
    EXPECT_FALSE(*forgot);
    EXPECT_EQ(history->problem.peek(), SeenProblem::forgetFailed);
    ASSERT_EQ(history->rows.peek().size(), 2u);
    history.reset();
    const korvel::json::Value saved = korvel::json::parse(read(file));
    ASSERT_EQ(saved.size(), 2u);
    EXPECT_EQ(saved[0]["title"], "During");
}

TEST_F(SeenMusicFiles, UnderTestsAFolderOutsideTheTestsOwnIsNeverTouched) {
    testing::CollectedViolations violations;
    const fs::path elsewhere = fs::temp_directory_path() / "not-a-test-folder";
    auto history = opened(elsewhere);
    history->saw(playing("X", "music:7"), kNewYear2026);
    main.advance(2s);
    history.reset();
    EXPECT_FALSE(fs::exists(elsewhere / "seen-music.json"));
    ASSERT_EQ(violations.seen.size(), 1u);
    EXPECT_NE(violations.seen[0].find("music history file"), std::string::npos);
}

}  // namespace seen_music_test
}  // namespace
}  // namespace korvel::app
