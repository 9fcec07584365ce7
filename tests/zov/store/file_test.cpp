// Saving "zov.json" in a real temporary data folder, watched at each step of the
// whole-file write: a step that fails or stops dead leaves the file and its backup whole.
#include "tests/zov/store/file_fixture.h"

namespace zov {
namespace {
namespace file_test {

// Set in a test: the steps a whole-file write of this process takes are recorded here,
// and the write stops dead (as a crash would stop it) at the step named by STOP_AT.
std::vector<std::string>* SEEN_STEPS = nullptr;
// The thread whose steps are recorded: the case's own.
std::atomic<std::thread::id> SEEN_ON;
const char* STOP_AT = nullptr;
// Set in a test: the step named by FAIL_AT fails with the error FAIL_WITH, as the system
// would fail it.
const char* FAIL_AT = nullptr;
int FAIL_WITH = 0;

// Each step of a save made to fail as the system would: the save reports the system's
// words, and "zov.json" and "zov.json.bak" hold what they held, byte for byte (after a
// failed folder flush the file replaced is put back); the next save keeps the file it
// replaces, and the failed save's text is nowhere.
TEST(StoreFile, ASaveFailedAtAnyStepKeepsTheOldFileAndItsBackup) {
    for (const testing::FailedStep& c : testing::kFailedSteps) {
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
        const std::string old_backup = read_bytes(backup);
        ASSERT_NE(old_backup, old_text);

        FAIL_AT = c.step;
        FAIL_WITH = c.error;
        const auto error = next.save(file);
        FAIL_AT = nullptr;
        ASSERT_TRUE(error);
        EXPECT_EQ(*error, c.words);
        EXPECT_TRUE(read_bytes(file) == old_text) << "the file is not the one the save would have replaced";
        // Past the backup's step the backup is the file replaced, which the file holds too.
        const bool backup_kept = std::string_view(c.step) == "renaming" || std::string_view(c.step) == "flushing the folder of";
        EXPECT_TRUE(read_bytes(backup) == (backup_kept ? old_text : old_backup)) << "the backup is neither";
        EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"zov.json", "zov.json.bak"}));
        ASSERT_EQ(next.save(file), std::nullopt);
        EXPECT_EQ(read_bytes(file), testing::tree_encoding(next));
        EXPECT_EQ(read_bytes(backup), old_text);
    }
    // The first save of a folder, failed at its folder flush, leaves no file.
    TempFolder dir;
    FAIL_AT = "flushing the folder of";
    FAIL_WITH = EIO;
    const auto error = Store::fresh().save(dir / "zov.json");
    FAIL_AT = nullptr;
    EXPECT_TRUE(error);
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{});
}

// A plugin's settings as deep as anything accepted read back at the next start; a file
// deeper than a start reads is never written.

TEST(StoreFile, ASaveStoppedAtAnyStepLeavesTheFileAndTheBackupWhole) {
    Store two_back = Store::fresh();
    Store before = two_back;
    before.presets = testing::builtin_copies(100);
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
    // As a read resolves them.
    store.resolve_preamps(false, kPreampSampleRateHz);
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
    const std::string file_before = read_bytes(file);
    const std::string backup_before = read_bytes(backup);
    ASSERT_NE(file_before, backup_before);

    // The presets renamed: the text grows past the bound.
    Store next = store;
    for (NamedPreset& p : next.presets.edit()) p.name += " (renamed again)";
    ASSERT_GT(next.encode().size(), file_before.size() + 8192);
    std::optional<std::string> error;
    {
        // The disk fills within the new file.
        const korvel::testing::FileSizeLimit limit(file_before.size() + 4096);
        error = next.save(file);
    }
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, "File too large");
    EXPECT_TRUE(read_bytes(file) == file_before) << "the file changed";
    EXPECT_TRUE(read_bytes(backup) == backup_before) << "the backup changed";
    EXPECT_FALSE(fs::exists(dir / "zov.json.tmp"));

    EXPECT_TRUE(Store::read(file).store->encode() == store.encode()) << "the file is not the store before";

    ASSERT_EQ(next.save(file), std::nullopt);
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

// What stands at a name: its inode, size and time of last change.
struct Written {
    ino_t inode = 0;
    off_t size = 0;
    struct timespec modified {};
    bool operator==(const Written& o) const {
        return inode == o.inode && size == o.size && modified.tv_sec == o.modified.tv_sec &&
               modified.tv_nsec == o.modified.tv_nsec;
    }
};

Written written_at(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return Written{st.st_ino, st.st_size, st.st_mtim};
}

