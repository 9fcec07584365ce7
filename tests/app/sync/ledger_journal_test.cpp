// The preset ledger's journal: each write appends what changed and reads back as the
// whole ledger; a line cut short or spoilt is the write that never happened; a journal
// left beside another file is read as empty; the file is written whole again once the
// journal grows, and a ledger file of the plain form (no journal) reads as it always did.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "app/sync/ledger_journal.h"
#include "app/sync/preset_ledger.h"
#include "tests/support/temp_folder.h"

using namespace korvel::app;
namespace fs = std::filesystem;

namespace {

SyncLedger::Entry entry(const std::string& json, double modified, std::optional<std::string> system = std::nullopt) {
    return {json, json + "-key", modified, std::move(system)};
}

SyncLedger read(const fs::path& file) {
    auto read = readJournaledLedger(file);
    EXPECT_TRUE(std::holds_alternative<SyncLedger>(read)) << std::get<std::string>(read);
    return std::holds_alternative<SyncLedger>(read) ? std::get<SyncLedger>(read) : SyncLedger{};
}

ino_t inodeOf(const fs::path& file) {
    struct stat info {};
    return ::lstat(file.c_str(), &info) == 0 ? info.st_ino : 0;
}

std::string content(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Journal : ::testing::Test {
    zov::testing::TempFolder dir;
    fs::path file = dir.path() / "ledger.sync.json";

    // A ledger as a first sync leaves it, with bytes that are not text in one entry.
    static SyncLedger first() {
        SyncLedger ledger;
        ledger.fetchedOnce = true;
        ledger.presets["a"] = entry("{\"a\":1}", 10, "tag-a");
        ledger.presets["b"] = entry(std::string("{\"b\":\0\xff}", 9), 11);
        ledger.presets["c"] = entry("{\"c\":1}", 12, "tag-c");
        ledger.engine = "{\"pending\":[]}";
        ledger.records["preset-a"] = "Preset tag-a";
        ledger.records["preset-c"] = "Preset tag-c";
        return ledger;
    }
};

}  // namespace

TEST_F(Journal, EachWriteAppendsWhatChangedAndReadsBackAsTheWholeLedger) {
    LedgerJournal writer(file);
    SyncLedger ledger = first();
    ASSERT_FALSE(writer.write(ledger));
    EXPECT_EQ(read(file), ledger);
    const ino_t whole = inodeOf(file);
    const std::string wholeText = content(file);
    using Step = std::function<void(SyncLedger&)>;
    const std::vector<std::pair<const char*, Step>> steps = {
        {"an entry edited", [](SyncLedger& l) { l.presets["b"] = entry("{\"b\":2}", 20); }},
        {"an entry added", [](SyncLedger& l) { l.presets["aa"] = entry("{\"aa\":1}", 21); }},
        {"an entry dropped, with its tombstone",
         [](SyncLedger& l) {
             l.presets.erase("c");
             l.deleted = std::map<std::string, double>{{"c", 22}};
         }},
        {"only a tag", [](SyncLedger& l) { l.presets["a"].system = "tag-a2"; }},
        {"the engine's state", [](SyncLedger& l) { l.engine = "{\"pending\":[{\"kind\":\"zone\",\"name\":\"\"}]}"; }},
        {"one of the engine's records", [](SyncLedger& l) { l.records["preset-a"] = "Preset tag-a2"; }},
        {"one of the engine's records gone", [](SyncLedger& l) { l.records.erase("preset-c"); }},
        {"a daemon write waits",
         [](SyncLedger& l) {
             l.waiting = std::vector<SyncLedger::Pending>{{SyncLedger::Pending::Kind::preset, "a", "{}", 23.0, std::nullopt, std::nullopt}};
         }},
        {"members gone", [](SyncLedger& l) {
             l.waiting.reset();
             l.deleted.reset();
             l.engine.reset();
             l.fetchedOnce = false;
         }}};
    std::uintmax_t journal = fs::file_size(journalOf(file));
    for (const auto& [what, step] : steps) {
        step(ledger);
        ASSERT_FALSE(writer.write(ledger)) << what;
        EXPECT_EQ(read(file), ledger) << what;
        EXPECT_GT(fs::file_size(journalOf(file)), journal) << what << ": appended";
        journal = fs::file_size(journalOf(file));
    }
    // The file itself was never written again, and a ledger that did not change adds nothing.
    EXPECT_EQ(inodeOf(file), whole);
    EXPECT_EQ(content(file), wholeText);
    ASSERT_FALSE(writer.write(ledger));
    EXPECT_EQ(fs::file_size(journalOf(file)), journal);
    // A new writer (the next start) writes the ledger whole and begins the journal anew.
    LedgerJournal next(file);
    ASSERT_FALSE(next.write(ledger));
    EXPECT_NE(inodeOf(file), whole);
    EXPECT_EQ(readLedgerFile(file), (std::variant<SyncLedger, std::string>(ledger))) << "the file alone holds it all";
    EXPECT_LT(fs::file_size(journalOf(file)), 200u);
}

TEST_F(Journal, ALineCutShortOrSpoiltIsTheWriteThatNeverHappened) {
    SyncLedger before = first();
    {
        LedgerJournal writer(file);
        ASSERT_FALSE(writer.write(before));
        before.presets["a"] = entry("{\"a\":2}", 30);
        ASSERT_FALSE(writer.write(before));
    }
    SyncLedger after = before;
    {
        // The same journal, one more line: written by a writer that takes it up as it is.
        LedgerJournal writer(file);
        ASSERT_FALSE(writer.write(before));  // whole: the journal begins anew
        after.presets["b"] = entry("{\"b\":3}", 31);
        after.presets.erase("c");
        ASSERT_FALSE(writer.write(after));
    }
    const std::string text = content(journalOf(file));
    const auto lastLine = text.rfind('\n', text.size() - 2) + 1;
    ASSERT_EQ(read(file), after);
    struct Cut {
        const char* what;
        std::string journal;
    };
    std::string spoilt = text;
    spoilt[lastLine + 20] ^= 0x01;
    const std::vector<Cut> cuts = {{"cut after its checksum", text.substr(0, lastLine + 9)},
                                   {"cut in its middle", text.substr(0, lastLine + (text.size() - lastLine) / 2)},
                                   {"cut before its end of line", text.substr(0, text.size() - 1)},
                                   {"a byte flipped", spoilt},
                                   {"garbage after it", text.substr(0, lastLine) + "zz garbage\n"}};
    for (const Cut& cut : cuts) {
        std::ofstream(journalOf(file), std::ios::binary | std::ios::trunc) << cut.journal;
        EXPECT_EQ(read(file), before) << cut.what;
    }
    // Whole lines before a spoilt one all count.
    std::ofstream(journalOf(file), std::ios::binary | std::ios::trunc) << text << "0000 cut";
    EXPECT_EQ(read(file), after);
}

TEST_F(Journal, AJournalBesideAnotherFileIsStaleAndAPlainLedgerFileReadsAsBefore) {
    SyncLedger ledger = first();
    // A ledger as earlier versions wrote it: the file alone.
    ASSERT_FALSE(writeLedgerFile(file, ledger));
    EXPECT_EQ(read(file), ledger);
    {
        LedgerJournal writer(file);
        ASSERT_FALSE(writer.write(ledger));
        ledger.presets["a"] = entry("{\"a\":9}", 40);
        ASSERT_FALSE(writer.write(ledger));
        ASSERT_EQ(read(file), ledger);
    }
    // The file replaced by a whole write whose journal's renewal never came (a crash
    // between the two): the journal names the file replaced, and adds nothing.
    SyncLedger other = first();
    other.presets.erase("b");
    ASSERT_FALSE(writeLedgerFile(file, other));
    EXPECT_EQ(read(file), other);
    // A writer that finds the file changed under it writes it whole, never a line onto
    // a journal of another file.
    LedgerJournal writer(file);
    ASSERT_FALSE(writer.write(other));
    ASSERT_FALSE(writeLedgerFile(file, first()));
    other.presets["z"] = entry("{\"z\":1}", 41);
    ASSERT_FALSE(writer.write(other));
    EXPECT_EQ(read(file), other);
    // A file that does not read keeps sync off, journal or not.
    std::ofstream(file, std::ios::trunc) << "not a ledger";
    EXPECT_TRUE(std::holds_alternative<std::string>(readJournaledLedger(file)));
}

TEST_F(Journal, TheFileIsWrittenWholeAgainOnceTheJournalWouldOutgrowIt) {
    LedgerJournal writer(file);
    SyncLedger ledger = first();
    ASSERT_FALSE(writer.write(ledger));
    const ino_t whole = inodeOf(file);
    // Each write changes an entry of 4 KiB (a line of some 11 KiB).
    const std::string big(4096, 'x');
    int writes = 0;
    std::uintmax_t largest = 0;
    while (inodeOf(file) == whole && writes < 200) {
        largest = std::max(largest, fs::file_size(journalOf(file)));
        ledger.presets["a"] = entry(big + std::to_string(writes), 50.0 + writes);
        ASSERT_FALSE(writer.write(ledger));
        ASSERT_EQ(read(file), ledger) << "after write " << writes;
        ++writes;
    }
    EXPECT_NE(inodeOf(file), whole) << "written whole";
    EXPECT_GT(largest, kJournalFloor - (16u << 10)) << "only once the journal came near its bound";
    EXPECT_LE(largest, kJournalFloor);
    EXPECT_LT(fs::file_size(journalOf(file)), 200u) << "begun anew";
    // It goes on through the new journal.
    ledger.presets["d"] = entry("{\"d\":1}", 400);
    ASSERT_FALSE(writer.write(ledger));
    EXPECT_EQ(read(file), ledger);
}

// A program killed (SIGKILL, a process of its own) once each write in turn was told to
// have landed: the ledger then reads as the last write told to have landed left it, or as
// the next one under way left it, never as anything else and never not at all. The steps edit, add and drop
// entries, change tags, the engine's text and records, and write entries large enough that
// the journal is folded into the file along the way.
TEST_F(Journal, KilledAfterEachWriteTheLedgerReadsAsThatWriteOrTheNextLeftIt) {
    constexpr int kSteps = 24;
    const auto step = [](SyncLedger& l, int k) {
        switch (k % 4) {
            case 0: l.presets["e" + std::to_string(k % 3)] = entry(std::string(60u << 10, 'a' + k % 26) + std::to_string(k), k); break;
            case 1: l.records["preset-" + std::to_string(k % 5)] = "Preset tag-" + std::to_string(k); break;
            case 2:
                l.presets.erase("e" + std::to_string((k + 1) % 3));
                l.records.erase("preset-" + std::to_string((k + 2) % 5));
                break;
            default:
                l.engine = "{\"pending\":[],\"step\":" + std::to_string(k) + "}";
                l.presets["a"].system = "tag-" + std::to_string(k);
                break;
        }
    };
    std::vector<SyncLedger> states{first()};
    for (int k = 1; k <= kSteps; ++k) {
        states.push_back(states.back());
        step(states.back(), k);
    }
    for (int killedAt = 0; killedAt < kSteps; ++killedAt) {
        SCOPED_TRACE("killed after write " + std::to_string(killedAt));
        fs::remove(file);
        fs::remove(journalOf(file));
        int acks[2];
        ASSERT_EQ(::pipe(acks), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(acks[0]);
            LedgerJournal writer(file);
            SyncLedger ledger = first();
            int k = 0;
            for (;;) {
                if (writer.write(ledger)) std::_Exit(2);
                const char ack = 'k';
                if (::write(acks[1], &ack, 1) != 1) std::_Exit(3);
                if (++k > kSteps) break;
                step(ledger, k);
            }
            for (;;) ::pause();
        }
        ::close(acks[1]);
        int acked = -1;
        for (char ack; acked < killedAt && ::read(acks[0], &ack, 1) == 1;) ++acked;
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        ASSERT_EQ(acked, killedAt) << "the writer ended early (" << status << ")";
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        // The writer may have gone on before the kill reached it: every write it was told
        // had landed is in the pipe.
        for (char ack; ::read(acks[0], &ack, 1) == 1;) ++acked;
        ::close(acks[0]);
        const SyncLedger got = read(file);
        EXPECT_TRUE(got == states[acked] || (acked < kSteps && got == states[acked + 1]))
            << "writes acknowledged: " << acked << ", " << fs::file_size(file) << " bytes";
    }
    // The steps did fold the journal into the file at least once.
    LedgerJournal writer(file);
    SyncLedger ledger = first();
    ASSERT_FALSE(writer.write(ledger));
    const ino_t whole = inodeOf(file);
    bool folded = false;
    for (int k = 1; k <= kSteps && !folded; ++k) {
        step(ledger, k);
        ASSERT_FALSE(writer.write(ledger));
        folded = inodeOf(file) != whole;
    }
    EXPECT_TRUE(folded);
}
