// The preset sync ledger: which local changes go out, which fetched records are newer,
// and its file, which either reads whole or keeps sync off.
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "app/sync/preset_ledger.h"
#include "tests/support/temp_folder.h"

using namespace korvel::app;
using Change = SyncLedger::Change;
using Pending = SyncLedger::Pending;

namespace {

// Each test hands a SyncLedger made-up presets with explicit times, so the results depend on no
// clock. The helpers build the presets and the changes expected of them. The diff tests call
// local() repeatedly on one ledger, and each call is compared with what the calls before it left,
// so their order matters. The file tests write a ledger or raw JSON and read it back as either a
// ledger or the reason it was refused. The last test clears the ledger's change marks and checks
// which ones later diffs set.
Preset user(const std::string& id, double global = 0, bool autoPreamp = false) {
    Preset p;
    p.id = id;
    p.name = "Preset " + id;
    p.global = global;
    p.autoPreamp = autoPreamp;
    // The band is the same for every id, so two presets made with one id differ only in global and
    // autoPreamp. The -3 here is the band's gain and is not touched by the global argument.
    p.bands = {Band{0, false, 1000, -3, 1, std::nullopt, std::nullopt}};
    return p;
}
Preset builtin(const std::string& id) {
    Preset p = user(id);
    p.builtin = true;
    return p;
}
Change save(const std::string& id) { return {Change::Kind::savePreset, id}; }
Change drop(const std::string& id) { return {Change::Kind::deletePreset, id}; }

}  // namespace

TEST(PresetLedger, LocalChangesAreSavesInListOrderThenDeletionsByIdAndOnlyRealChangesCount) {
    // One ledger runs through the whole test. Each call to local() compares the list with the
    // state the previous call recorded, then records the new state.
    SyncLedger ledger;
    // Built-ins never travel; new user presets are saves at the time of the diff.
    EXPECT_EQ(ledger.local({user("b"), builtin("flat"), user("a")}, 100), (std::vector<Change>{save("b"), save("a")}));
    EXPECT_EQ(ledger.presets.at("b").modified, 100);
    EXPECT_FALSE(ledger.presets.at("b").system);
    ledger.presets.at("b").system = "tag-b";

    struct Case {
        const char* what;
        std::vector<Preset> list;
        std::vector<Change> changes;
    };
    // The cases build on one another. The third turns automatic preamp on for "a", which is a real
    // change; the fourth moves only the global gain from 0 to -4, which that mode ignores. The
    // fifth moves the gain of "b" with the mode off, so it counts.
    const std::vector<Case> cases = {
        {"the same list", {user("b"), user("a")}, {}},
        {"an empty list: the daemon has not answered", {}, {}},
        {"gain moved under automatic preamp", {user("b"), user("a", 0, true)}, {save("a")}},
        {"gain moved again under automatic preamp", {user("b"), user("a", -4, true)}, {}},
        {"gain moved by hand", {user("b", -2), user("a", -4, true)}, {save("b")}},
    };
    double now = 200;
    for (const Case& c : cases) {
        EXPECT_EQ(ledger.local(c.list, now), c.changes) << c.what;
        now += 10;
    }
    // A changed preset keeps its record's change tag and takes the new time.
    EXPECT_EQ(ledger.presets.at("b").system, "tag-b");
    // The clock starts at 200 and gains 10 per case, so the fifth case, the one that changed "b",
    // ran at 240.
    EXPECT_EQ(ledger.presets.at("b").modified, 240);
    // Unlike the empty list above, a list holding only a built-in is an answer from the daemon, so
    // both user presets are taken as deleted. They were listed as "b", "a" but are dropped in id
    // order.
    EXPECT_EQ(ledger.local({builtin("flat")}, 250), (std::vector<Change>{drop("a"), drop("b")}));
    EXPECT_TRUE(ledger.presets.empty());
    EXPECT_EQ(ledger.deleted, (std::map<std::string, double>{{"a", 250}, {"b", 250}}));

    // A preset made again under a tombstoned id is recorded and its tombstone goes; the last
    // one leaves no empty map behind.
    EXPECT_EQ(ledger.local({user("a")}, 300), (std::vector<Change>{save("a")}));
    EXPECT_EQ(ledger.deleted, (std::map<std::string, double>{{"b", 250}}));
    EXPECT_EQ(ledger.local({user("a"), user("b")}, 310), (std::vector<Change>{save("b")}));
    EXPECT_FALSE(ledger.deleted);
}

