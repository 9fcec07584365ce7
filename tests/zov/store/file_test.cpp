// Loading, saving and recovering "zov.json" in a real temporary data folder.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <ctime>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/file_size_limit.h"
#include "tests/support/fixture.h"
#include "tests/support/temp_folder.h"
#include "tests/support/whole_file_steps.h"
#include "tests/zov/store/builtin_copies.h"
#include "tests/zov/store/tree_encoding.h"
#include "zov/store/journal.h"
#include "zov/store/store.h"

namespace zov {
namespace {
namespace file_test {

using testing::fixture;
using testing::read_bytes;
using testing::TempFolder;
using testing::write_bytes;
namespace fs = std::filesystem;
namespace json = korvel::json;

// Set in a test: the steps a whole-file write of this process takes are recorded here,
// and the write stops dead (as a crash would stop it) at the step named by STOP_AT.
std::vector<std::string>* SEEN_STEPS = nullptr;
// The thread whose steps are recorded: the case's own. A fold an earlier case left
// waiting writes whole on a thread of its own, and may do so while this case records.
std::atomic<std::thread::id> SEEN_ON;
const char* STOP_AT = nullptr;
// Set in a test: the step named by FAIL_AT fails with the error FAIL_WITH, as the system
// would fail it.
const char* FAIL_AT = nullptr;
int FAIL_WITH = 0;

const std::string kRefusal =
    "korvel couldn't read its settings (from a newer korvel?), so it runs on defaults and saves no changes until it "
    "can: ";

mode_t mode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0);
    return st.st_mode;
}

// The fixtures these tests compare against come from the repository; one that is not
// there fails its test by name rather than comparing with nothing.
TEST(StoreFile, AMissingFixtureFailsNamingTheFile) {
    try {
        fixture("zov/no-such-store.json");
        ADD_FAILURE() << "a missing fixture read as text";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("tests/fixtures/zov/no-such-store.json is missing"), std::string::npos)
            << e.what();
    }
}

TEST(StoreFile, FreshStoreIsWrittenOnlyByTheFirstSaveExactlyAsDescribed) {
    TempFolder dir;
    fs::path file = dir / "zov.json";
    StoreLoad load = Store::load_or_defaults(file);
    EXPECT_FALSE(load.recovered);
    EXPECT_FALSE(load.refused);
    EXPECT_FALSE(fs::exists(file)) << "loading writes nothing";

    ASSERT_EQ(load.store.save(file), std::nullopt);
    EXPECT_EQ(read_bytes(file), fixture("zov/fresh-store.json"));
    EXPECT_FALSE(fs::exists(dir / "zov.json.bak")) << "nothing to back up before the first save";
    EXPECT_FALSE(fs::exists(dir / "zov.json.tmp"));
    EXPECT_EQ(mode_of(file) & 0777, 0600u) << "the phones' records stay private to the user";

    // The next save keeps the file it replaces as the backup, as a link to its inode.
    struct stat before {};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);
    Store changed = load.store;
    changed.enabled = false;
    ASSERT_EQ(changed.save(file), std::nullopt);
    EXPECT_EQ(read_bytes(dir / "zov.json.bak"), fixture("zov/fresh-store.json"));
    struct stat backup {};
    ASSERT_EQ(::stat((dir / "zov.json.bak").c_str(), &backup), 0);
    EXPECT_EQ(backup.st_ino, before.st_ino);
    EXPECT_NE(read_bytes(file).find("\"enabled\": false"), std::string::npos);
}

TEST(StoreFile, EveryMemberReadsAndIsWrittenBackUnchanged) {
    TempFolder dir;
    fs::path file = dir / "zov.json";
    write_bytes(file, fixture("zov/full-store.json"));
    StoreLoad load = Store::load_or_defaults(file);
    ASSERT_FALSE(load.refused) << *load.refused;
    EXPECT_EQ(load.store.selected, "mine");
    EXPECT_EQ(load.store.advanced, (Advanced{true, false, VolumeMode::Software}));
    EXPECT_EQ(load.store.software_volume.at("BuiltInSpeakerDevice"), (Level{-3.5, false}));
    EXPECT_EQ(load.store.apps.at("com.example.player"), (apps::Saved{"Player", -6.0, true}));
    EXPECT_EQ(load.store.builtins.size(), 35u);
    // Its automatic preamp is off, so the stored global stays as it was.
    EXPECT_EQ(load.store.get("mine")->preset.global, -2.5);

    fs::path copy = dir / "copy.json";
    ASSERT_EQ(load.store.save(copy), std::nullopt);
    EXPECT_EQ(read_bytes(copy), fixture("zov/full-store.json"));
}

TEST(StoreFile, NoFileButABackupStartsFreshAndTheFirstSaveDropsTheBackup) {
    TempFolder dir;
    fs::path file = dir / "zov.json";
    write_bytes(dir / "zov.json.bak", fixture("zov/full-store.json"));
    StoreLoad load = Store::load_or_defaults(file);
    EXPECT_EQ(load.store.selected, "flat");
    EXPECT_FALSE(load.recovered);
    ASSERT_EQ(load.store.save(file), std::nullopt);
    EXPECT_FALSE(fs::exists(dir / "zov.json.bak"));
}

