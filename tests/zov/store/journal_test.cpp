// A large store's saves through the journal beside "zov.json", in a real temporary data
// folder: what a start reads back after each kind of change, what each save writes,
// and what a cut-short line or a journal of another file gives.

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/fixture.h"
#include "tests/support/temp_folder.h"
#include "tests/zov/store/builtin_copies.h"
#include "zov/store/journal.h"
#include "zov/store/store.h"

namespace zov {
namespace {
namespace journal_test {

using testing::read_bytes;
using testing::TempFolder;
using testing::write_bytes;
namespace fs = std::filesystem;
namespace json = korvel::json;

// A store whose file is well past the size that takes a journal.
Store large_store() {
    Store store = Store::fresh();
    auto& list = store.presets.edit();
    for (NamedPreset& p : testing::builtin_copies(400)) list.push_back(std::move(p));
    return store;
}

std::uintmax_t size_of(const fs::path& path) { return fs::exists(path) ? fs::file_size(path) : 0; }

// What a start reads from the folder, written as the file would hold it.
std::string read_back(const fs::path& file) {
    StoreRead read = Store::read(file);
    EXPECT_EQ(read.outcome, StoreRead::Outcome::Read) << read.message;
    return read.store ? read.store->encode() : std::string();
}

struct Saved {
    TempFolder dir;
    fs::path file = dir.path() / "zov.json";
    fs::path journal = journal::path_of(file);
    Store store = large_store();