TEST(PresetLedger, AVanishedPresetLosesItsWaitingUpsertButWaitingDeletionsStay) {
    SyncLedger ledger;
    ledger.local({user("a"), user("b")}, 1);
    // Upserts and deletions wait in one list, and "a" has one of each, so removal has to look at
    // the kind as well as the id.
    ledger.waiting = std::vector<Pending>{{Pending::Kind::preset, "a", "{}", 5.0, std::nullopt, std::nullopt},
                                          {Pending::Kind::deletion, "a", std::nullopt, 1.0, std::nullopt, std::nullopt},
                                          {Pending::Kind::preset, "b", "{}", 5.0, std::nullopt, std::nullopt}};
    ledger.local({user("b")}, 2);
    ASSERT_TRUE(ledger.waiting);
    ASSERT_EQ(ledger.waiting->size(), 2u);
    // The upsert of "a" is gone and the other two keep their order. Sending it later would bring
    // back a preset that was deleted here.
    EXPECT_EQ((*ledger.waiting)[0].kind, Pending::Kind::deletion);
    EXPECT_EQ((*ledger.waiting)[1].id, "b");
    // Settling removes the waiting write of that kind and id. Once the second is settled, the
    // optional itself is reset, so code that tests waiting for presence never meets an empty list.
    ledger.settle(Pending::Kind::preset, "b");
    ledger.settle(Pending::Kind::deletion, "a");
    EXPECT_FALSE(ledger.waiting);  // never an empty list
}

TEST(PresetLedger, AFetchedRecordIsNewerOnlyWhenLaterThanBothEntryAndTombstone) {
    SyncLedger ledger;
    ledger.applied(user("kept"), 10, "t1");
    ledger.deleted = std::map<std::string, double>{{"gone", 20}};
    struct Case {
        double modified;
        const char* id;
        bool newer;
    };
    // The comparison is strict: against an entry at 10, a record at 10 loses and one at 10.001
    // wins. The tombstone at 20 works the same way. An id with neither entry nor tombstone has
    // nothing to be compared with, so even a time far below zero is newer.
    for (const Case& c : std::vector<Case>{{10, "kept", false},
                                           {9, "kept", false},
                                           {10.001, "kept", true},
                                           {20, "gone", false},
                                           {21, "gone", true},
                                           {-1e9, "unknown", true}})
        EXPECT_EQ(ledger.isNewer(c.modified, c.id), c.newer) << c.id << " at " << c.modified;
    // Taking a preset records it and lifts its tombstone.
    ledger.applied(user("gone"), 21, std::nullopt);
    EXPECT_FALSE(ledger.deleted);
    EXPECT_EQ(ledger.presets.at("gone").json, SyncLedger::json(user("gone")));
}

TEST(PresetLedger, TheJsonHasSortedKeysAndTheKeyIgnoresGainUnderAutomaticPreamp) {
    const std::string text = SyncLedger::json(user("a", -3));
    // The positions must rise in alphabetical order. Sorted keys give equal presets equal text,
    // which lets entries be compared as strings.
    EXPECT_LT(text.find("\"auto_preamp\""), text.find("\"bands\""));
    EXPECT_LT(text.find("\"bands\""), text.find("\"global\""));
    EXPECT_LT(text.find("\"global\""), text.find("\"id\""));
    // The key drops the global gain only while automatic preamp is on; with it off, -3 and 0 must
    // give different keys, or an edit by hand would never be sent.
    EXPECT_EQ(SyncLedger::comparisonKey(user("a", -3, true)), SyncLedger::comparisonKey(user("a", 0, true)));
    EXPECT_NE(SyncLedger::comparisonKey(user("a", -3)), SyncLedger::comparisonKey(user("a", 0)));
    // JSON has no way to write NaN, so this gain makes the preset impossible to serialise.
    Preset broken = user("a", std::nan(""));
    EXPECT_EQ(SyncLedger::json(broken), "");  // cannot be written: empty, never a crash
}

TEST(PresetLedgerFile, AWrittenLedgerReadsBackWholeAndAMissingFileIsANewLedger) {
    zov::testing::TempFolder dir;
    // The folder "deep" does not exist yet. Reading under it must give a new ledger, and the write
    // further down must create it.
    const auto path = dir.path() / "deep" / "sync-x.json";
    auto missing = readLedgerFile(path);
    ASSERT_TRUE(std::holds_alternative<SyncLedger>(missing));
    EXPECT_EQ(std::get<SyncLedger>(missing), SyncLedger{});

    SyncLedger ledger;
    ledger.local({user("a"), user("b")}, 1.25);
    // The length is given because the string starts with a NUL, at which a plain literal would
    // end. The byte 0xff is never valid UTF-8, so the tag cannot be stored as ordinary JSON text.
    ledger.presets.at("a").system = std::string("\0\xff tag", 6);  // bytes, not text
    // Leaving "b" out gives the ledger a tombstone at 2.5, so the file has to carry deletions too.
    ledger.local({user("a")}, 2.5);
    ledger.fetchedOnce = true;
    ledger.engine = "{\"seen\":{}}";
    // Each of the four optional members is set in one of these two writes and absent in the other,
    // so both forms are read back.
    ledger.waiting = std::vector<Pending>{{Pending::Kind::preset, "c", "{\"x\":1}", 3.0, "s", std::nullopt},
                                          {Pending::Kind::deletion, "b", std::nullopt, std::nullopt, std::nullopt, 2.5}};
    ASSERT_FALSE(writeLedgerFile(path, ledger));
    auto back = readLedgerFile(path);
    ASSERT_TRUE(std::holds_alternative<SyncLedger>(back)) << std::get<std::string>(back);
    EXPECT_EQ(std::get<SyncLedger>(back), ledger);
}