TEST(StoreFile, TornFileWithAGoodBackupIsSetAsideAndTheBackupPutBack) {
    TempFolder dir;
    fs::path file = dir / "zov.json";
    const std::string good = fixture("zov/full-store.json");
    // Cut in the middle of a string, as a crash in an unsafe writer would leave it.
    const std::string torn = good.substr(0, good.find("Mine") + 2);
    write_bytes(file, torn);
    write_bytes(dir / "zov.json.bak", good);

    std::time_t before = std::time(nullptr);
    StoreLoad load = Store::load_or_defaults(file);
    std::time_t after = std::time(nullptr);

    EXPECT_FALSE(load.refused);
    EXPECT_EQ(load.store.selected, "mine");
    ASSERT_TRUE(load.recovered);
    EXPECT_EQ(load.recovered->error.rfind(file.string() + ": parse error at line ", 0), 0u) << load.recovered->error;
    bool dated = false;
    for (std::time_t s = before; s <= after; ++s)
        dated = dated || load.recovered->kept == (dir / ("zov.json.rejected-" + std::to_string(s))).string();
    EXPECT_TRUE(dated) << load.recovered->kept;
    EXPECT_EQ(read_bytes(load.recovered->kept), torn);
    EXPECT_EQ(read_bytes(file), good);
    EXPECT_EQ(read_bytes(dir / "zov.json.bak"), good);

    json::Value state = recovered_to_json(*load.recovered);
    EXPECT_EQ(json::write(state), json::write(json::Value{{"error", load.recovered->error}, {"kept", load.recovered->kept}}));
}

TEST(StoreFile, AnEmptyFileCountsAsTornAndTheBackupIsTried) {
    TempFolder dir;
    fs::path file = dir / "zov.json";
    write_bytes(file, "");
    write_bytes(dir / "zov.json.bak", fixture("zov/fresh-store.json"));
    StoreLoad load = Store::load_or_defaults(file);
    ASSERT_TRUE(load.recovered);
    EXPECT_FALSE(load.refused);
    EXPECT_EQ(read_bytes(load.recovered->kept), "");
    EXPECT_EQ(read_bytes(file), fixture("zov/fresh-store.json"));
}

TEST(StoreFile, ASecondTornFileInTheSameSecondGetsTheNumberedName) {
    TempFolder dir;
    fs::path file = dir / "zov.json";
    const std::string good = fixture("zov/full-store.json");
    // Another file already holds the dated name of every second this test may run in.
    std::time_t first = std::time(nullptr);
    for (std::time_t s = first; s <= first + 30; ++s)
        write_bytes(dir / ("zov.json.rejected-" + std::to_string(s)), "earlier");
    write_bytes(file, "{\"enabled\": tr");
    write_bytes(dir / "zov.json.bak", good);

    StoreLoad load = Store::load_or_defaults(file);
    ASSERT_TRUE(load.recovered);
    const std::string& kept = load.recovered->kept;
    ASSERT_GE(kept.size(), 2u);
    EXPECT_EQ(kept.substr(kept.size() - 2), "-1") << kept;
    EXPECT_EQ(read_bytes(kept), "{\"enabled\": tr");
}

TEST(StoreFile, SettingAsideThatFailsRefusesTheFileAndKeepsItUntouched) {
    TempFolder dir;
    fs::path file = dir / "zov.json";
    std::time_t first = std::time(nullptr);
    for (std::time_t s = first; s <= first + 5; ++s) {
        write_bytes(dir / ("zov.json.rejected-" + std::to_string(s)), "x");
        for (int n = 1; n <= 99; ++n)
            write_bytes(dir / ("zov.json.rejected-" + std::to_string(s) + "-" + std::to_string(n)), "x");
    }
    write_bytes(file, "[");
    write_bytes(dir / "zov.json.bak", fixture("zov/full-store.json"));

    StoreLoad load = Store::load_or_defaults(file);
    EXPECT_FALSE(load.recovered);
    ASSERT_TRUE(load.refused);
    EXPECT_EQ(load.refused->rfind(kRefusal + file.string() + ": parse error", 0), 0u) << *load.refused;
    EXPECT_NE(load.refused->find("; keeping it, rejected: too many rejected files this second"), std::string::npos);
    EXPECT_EQ(load.store.selected, "flat");
    ASSERT_EQ(load.store.save(file), std::nullopt);
    EXPECT_EQ(read_bytes(file), "[");
}

