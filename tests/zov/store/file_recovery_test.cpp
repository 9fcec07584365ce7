// Loading and recovering "zov.json" in a real temporary data folder: fresh stores, torn
// files and backups, refused files, links and folders in a save's way, and the phones.
#include "tests/zov/store/file_fixture.h"

namespace zov {
namespace {
namespace file_test {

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

}  // namespace file_test
}  // namespace
}  // namespace zov