// A save whose text both the file and its backup hold already, byte for byte, leaves
// both as they stand (inode, bytes, time): the file whole and the backup the content it
// replaced, as a write would leave them. Any other save writes the whole text and keeps
// what it replaced as the backup: a save that changes a byte, the first save of a text
// after a change (the backup holds the content before it), and a save over a backup
// that is not that text.
TEST(StoreFile, ASaveThatWouldChangeNoByteOfTheFileOrTheBackupWritesNothing) {
    const auto save = [](const fs::path& file, Store& store) { ASSERT_EQ(store.save(file), std::nullopt); };
    const struct {
        const char* name;
        // What happens to the folder and the store after the store's first save.
        std::function<void(const fs::path& file, Store& store)> between;
        bool written;
    } cases[] = {
        {"the first save of the text after a change", [](const fs::path&, Store&) {}, true},
        {"the text saved twice", save, false},
        {"loaded from a file and a backup of its text",
         [&](const fs::path& file, Store& store) {
             save(file, store);
             StoreLoad load = Store::load_or_defaults(file);
             ASSERT_FALSE(load.refused) << *load.refused;
             store = std::move(load.store);
         },
         false},
        {"a preset's band changed",
         [&](const fs::path& file, Store& store) {
             save(file, store);
             for (NamedPreset& p : store.presets.edit())
                 if (p.id == "copy7") p.preset.bands.at(2).gain += 0.5;
         },
         true},
        {"another selection",
         [&](const fs::path& file, Store& store) {
             save(file, store);
             store.selected = "copy2";
         },
         true},
        {"the backup written over in another layout",
         [&](const fs::path& file, Store& store) {
             save(file, store);
             const fs::path backup = file.string() + ".bak";
             write_bytes(backup, json::write(json::parse(read_bytes(backup))));
         },
         true},
        {"the file written over in another layout",
         [&](const fs::path& file, Store& store) {
             save(file, store);
             write_bytes(file, json::write(json::parse(read_bytes(file))));
         },
         true},
        {"a link to a copy of the text in the backup's place",
         [&](const fs::path& file, Store& store) {
             save(file, store);
             const fs::path backup = file.string() + ".bak";
             fs::rename(backup, file.string() + ".copy");
             fs::create_symlink(file.filename().string() + ".copy", backup);
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder dir;
        const fs::path file = dir / "zov.json";
        ASSERT_EQ(Store::fresh().save(file), std::nullopt);
        Store next = Store::fresh();
        next.presets = testing::builtin_copies(50);
        next.selected = "copy1";
        // As a read resolves them.
        next.resolve_preamps(false, kPreampSampleRateHz);
        ASSERT_EQ(next.save(file), std::nullopt);
        c.between(file, next);
        if (HasFatalFailure()) return;
        const std::string held = read_bytes(file);
        const Written before = written_at(file);
        const Written backup_before = written_at(dir / "zov.json.bak");
        ASSERT_EQ(next.save(file), std::nullopt);
        const std::string text = testing::tree_encoding(next);
        ASSERT_TRUE(read_bytes(file) == text) << "the file is not the store's text";
        EXPECT_TRUE(read_bytes(dir / "zov.json.bak") == held) << "the backup is not the text replaced";
        EXPECT_FALSE(fs::exists(dir / "zov.json.tmp"));
        EXPECT_EQ(!(written_at(file) == before), c.written) << "the file was written, or not";
        if (!c.written) {
            EXPECT_TRUE(written_at(dir / "zov.json.bak") == backup_before) << "the backup was written";
        }
        // Whatever the case, the save after a change writes the whole text again.
        next.selected = "graphic-pop";
        ASSERT_EQ(next.save(file), std::nullopt);
        EXPECT_TRUE(read_bytes(file) == testing::tree_encoding(next));
        EXPECT_TRUE(read_bytes(dir / "zov.json.bak") == text);
    }
}

}  // namespace file_test
}  // namespace
}  // namespace zov

extern "C" int korvel_whole_file_step(const char* step) {
    using namespace zov::file_test;
    if (SEEN_ON.load() == std::this_thread::get_id() && SEEN_STEPS) SEEN_STEPS->push_back(step);
    if (STOP_AT && std::strcmp(STOP_AT, step) == 0) ::raise(SIGKILL);
    // The other tests of this binary watch (and fail) the steps through the shared watcher.
    if (FAIL_AT && std::strcmp(FAIL_AT, step) == 0) return FAIL_WITH;
    return zov::testing::tell_watcher(step);
}