TEST(StoreFile, FilesThatDoNotReadAreNeverWrittenOver) {
    const std::string good = fixture("zov/full-store.json");
    auto with = [&](const std::string& from, const std::string& to) {
        std::string text = good;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    struct Case {
        const char* what;
        std::string bytes;
        std::string reason;  // the message after "<path>: "
    };
    const Case cases[] = {
        {"damaged, no backup", "{\"enabled\": true,", "parse error at line 1, column 18"},
        {"empty, no backup", "", "parse error at line 1, column 1"},
        {"null", "null", "invalid type: null, expected struct Store"},
        {"short array", "[true, \"flat\"]", "invalid length 2, expected struct Store with 9 elements"},
        {"missing presets", "{\"enabled\": true, \"selected\": \"flat\"}", "missing field `presets`"},
        {"enabled a string", with("\"enabled\": false", "\"enabled\": \"yes\""),
         "invalid type: string, expected a boolean for `enabled`"},
        {"unknown selection", with("\"selected\": \"mine\"", "\"selected\": \"nope\""),
         "selected preset \"nope\" does not exist"},
        {"reserved id", with("\"id\": \"mine\"", "\"id\": \"graphic-rock\"").replace(good.find("\"selected\": \"mine\""), 18, "\"selected\": \"flat\""),
         "selected preset \"flat\" does not exist"},
        {"failing check", with("\"global\": -2.5", "\"global\": 30"), "preset \"mine\": invalid preset: Global(30.0)"},
        {"unknown advanced member", with("\"volume\": \"software\"", "\"volume\": \"software\", \"x\": 1"),
         "unknown field `x`, expected one of `matched`, `level_match`, `volume`"},
        {"repeated member", with("\"enabled\": false", "\"enabled\": false, \"enabled\": true"),
         "duplicate field `enabled`"},
        {"too deep", std::string(200, '[') + std::string(200, ']'), "recursion limit exceeded: nested deeper than 130 levels"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder dir;
        fs::path file = dir / "zov.json";
        write_bytes(file, c.bytes);
        StoreLoad load = Store::load_or_defaults(file);
        EXPECT_FALSE(load.recovered);
        ASSERT_TRUE(load.refused);
        EXPECT_EQ(load.refused->rfind(kRefusal + file.string() + ": " + c.reason, 0), 0u) << *load.refused;
        EXPECT_EQ(load.store.selected, "flat");
        Store changed = load.store;
        changed.enabled = false;
        ASSERT_EQ(changed.save(file), std::nullopt) << "a refused file's saves succeed without writing";
        EXPECT_EQ(read_bytes(file), c.bytes);
        EXPECT_FALSE(fs::exists(dir / "zov.json.bak"));
        EXPECT_FALSE(fs::exists(dir / "zov.json.tmp"));
    }
}

TEST(StoreFile, AReservedIdIsRefusedByName) {
    TempFolder dir;
    fs::path file = dir / "zov.json";
    write_bytes(file, R"({"enabled": true, "selected": "flat", "presets": [
        {"id": "graphic-rock", "name": "R", "global": 0, "bands": []}]})");
    StoreRead read = Store::read(file);
    EXPECT_EQ(read.outcome, StoreRead::Outcome::Refused);
    EXPECT_EQ(read.message, file.string() + ": selected preset \"flat\" does not exist");

    write_bytes(file, R"({"enabled": true, "selected": "graphic-flat", "presets": [
        {"id": "graphic-rock", "name": "R", "global": 0, "bands": []}]})");
    read = Store::read(file);
    EXPECT_EQ(read.message, file.string() + ": preset id \"graphic-rock\" is reserved for a built-in");
}

TEST(StoreFile, AParsedButUnreadableFileIsRefusedEvenWithAGoodBackup) {
    TempFolder dir;
    fs::path file = dir / "zov.json";
    write_bytes(file, R"({"enabled": "yes", "selected": "flat", "presets": []})");
    write_bytes(dir / "zov.json.bak", fixture("zov/full-store.json"));
    StoreLoad load = Store::load_or_defaults(file);
    EXPECT_TRUE(load.refused);
    EXPECT_FALSE(load.recovered);
    EXPECT_EQ(load.store.selected, "flat");
}

TEST(StoreFile, OversizedSpecialAndUnreadablePathsAreRefusedWithoutHanging) {
    {
        TempFolder dir;
        fs::path file = dir / "zov.json";
        write_bytes(file, "{}");
        fs::resize_file(file, kMaxStoreFileBytes + 1);  // sparse: costs no disk
        StoreRead read = Store::read(file);
        EXPECT_EQ(read.outcome, StoreRead::Outcome::Refused);
        EXPECT_EQ(read.message, file.string() + ": the file is over 64 MiB");
    }
    {
        TempFolder dir;
        fs::path file = dir / "zov.json";
        ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
        StoreRead read = Store::read(file);
        EXPECT_EQ(read.outcome, StoreRead::Outcome::Refused);
        EXPECT_EQ(read.message, file.string() + ": not a regular file");
    }
    {
        TempFolder dir;
        fs::path file = dir / "zov.json";
        fs::create_directory(file);
        StoreRead read = Store::read(file);
        EXPECT_EQ(read.outcome, StoreRead::Outcome::Refused);
        EXPECT_EQ(read.message, file.string() + ": Is a directory");
    }
}