TEST(PresetLedgerFile, AFileThatDoesNotReadKeepsSyncOffWithItsReason) {
    struct Case {
        const char* what;
        std::string text;
        bool reads;
    };
    // The fifth case sets fetchedOnce and has every entry member that "a" needs, so the Base64 is
    // its one fault. The last three cover the target, which must name exactly one known kind.
    const std::vector<Case> cases = {
        {"optional members absent", R"({"presets":{},"fetchedOnce":false})", true},
        {"no presets", R"({"fetchedOnce":false})", false},
        {"no fetchedOnce", R"({"presets":{}})", false},
        {"not JSON", "{\"presets\":", false},
        {"bad Base64", R"({"presets":{"a":{"json":"!!","key":"","modified":1}},"fetchedOnce":true})", false},
        {"a target with two cases",
         R"({"presets":{},"fetchedOnce":true,"waiting":[{"target":{"preset":{"_0":"a"},"deletion":{"_0":"a"}}}]})", false},
        {"a target of no known case", R"({"presets":{},"fetchedOnce":true,"waiting":[{"target":{"other":{"_0":"a"}}}]})",
         false},
        {"a target with an unknown second key",
         R"({"presets":{},"fetchedOnce":true,"waiting":[{"target":{"preset":{"_0":"a"},"x":{}}}]})", false},
    };
    for (const Case& c : cases) {
        auto read = readLedgerText(c.text);
        EXPECT_EQ(std::holds_alternative<SyncLedger>(read), c.reads) << c.what;
        // The check on the variant keeps std::get from throwing when a text is wrongly accepted;
        // the expectation above has already reported that.
        if (!c.reads && std::holds_alternative<std::string>(read)) {
            EXPECT_FALSE(std::get<std::string>(read).empty()) << c.what;
        }
    }
    // This picks the target with two cases by its position, so a case inserted before it moves the
    // index.
    EXPECT_NE(std::get<std::string>(readLedgerText(cases[5].text)).find("expected one"), std::string::npos);

    // A file larger than the bound is not read at all.
    zov::testing::TempFolder dir;
    const auto path = dir.path() / "big.json";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before it is read.
    std::ofstream(path) << std::string(kMaxLedgerFile + 1, ' ');
    EXPECT_TRUE(std::holds_alternative<std::string>(readLedgerFile(path)));
}

// A ledger write carries what the ledger marks as changed, so the marks must hold every
// change and little else: a diff over a thousand presets with one edited, one added and
// one gone marks those three; a look that changes nothing marks nothing.
TEST(PresetLedger, ADiffMarksOnlyThePresetsItChanged) {
    SyncLedger ledger;
    std::vector<Preset> list;
    for (int n = 0; n < 1000; ++n) list.push_back(user("p" + std::to_string(n)));
    ledger.local(list, 100);
    // A first diff touches every preset. The ledger may list all 1000 ids or fall back to one mark
    // for everything, and both are accepted.
    EXPECT_TRUE(ledger.presets.touched().size() == 1000 || ledger.presets.allTouched());
    // Without this, the marks of the first diff would still be there and would hide what the next
    // ones add.
    ledger.presets.forget();

    EXPECT_TRUE(ledger.local(list, 101).empty());
    EXPECT_TRUE(ledger.presets.touched().empty());
    EXPECT_FALSE(ledger.presets.allTouched());
    EXPECT_FALSE(ledger.isNewer(100, "p5"));
    EXPECT_TRUE(ledger.presets.touched().empty()) << "reading marks nothing";

    // Ids match positions here, so these lines edit p10 and remove p20. Editing the gain counts
    // because automatic preamp is off.
    list[10].global = -4;
    list.erase(list.begin() + 20);
    list.push_back(user("new"));
    EXPECT_EQ(ledger.local(list, 102).size(), 3u);
    // A removed preset must be marked as well; otherwise a write built from the marks would leave
    // p20 in the stored ledger.
    EXPECT_EQ(ledger.presets.touched(), (std::set<std::string>{"p10", "p20", "new"}));
    EXPECT_FALSE(ledger.presets.allTouched());
}
