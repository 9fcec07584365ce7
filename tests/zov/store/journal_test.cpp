// A data folder that an older korveld left with "zov.json.journal" beside "zov.json": the
// start applies the journal's acknowledged lines once, saves the store whole (the file it
// replaced as the backup) and removes the journal; a line cut short or one the file's
// reader would refuse ends the replay there, a journal of another file applies nothing,
// and whatever is not a file at the journal's name never holds the start up.

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/checked_line.h"
#include "base/json.h"
#include "tests/support/temp_folder.h"
#include "tests/zov/store/builtin_copies.h"
#include "zov/store/store.h"

namespace zov {
namespace {
namespace journal_test {

using testing::read_bytes;
using testing::TempFolder;
using testing::write_bytes;
namespace fs = std::filesystem;
namespace json = korvel::json;

ino_t inode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return st.st_ino;
}

// The header line an older build wrote for the file at `file` as it stands now.
std::string header_for(const fs::path& file) {
    const std::string bytes = read_bytes(file);
    char crc[9];
    std::snprintf(crc, sizeof crc, "%08x", static_cast<unsigned>(korvel::crc32_of(bytes)));
    return korvel::checked_line("{\"journal\":1,\"inode\":" + std::to_string(inode_of(file)) +
                                ",\"size\":" + std::to_string(bytes.size()) + ",\"crc\":\"" + crc + "\"}");
}

std::string line(const json::Value& change) { return korvel::checked_line(json::write(change)); }

// A preset's JSON, a copy of a built-in under another id and name.
json::Value preset_json(const std::string& id, double first_gain) {
    NamedPreset p = testing::builtin_copies(3)[2];
    p.id = id;
    p.name = "Named " + id;
    p.preset.bands.at(0).gain = first_gain;
    return p.to_json();
}

struct Folder {
    TempFolder dir;
    fs::path file = dir / "zov.json";
    fs::path journal = dir / "zov.json.journal";
    std::string as_saved;

    Folder() {
        Store store = Store::fresh();
        store.presets = testing::builtin_copies(20);
        store.selected = "copy7";
        EXPECT_FALSE(store.save(file));
        as_saved = read_bytes(file);
    }
};

// The lines of three acknowledged saves: a band changed in place, a preset added, the
// first two dropped and the selection moved.
std::vector<std::string> three_saves() {
    return {
        line(json::parse(R"({"set":[[4,)" + json::write(preset_json("copy4", 7.5)) + "]]}")),
        line(json::parse(R"({"add":[)" + json::write(preset_json("added", 1.0)) + "]}")),
        line(json::parse(R"({"drop":[0,1]})")),
    };
}

TEST(OlderJournal, ItsLinesAreAppliedOnceSavedWholeAndTheJournalGoes) {
    Folder f;
    const std::vector<std::string> saves = three_saves();
    write_bytes(f.journal, header_for(f.file) + saves[0] + saves[1] + saves[2]);

    StoreLoad load = Store::load_or_defaults(f.file);
    ASSERT_FALSE(load.refused) << *load.refused;
    ASSERT_EQ(load.store.presets.size(), 19u);
    EXPECT_EQ(load.store.presets[0].id, "copy2");
    EXPECT_EQ(load.store.presets[2].id, "copy4");
    EXPECT_EQ(load.store.presets[2].preset.bands.at(0).gain, 7.5);
    EXPECT_EQ(load.store.presets[18].id, "added");
    EXPECT_FALSE(fs::exists(f.journal));
    EXPECT_TRUE(read_bytes(f.dir / "zov.json.bak") == f.as_saved) << "the backup is not the file the journal followed";
    StoreRead again = Store::read(f.file);
    ASSERT_EQ(again.outcome, StoreRead::Outcome::Read) << again.message;
    EXPECT_EQ(again.store->encode(), load.store.encode()) << "the file does not hold the journal's saves";
}

// Where the replay ends: what came before is kept, the store is never refused for it.
TEST(OlderJournal, ALineCutShortOrRefusedEndsTheReplayThere) {
    const std::vector<std::string> saves = three_saves();
    NamedPreset builtin = presets::builtins()[0];
    json::Value below_zero = preset_json("copy5", 3.0);
    below_zero["bands"][0]["frequency"] = -5.0;
    const struct Case {
        const char* name;
        std::string third;
    } cases[] = {
        {"cut short", saves[2].substr(0, saves[2].size() - 3)},
        {"a changed byte", std::string(saves[2]).replace(saves[2].size() - 4, 1, "9")},
        {"a band at -5 Hz", line(json::parse(R"({"set":[[5,)" + json::write(below_zero) + "]]}"))},
        {"a built-in's id", line(json::parse(R"({"add":[)" + json::write(builtin.to_json()) + "]}"))},
        {"bands not a list", line(json::parse(R"({"add":[{"id":"x","name":"x","bands":3}]})"))},
        {"an index past the list", line(json::parse(R"({"drop":[40]})"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Folder f;
        write_bytes(f.journal, header_for(f.file) + saves[0] + saves[1] + c.third + saves[2]);
        StoreLoad load = Store::load_or_defaults(f.file);
        ASSERT_FALSE(load.refused) << *load.refused;
        ASSERT_EQ(load.store.presets.size(), 21u) << "the two saves before the line are not all there";
        EXPECT_EQ(load.store.presets[4].preset.bands.at(0).gain, 7.5);
        EXPECT_EQ(load.store.presets[20].id, "added");
        EXPECT_FALSE(fs::exists(f.journal));
        EXPECT_EQ(Store::read(f.file).store->encode(), load.store.encode());
    }
}

// A journal whose header names another file (the file was written whole since) applies
// nothing and goes; a folder, a FIFO or a link at the name stays, and the start reads the
// file as it is without waiting on it.
TEST(OlderJournal, AJournalOfAnotherFileOrNoFileAtAllLeavesTheFileAsItIs) {
    {
        Folder f;
        const std::string stale = header_for(f.file) + three_saves()[2];
        Store other = Store::load_or_defaults(f.file).store;
        other.selected = "copy3";
        ASSERT_FALSE(other.save(f.file));
        const std::string now = read_bytes(f.file);
        write_bytes(f.journal, stale);
        StoreLoad load = Store::load_or_defaults(f.file);
        EXPECT_EQ(load.store.presets.size(), 20u);
        EXPECT_EQ(load.store.selected, "copy3");
        EXPECT_FALSE(fs::exists(f.journal));
        EXPECT_TRUE(read_bytes(f.file) == now);
    }
    const struct Case {
        const char* name;
        void (*make)(const fs::path&);
    } cases[] = {
        {"a folder", [](const fs::path& p) { fs::create_directory(p); }},
        {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
        {"a link", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Folder f;
        c.make(f.journal);
        StoreLoad load = Store::load_or_defaults(f.file);
        ASSERT_FALSE(load.refused) << *load.refused;
        EXPECT_EQ(load.store.presets.size(), 20u);
        EXPECT_TRUE(read_bytes(f.file) == f.as_saved);
        EXPECT_TRUE(fs::exists(fs::symlink_status(f.journal))) << "what stood there was taken away";
    }
}

}  // namespace journal_test
}  // namespace
}  // namespace zov