TEST(StoreFile, AStaleTemporaryLinkIsReplacedNotFollowed) {
    TempFolder dir;
    fs::path file = dir / "zov.json";
    fs::path victim = dir / "victim";
    write_bytes(victim, "precious");
    fs::create_symlink(victim, dir / "zov.json.tmp");
    ASSERT_EQ(Store::fresh().save(file), std::nullopt);
    EXPECT_EQ(read_bytes(victim), "precious");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
    EXPECT_EQ(read_bytes(file), fixture("zov/fresh-store.json"));
}

std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
    return names;
}

// Folders where a save's temporary files or its backup go cannot be removed by it: the
// save goes around them (a temporary name of its own, or no backup) and leaves them as
// they are; a folder where the file itself goes is named, with what to do, and nothing
// changes.
TEST(StoreFile, WhatStandsInASavesWayIsSavedAroundOrNamed) {
    struct Case {
        std::vector<const char*> folders;
        bool saved;
        bool backup;  // the backup holds the text replaced
    };
    const Case cases[] = {
        {{"zov.json.tmp"}, true, true},
        {{"zov.json.bak.tmp"}, true, true},
        {{"zov.json.bak"}, true, false},
        {{"zov.json.tmp", "zov.json.bak.tmp", "zov.json.bak"}, true, false},
        {{"zov.json"}, false, false},
    };
    for (const Case& c : cases) {
        std::string names;
        for (const char* name : c.folders) names += std::string(name) + " ";
        SCOPED_TRACE(names);
        TempFolder dir;
        const fs::path file = dir / "zov.json";
        Store before = Store::fresh();
        bool old_file = true;
        for (const char* name : c.folders) old_file = old_file && std::string(name) != "zov.json";
        if (old_file) {
            ASSERT_EQ(before.save(file), std::nullopt);
            ASSERT_EQ(before.save(file), std::nullopt);  // and a backup
        }
        const std::string old_text = old_file ? read_bytes(file) : "";
        for (const char* name : c.folders) {
            fs::remove(dir / name);
            fs::create_directory(dir / name);
            write_bytes(dir / name / "inside", "kept");
        }
        Store next = before;
        next.enabled = false;
        const auto error = next.save(file);
        for (const char* name : c.folders) EXPECT_EQ(read_bytes(dir / name / "inside"), "kept") << name;
        std::set<std::string> expected{"zov.json", "zov.json.bak"};
        for (const char* name : c.folders) expected.insert(name);
        if (!c.saved) {
            ASSERT_TRUE(error);
            EXPECT_EQ(*error, file.string() + " is a folder, where korvel keeps its settings file: move it out of the way");
            EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"zov.json"});
            continue;
        }
        ASSERT_EQ(error, std::nullopt);
        EXPECT_EQ(read_bytes(file), testing::tree_encoding(next));
        EXPECT_EQ(Store::load_or_defaults(file).store.enabled, false);
        if (c.backup) {
            EXPECT_EQ(read_bytes(dir / "zov.json.bak"), old_text);
        }
        EXPECT_EQ(names_in(dir.path()), expected) << "a temporary file was left behind";
    }
}

// A link in the file's place: the save puts a file of its own there and keeps the link
// as the backup; what the link leads to is never written.
TEST(StoreFile, ALinkInTheFilesPlaceBecomesTheBackupAndItsTargetIsLeftAlone) {
    TempFolder dir;
    const fs::path file = dir / "zov.json";
    const fs::path elsewhere = dir / "elsewhere.json";
    ASSERT_EQ(Store::fresh().save(elsewhere), std::nullopt);
    const std::string old_text = read_bytes(elsewhere);
    fs::create_symlink(elsewhere, file);
    StoreLoad load = Store::load_or_defaults(file);
    ASSERT_FALSE(load.refused);
    load.store.enabled = false;
    ASSERT_EQ(load.store.save(file), std::nullopt);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
    EXPECT_EQ(read_bytes(file), testing::tree_encoding(load.store));
    EXPECT_EQ(read_bytes(elsewhere), old_text);
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir / "zov.json.bak")));
    EXPECT_EQ(read_bytes(dir / "zov.json.bak"), old_text);
}

// The two steps the system cannot be made to fail in a test, failed as it would fail
// them. A failed rename leaves the file as it was and the backup holding that file (the
// backup is made before, from the file replaced, never from the text being written); a
// failed flush of the folder after the rename leaves the new file in place, and the save
// stands.
TEST(StoreFile, AFailedRenameKeepsTheOldFileAndAFailedFolderFlushKeepsTheSave) {
    struct Case {
        const char* step;
        bool saved;
    };
    for (const Case& c : {Case{"renaming", false}, Case{"flushing the folder of", true}}) {
        SCOPED_TRACE(c.step);
        TempFolder dir;
        const fs::path file = dir / "zov.json";
        const fs::path backup = dir / "zov.json.bak";
        Store two_back = Store::fresh();
        Store before = two_back;
        before.presets = testing::builtin_copies(3);
        Store next = before;
        next.enabled = false;
        ASSERT_EQ(two_back.save(file), std::nullopt);
        ASSERT_EQ(before.save(file), std::nullopt);
        const std::string old_text = read_bytes(file);
        ASSERT_NE(read_bytes(backup), old_text);

        FAIL_AT = c.step;
        FAIL_WITH = EIO;
        const auto error = next.save(file);
        FAIL_AT = nullptr;
        EXPECT_EQ(read_bytes(backup), old_text) << "the backup is not the file replaced";
        EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"zov.json", "zov.json.bak"}));
        if (c.saved) {
            EXPECT_EQ(error, std::nullopt);
            EXPECT_EQ(read_bytes(file), testing::tree_encoding(next));
            continue;
        }
        ASSERT_TRUE(error);
        EXPECT_EQ(*error, "Input/output error");
        EXPECT_EQ(read_bytes(file), old_text);
        // The next save keeps the file it replaces; the text of the failed one is nowhere.
        ASSERT_EQ(next.save(file), std::nullopt);
        EXPECT_EQ(read_bytes(file), testing::tree_encoding(next));
        EXPECT_EQ(read_bytes(backup), old_text);
    }
}