    Saved() {
        EXPECT_FALSE(store.save(file));  // the first save is whole and begins the journal
        EXPECT_GT(size_of(file), journal::kFromBytes);
    }
    void change(const std::function<void(Store&)>& edit) {
        Store next = store;
        edit(next);
        ASSERT_FALSE(next.save(file));
        store = std::move(next);
    }
};

NamedPreset added(const std::string& id) {
    NamedPreset p = testing::builtin_copies(3)[2];
    p.id = id;
    p.name = "Added " + id;
    return p;
}

// Each kind of change, saved one after another into the journal: a start reads every
// one back exactly, while "zov.json" itself stays the file of the first save and each
// save writes about what it changed.
TEST(StoreJournal, EveryKindOfChangeReadsBackWhileTheFileStaysAsItWas) {
    Saved s;
    // Under load a save and its read-back may take longer than the rest before a fold.
    // What is left is folded before the folder goes.
    journal::hold_folds(true);
    struct Release {
        const fs::path& file;
        ~Release() {
            journal::fold_now(file);
            journal::hold_folds(false);
        }
    } release{s.file};
    const std::string file_text = read_bytes(s.file);
    struct Case {
        const char* name;
        std::function<void(Store&)> edit;
        std::uintmax_t most_bytes;  // what the save may add to the journal; 0: the whole list
    };
    const std::vector<Case> cases = {
        {"a band's gain", [](Store& n) { n.presets.edit()[120].preset.bands.at(0).gain = 4.5; }, 4096},
        {"a rename", [](Store& n) { n.presets.edit()[3].name = "Renamed"; }, 4096},
        {"the selection", [](Store& n) { n.selected = "copy7"; }, 4096},
        {"a plugin's settings", [](Store& n) { n.plugins.edit()["limiter"]["enabled"] = false; }, 4096},
        {"nothing", [](Store&) {}, 64},
        {"one added at the end", [](Store& n) { n.presets.edit().push_back(added("new1")); }, 4096},
        {"one dropped in the middle",
         [](Store& n) {
             auto& list = n.presets.edit();
             list.erase(list.begin() + 200);
         },
         4096},
        {"dropped, edited and added at once",
         [](Store& n) {
             auto& list = n.presets.edit();
             list.erase(list.begin() + 10);
             list.erase(list.begin() + 300);
             list[50].preset.bands.at(1).gain = -2.0;
             list.push_back(added("new2"));
             list.push_back(added("new3"));
         },
         8192},
        {"the last one dropped", [](Store& n) { n.presets.edit().pop_back(); }, 4096},
        {"two swapped", [](Store& n) { std::swap(n.presets.edit()[5], n.presets.edit()[6]); }, 0},
        {"one added among the others",
         [](Store& n) {
             auto& list = n.presets.edit();
             list.insert(list.begin() + 2, added("between"));
         },
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::uintmax_t before = size_of(s.journal);
        s.change(c.edit);
        EXPECT_EQ(read_back(s.file), s.store.encode());
        // A moved order takes the whole list, in the journal while it has room for it,
        // else in a whole save.
        if (c.most_bytes == 0) continue;
        EXPECT_EQ(read_bytes(s.file), file_text);
        EXPECT_LE(size_of(s.journal) - before, c.most_bytes);
        EXPECT_GT(size_of(s.journal), before);
    }
}

// Once folded, "zov.json" holds the store whole and reads as the file of a whole save,
// the file it replaced is the backup, and the journal holds no change.
TEST(StoreJournal, AFoldWritesTheStoreWholeAndTheJournalBeginsAnew) {
    Saved s;
    const std::string first = read_bytes(s.file);
    s.change([](Store& n) { n.presets.edit()[9].preset.bands.at(0).gain = 1.5; });
    const std::uintmax_t header = [&] {
        const std::string text = read_bytes(s.journal);
        return text.find('\n') + 1;
    }();
    journal::fold_now(s.file);
    EXPECT_EQ(read_bytes(s.file), s.store.encode());
    EXPECT_EQ(read_bytes(fs::path(s.file.string() + ".bak")), first);
    EXPECT_EQ(size_of(s.journal), header);
    EXPECT_EQ(read_back(s.file), s.store.encode());
}

// The saves resting a moment fold the journal on their own.
TEST(StoreJournal, SavesThatRestAreFoldedIntoTheFile) {
    Saved s;
    s.change([](Store& n) { n.presets.edit()[9].name = "Rested"; });
    const std::string want = s.store.encode();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (read_bytes(s.file) != want && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(read_bytes(s.file), want);
}

// A folder deleted while saves wait in its journal ends the journal's folds: one line
// says so in words, and no fold is tried again.
TEST(StoreJournal, AFolderGoneWithSavesPendingEndsItsFoldsWithOneLine) {
    TempFolder dir;
    const fs::path data = dir.path() / "data";  // removed here, not by the folder's own end
    fs::create_directory(data);
    const fs::path file = data / "zov.json";
    Store store = large_store();
    ASSERT_FALSE(store.save(file));
    ::testing::internal::CaptureStderr();
    journal::hold_folds(true);
    store.presets.edit()[9].name = "Pending";
    ASSERT_FALSE(store.save(file));
    EXPECT_TRUE(journal::folding(file));
    fs::remove_all(data);
    journal::hold_folds(false);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (journal::folding(file) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(journal::folding(file));
    const std::string said = "zov: the folder of " + file.string() + " is gone";
    EXPECT_NE(log.find(said), std::string::npos) << log;
    EXPECT_EQ(log.find(said), log.rfind(said)) << log;
    EXPECT_EQ(log.find("folding "), std::string::npos) << log;
}

// A line cut short (a crash or a power cut while it was written, before its save was
// acknowledged) ends the replay: the start reads every save before it.
TEST(StoreJournal, ALineCutShortIsTheSaveThatWasNeverAcknowledged) {
    Saved s;
    // The file and its journal as they stand after two saves, taken where the fold that
    // follows a rest of the saves cannot reach them: the file linked into a folder of
    // its own (the same inode, which the journal's header names) and the journal read.
    // A fold that came in between (a slow machine rests a second anywhere) begins a new
    // journal, which the first line's bytes then no longer begin: the two saves again.
    TempFolder apart;
    const fs::path file = apart / "zov.json";
    const fs::path cut_journal = journal::path_of(file);
    std::string acknowledged, journal;
    std::uintmax_t whole = 0;
    for (int gain = 2; journal.empty(); gain += 2) {
        ASSERT_LT(gain, 40) << "every try was folded in between";
        s.change([&](Store& n) { n.presets.edit()[1].preset.bands.at(0).gain = gain; });
        acknowledged = s.store.encode();
        const std::string first = read_bytes(s.journal);
        s.change([&](Store& n) { n.presets.edit()[1].preset.bands.at(0).gain = gain + 1; });
        fs::remove(file);
        fs::create_hard_link(s.file, file);
        const std::string both = read_bytes(s.journal);
        if (!both.starts_with(first) || both.size() <= first.size()) continue;
        whole = first.size();
        journal = both;
    }
    for (std::uintmax_t cut : {whole + 1, whole + 12, static_cast<std::uintmax_t>(journal.size() - 1)}) {
        SCOPED_TRACE(cut);
        write_bytes(cut_journal, journal.substr(0, cut));
        EXPECT_EQ(read_back(file), acknowledged);
    }
    // A changed byte inside the line fails its checksum the same way.
    std::string flipped = journal;
    flipped[whole + 40] = flipped[whole + 40] == '1' ? '2' : '1';
    write_bytes(cut_journal, flipped);
    EXPECT_EQ(read_back(file), acknowledged);
}

// A journal left from before a fold (the fold's file landed, the journal's renewal did
// not) names another file and is not replayed over the folded one.
TEST(StoreJournal, AJournalOfAnotherFileIsNotReplayed) {
    Saved s;
    s.change([](Store& n) {
        auto& list = n.presets.edit();
        list.erase(list.begin() + 4);
    });
    const std::string stale = read_bytes(s.journal);
    journal::fold_now(s.file);
    const std::string folded = read_bytes(s.file);
    write_bytes(s.journal, stale);
    EXPECT_EQ(read_back(s.file), folded);
    // Nor is a journal over a file of the same inode and size but other bytes.
    s.change([](Store& n) {
        auto& list = n.presets.edit();
        list.erase(list.begin() + 4);
    });
    std::string other = folded;
    other[other.find("copy")] = 'C';
    {
        std::fstream in_place(s.file, std::ios::in | std::ios::out | std::ios::binary);
        in_place.write(other.data(), static_cast<std::streamsize>(other.size()));
    }
    const StoreRead read = Store::read(s.file);
    ASSERT_EQ(read.outcome, StoreRead::Outcome::Read) << read.message;
    EXPECT_EQ(read.store->presets.size(), json::parse(other)["presets"].size());
}

// A store that shrinks under the size that takes a journal is written whole again, and
// its journal goes.
TEST(StoreJournal, AStoreGrownSmallIsWrittenWholeAgain) {
    Saved s;
    s.change([](Store& n) { n.presets.edit().resize(2); });
    EXPECT_EQ(read_bytes(s.file), s.store.encode());
    EXPECT_FALSE(fs::exists(s.journal));
    EXPECT_EQ(read_back(s.file), s.store.encode());
}

}  // namespace journal_test
}  // namespace
}  // namespace zov