// A plugin's settings as deep as anything accepted read back at the next start; a file
// deeper than a start reads is never written.
TEST(StoreFile, SettingsAsDeepAsAcceptedReadBackAndDeeperOnesAreNotWritten) {
    TempFolder dir;
    fs::path file = dir / "zov.json";
    auto nested = [](std::size_t levels) {
        return json::parse(std::string(levels, '[') + std::string(levels, ']'), json::ReadLimits{levels});
    };
    Store deep = Store::fresh();
    deep.plugins.edit()["tone"] = nested(json::kMaxDepth);
    ASSERT_EQ(deep.save(file), std::nullopt);
    StoreRead read = Store::read(file);
    ASSERT_EQ(read.outcome, StoreRead::Outcome::Read) << read.message;
    EXPECT_EQ(read.store->plugins.edit()["tone"], nested(json::kMaxDepth));

    const std::string before = read_bytes(file);
    Store deeper = Store::fresh();
    deeper.plugins.edit()["tone"] = nested(json::kMaxDepth + 1);
    EXPECT_EQ(deeper.save(file), std::optional<std::string>(kStoreTooDeepText));
    EXPECT_EQ(read_bytes(file), before);
    EXPECT_FALSE(fs::exists(dir / "zov.json.tmp"));
}

TEST(StoreFile, AfterAFailedPutBackTheDamagedFileNeverBecomesTheBackup) {
    TempFolder dir;
    fs::path file = dir / "zov.json";
    const std::string good = fixture("zov/full-store.json");
    write_bytes(file, "{\"enabled\"");
    write_bytes(dir / "zov.json.bak", good);
    fs::create_directory(dir / "zov.json.tmp");  // putting the backup back fails

    StoreLoad load = Store::load_or_defaults(file);
    ASSERT_TRUE(load.recovered);
    EXPECT_EQ(load.store.selected, "mine");
    EXPECT_EQ(read_bytes(file), "{\"enabled\"") << "still damaged";

    fs::remove(dir / "zov.json.tmp");
    Store first = load.store;
    first.enabled = true;
    ASSERT_EQ(first.save(file), std::nullopt);
    EXPECT_EQ(read_bytes(dir / "zov.json.bak"), good) << "the backup survives the damaged file";
    const std::string first_text = read_bytes(file);
    EXPECT_EQ(first_text, first.encode());

    Store second = first;
    second.enabled = false;
    ASSERT_EQ(second.save(file), std::nullopt);
    EXPECT_EQ(read_bytes(dir / "zov.json.bak"), first_text) << "later saves rotate the backup again";
}

TEST(StoreFile, ACopyPublishesItsPhonesIntoTheSharedIndexOnlyWhenSaved) {
    TempFolder dir;
    fs::path file = dir / "zov.json";
    Store store = Store::fresh();
    Store copy = store;
    EXPECT_TRUE(copy.members.shares_with(store.members));
    copy.remote = json::parse(R"({"enabled": true, "phones": [{"id": "0123456789abcdef"}]})");
    EXPECT_TRUE(store.members.phones().empty()) << "nothing is published before the save";
    ASSERT_EQ(copy.save(file), std::nullopt);
    EXPECT_EQ(store.members.phones().size(), 1u);
    EXPECT_FALSE(Store::fresh().members.shares_with(store.members));
}

TEST(StoreFile, ASaveOfARefusedPathStillPublishesThePhones) {
    TempFolder dir;
    fs::path file = dir / "zov.json";
    write_bytes(file, "null");
    StoreLoad load = Store::load_or_defaults(file);
    ASSERT_TRUE(load.refused);
    load.store.remote = json::parse(R"({"phones": [{"id": "a"}, {"id": "b"}]})");
    ASSERT_EQ(load.store.save(file), std::nullopt);
    EXPECT_EQ(load.store.members.phones().size(), 2u);
    EXPECT_EQ(read_bytes(file), "null");
}

// A write stopped at each of its steps, as a crash or a power cut there would stop it:
// "zov.json" is whole, the old text or the new, "zov.json.bak" is whole, the old backup
// or the text replaced, the store loads from the file with nothing to recover, and the
// next save goes through and leaves nothing of the stopped one behind.
TEST(StoreFile, ASaveStoppedAtAnyStepLeavesTheFileAndTheBackupWhole) {
    Store two_back = Store::fresh();
    Store before = two_back;
    // Under the size that takes a journal: each save is written whole (a fold is too).
    before.presets = testing::builtin_copies(100);
    ASSERT_LT(before.encode().size(), journal::kFromBytes);
    before.selected = "copy1";
    Store next = before;
    next.enabled = false;
    next.selected = "copy2";
    // The steps a save takes, in order.
    std::vector<std::string> steps;
    {
        TempFolder dir;
        ASSERT_EQ(before.save(dir / "zov.json"), std::nullopt);
        SEEN_ON = std::this_thread::get_id();
        SEEN_STEPS = &steps;
        const auto saved = next.save(dir / "zov.json");
        SEEN_STEPS = nullptr;
        ASSERT_EQ(saved, std::nullopt);
    }
    ASSERT_EQ(steps, (std::vector<std::string>{"creating", "writing", "flushing", "closing", "linking the backup",
                                               "keeping the backup", "renaming", "flushing the folder of"}));
    for (const std::string& step : steps) {
        SCOPED_TRACE("stopped at " + step);
        TempFolder dir;
        const fs::path file = dir / "zov.json";
        const fs::path backup = dir / "zov.json.bak";
        ASSERT_EQ(two_back.save(file), std::nullopt);
        ASSERT_EQ(before.save(file), std::nullopt);
        const std::string backup_text = read_bytes(backup);
        const std::string old_text = read_bytes(file);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            STOP_AT = step.c_str();
            (void)next.save(file);
            ::_exit(3);  // not stopped
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the save was not stopped there";

        const std::string now = read_bytes(file);
        const std::string new_text = testing::tree_encoding(next);
        EXPECT_TRUE(now == old_text || now == new_text) << now.size() << " bytes";
        const std::string kept = read_bytes(backup);
        EXPECT_TRUE(kept == backup_text || kept == old_text) << kept.size() << " bytes in the backup";
        EXPECT_EQ(Store::read(backup).outcome, StoreRead::Outcome::Read);
        StoreLoad load = Store::load_or_defaults(file);
        EXPECT_FALSE(load.recovered);
        EXPECT_FALSE(load.refused);
        EXPECT_EQ(load.store.selected, now == old_text ? "copy1" : "copy2");

        ASSERT_EQ(next.save(file), std::nullopt);
        EXPECT_TRUE(read_bytes(file) == new_text);
        EXPECT_TRUE(read_bytes(backup) == now);
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir.path())) names.insert(entry.path().filename().string());
        EXPECT_EQ(names, (std::set<std::string>{"zov.json", "zov.json.bak"}));
    }
}

ino_t inode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return st.st_ino;
}

// Reads "zov.json" with its journal as a start does, once no fold replaced the file
// between the two reads: this process's fold thread may write the store whole and
// begin a new journal at any moment after a save, and the old file's bytes read
// beside the new journal are not a state the folder was ever in. The fold runs once
// per rest of the saves, so the loop reads at most twice.
StoreRead read_between_folds(const fs::path& file) {
    for (;;) {
        const ino_t before = inode_of(file);
        StoreRead read = Store::read(file);
        if (inode_of(file) == before) return read;
    }
}

// Saves that grow and shrink the file, and a preset changed in place after its text
// was kept: each save leaves exactly the store's text in "zov.json" (against the whole
// store written as one value) and exactly the text it replaced in the backup.
TEST(StoreFile, EachSaveLeavesItsWholeTextAndTheBackupTheTextItReplaced) {
    TempFolder dir;
    fs::path file = dir / "zov.json";
    struct Step {
        const char* name;
        std::function<void(Store&)> change;
    };
    const std::vector<Step> steps = {
        {"as many presets as are kept, more pieces than one system write takes",
         [](Store& s) {
             s.presets = testing::builtin_copies(kMaxUserPresets);
             s.selected = "copy1";
         }},
        {"a selection", [](Store& s) { s.selected = "copy2"; }},
        // Selections of ids of other lengths: the text before the presets changes length.
        {"a built-in selected", [](Store& s) { s.selected = "graphic-pop"; }},
        {"the same again", [](Store& s) { s.selected = "copy2"; }},
        {"the built-in again", [](Store& s) { s.selected = "graphic-pop"; }},
        {"a built-in of a longer id", [](Store& s) { s.selected = "graphic-normal"; }},
        {"one of a length between", [](Store& s) { s.selected = "graphic-flat"; }},
        {"the first again", [](Store& s) { s.selected = "graphic-pop"; }},
        {"a band of one preset changed in place",
         [](Store& s) {
             for (NamedPreset& p : s.presets.edit())
                 if (p.id == "copy500") p.preset.bands.at(0).gain += 1.5;
         }},
        {"most presets deleted: a much shorter file", [](Store& s) { s.presets.edit().resize(3); }},
        {"the equaliser off", [](Store& s) { s.enabled = false; }},
        {"presets added: a longer file", [](Store& s) { s.presets = testing::builtin_copies(300); }},
        {"a preset renamed in place",
         [](Store& s) {
             for (NamedPreset& p : s.presets.edit())
                 if (p.id == "copy2") p.name = "Renamed";
         }},
        {"one preset left", [](Store& s) { s.presets.edit().resize(3); }},
    };
    Store store = Store::fresh();
    ASSERT_EQ(store.save(file), std::nullopt);
    std::string before = read_bytes(file);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        Store next = store;
        step.change(next);
        ASSERT_EQ(next.save(file), std::nullopt);
        const std::string text = testing::tree_encoding(next);
        // A large store's save waits in the journal: what a start reads is the text
        // already, and the fold writes it whole.
        StoreRead journaled = read_between_folds(file);
        ASSERT_EQ(journaled.outcome, StoreRead::Outcome::Read) << journaled.message;
        EXPECT_TRUE(journaled.store->encode() == text) << "the file and its journal do not read as the store";
        journal::fold_now(file);
        const std::string written = read_bytes(file);
        ASSERT_TRUE(written == text) << "the file is not the store's text";
        EXPECT_TRUE(read_bytes(dir / "zov.json.bak") == before) << "the backup is not the text replaced";
        EXPECT_FALSE(fs::exists(dir / "zov.json.tmp"));
        EXPECT_EQ(mode_of(file) & 0777, 0600u);
        StoreRead read = Store::read(file);
        ASSERT_EQ(read.outcome, StoreRead::Outcome::Read) << read.message;
        store = std::move(next);
        before = written;
    }
}

// A store with 1,000 presets of the user's, "copy1" selected.
Store thousand_presets() {
    Store store = Store::fresh();
    store.presets = testing::builtin_copies(1000);
    store.selected = "copy1";
    return store;
}

// A store whose own text is exactly as large as a save writes is saved whole.
TEST(StoreFile, AStoreAsLargeAsASaveWritesIsSaved) {
    TempFolder dir;
    const fs::path file = dir / "zov.json";
    Store store = thousand_presets();
    ASSERT_EQ(store.save(file), std::nullopt);
    Store next = store;
    next.streaming = json::Value::object({{"x", ""}});
    const std::size_t without = next.encode().size();
    ASSERT_LT(without, kMaxStoreWriteBytes);
    next.streaming = json::Value::object({{"x", std::string(kMaxStoreWriteBytes - without, 'x')}});
    const std::string text = next.encode();
    ASSERT_EQ(text.size(), kMaxStoreWriteBytes);
    ASSERT_EQ(next.save(file), std::nullopt);
    journal::fold_now(file);
    EXPECT_TRUE(read_bytes(file) == text) << "the file is not the store's text";
    StoreRead read = Store::read(file);
    EXPECT_EQ(read.outcome, StoreRead::Outcome::Read) << read.message;
}

// A save that fails part way (on a disk that fills, here a bound on file sizes) leaves
// "zov.json" and its backup byte for byte as they were; the next save that fits goes
// through and keeps the file it replaced.
TEST(StoreFile, ASaveThatFailsPartWayLeavesTheFileAndTheBackupByteForByte) {
    TempFolder dir;
    const fs::path file = dir / "zov.json";
    const fs::path backup = dir / "zov.json.bak";
    Store store = thousand_presets();
    ASSERT_EQ(store.save(file), std::nullopt);
    store.selected = "copy2";
    ASSERT_EQ(store.save(file), std::nullopt);
    journal::fold_now(file);
    const std::string file_before = read_bytes(file);
    const std::string backup_before = read_bytes(backup);
    ASSERT_NE(file_before, backup_before);

    // The presets renamed: the text grows past the bound.
    Store next = store;
    for (NamedPreset& p : next.presets.edit()) p.name += " (renamed again)";
    ASSERT_GT(next.encode().size(), file_before.size() + 8192);
    std::optional<std::string> error;
    {
        // The disk fills within the change's line in the journal, as within the whole file.
        const korvel::testing::FileSizeLimit limit(fs::file_size(journal::path_of(file)) + 4096);
        error = next.save(file);
    }
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, "File too large");
    EXPECT_TRUE(read_bytes(file) == file_before) << "the file changed";
    EXPECT_TRUE(read_bytes(backup) == backup_before) << "the backup changed";
    EXPECT_FALSE(fs::exists(dir / "zov.json.tmp"));

    EXPECT_EQ(Store::read(file).store->encode(), store.encode()) << "the journal took the failed save";

    ASSERT_EQ(next.save(file), std::nullopt);
    journal::fold_now(file);
    EXPECT_TRUE(read_bytes(backup) == file_before);
    EXPECT_TRUE(read_bytes(file) == next.encode());
}

// Whatever stands in the backup's place (made by hand, or a second name of the file as
// an older save killed between its link and its rename left it) and a temporary file a
// killed save left are never written through: the save ends with the new text and, as
// the backup, the text it replaced; past a folder it cannot replace, it goes on without
// a backup.
TEST(StoreFile, WhateverStandsInTheBackupsPlaceIsNeverWrittenThrough) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& file, const fs::path& backup, const fs::path& victim)> make;
    };
    const std::vector<Case> cases = {
        {"a second name of the file itself",
         [](const fs::path& file, const fs::path& backup, const fs::path&) { fs::create_hard_link(file, backup); }},
        {"a second name of another file",
         [](const fs::path&, const fs::path& backup, const fs::path& victim) { fs::create_hard_link(victim, backup); }},
        {"a link to another file",
         [](const fs::path&, const fs::path& backup, const fs::path& victim) { fs::create_symlink(victim, backup); }},
        {"a file others may read",
         [](const fs::path&, const fs::path& backup, const fs::path&) {
             write_bytes(backup, std::string(4096, 'x'));
             fs::permissions(backup, fs::perms(0644));
         }},
        {"a folder",
         [](const fs::path&, const fs::path& backup, const fs::path&) { fs::create_directory(backup); }},
        {"a second name of the file at the backup's temporary name, as a killed save leaves it",
         [](const fs::path& file, const fs::path& backup, const fs::path&) {
             fs::path second = backup;
             second += ".tmp";
             fs::create_hard_link(file, second);
         }},
        {"gone, and a temporary file a save killed while writing left",
         [](const fs::path& file, const fs::path&, const fs::path&) {
             fs::path temporary = file;
             temporary += ".tmp";
             write_bytes(temporary, "{\n  \"enabled\": tr");
             fs::permissions(temporary, fs::perms(0600));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder dir;
        const fs::path file = dir / "zov.json";
        const fs::path backup = dir / "zov.json.bak";
        const fs::path victim = dir / "victim";
        write_bytes(victim, "precious");
        Store old_store = Store::fresh();
        old_store.presets = testing::builtin_copies(40);
        old_store.selected = "copy0";
        ASSERT_EQ(old_store.save(file), std::nullopt);
        const std::string old_text = read_bytes(file);
        c.make(file, backup, victim);

        Store next = old_store;
        next.selected = "copy1";
        const auto error = next.save(file);
        EXPECT_EQ(read_bytes(victim), "precious");
        if (fs::is_directory(fs::symlink_status(backup))) {
            // A folder in the backup's place cannot be removed: the save goes on without
            // a backup and leaves the folder as it is.
            ASSERT_EQ(error, std::nullopt);
            EXPECT_EQ(read_bytes(file), testing::tree_encoding(next));
        } else {
            ASSERT_EQ(error, std::nullopt);
            EXPECT_EQ(read_bytes(file), testing::tree_encoding(next));
            EXPECT_EQ(read_bytes(backup), old_text);
            EXPECT_EQ(mode_of(file) & 0777, 0600u);
        }
        EXPECT_FALSE(fs::exists(dir / "zov.json.tmp"));
        EXPECT_FALSE(fs::exists(dir / "zov.json.bak.tmp"));
    }
}

TEST(StoreFile, TheRemoteMemberIsWrittenBackInItsOwnFormWhateverFormItWasReadIn) {
    const std::string secret(64, 'a');
    // As the member is written: its fields in their declared order, defaults left out.
    const std::string written = R"(  "remote": {
    "enabled": true,
    "port": 7540,
    "phones": [
      {
        "id": "0123456789abcdef",
        "name": "Pixel",
        "paired_at": 100,
        "last_seen": 200,
        "secret_sha256": ")" + secret + R"("
      }
    ],
    "guest_access": "ask",
    "guests_browse_library": false
  },
)";
    const struct {
        const char* form;
        std::string remote;
    } cases[] = {
        {"keys sorted", R"({"enabled":true,"guest_access":"ask","phones":[{"id":"0123456789abcdef","last_seen":200,)"
                        R"("name":"Pixel","paired_at":100,"secret_sha256":")" +
                            secret + R"("}],"port":7540})"},
        {"sequences", R"([true,7540,[["0123456789abcdef","Pixel",100,200,")" + secret + R"("]]])"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.form);
        TempFolder dir;
        const fs::path file = dir / "zov.json";
        Store before = Store::fresh();
        before.remote = json::parse(c.remote);
        ASSERT_EQ(before.save(file), std::nullopt);
        StoreLoad load = Store::load_or_defaults(file);
        ASSERT_FALSE(load.refused) << *load.refused;
        ASSERT_EQ(load.store.save(file), std::nullopt);
        const std::string text = read_bytes(file);
        EXPECT_NE(text.find(written), std::string::npos) << text;
    }
}

}  // namespace file_test
}  // namespace
}  // namespace zov

extern "C" int korvel_whole_file_step(const char* step) {
    using namespace zov::file_test;
    if (SEEN_ON.load() == std::this_thread::get_id() && SEEN_STEPS) SEEN_STEPS->push_back(step);
    if (STOP_AT && std::strcmp(STOP_AT, step) == 0) ::raise(SIGKILL);
    // The other tests of this binary watch the steps through the shared watcher.
    zov::testing::tell_watcher(step);
    return FAIL_AT && std::strcmp(FAIL_AT, step) == 0 ? FAIL_WITH : 0;
}
