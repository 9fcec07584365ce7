#pragma once
// The journal beside a preset ledger file: what each write changed, appended and flushed,
// so that a write costs what changed and not the whole ledger.
//
// "<file>.journal" is a header line naming the ledger file it follows (its inode, size
// and checksum), then one line per write: the entries of the presets and the engine's
// records that changed (null for one dropped) and each other member that changed (null
// when it went). The writer is told what changed (`LedgerChange`); it never compares
// whole ledgers. Each line
// carries its own checksum; a line cut short by a crash was never acknowledged, and ends
// the replay. The ledger is written whole, and its journal begun anew, at the first write
// after the ledger was read (so at every start), when the file or the journal is not the
// one this writer left, after a failed append, and once the journal would grow past the
// file's size (at least `kJournalFloor`). A journal whose header names another file (a
// whole write landed and the journal's renewal did not) is stale and read as empty; a
// ledger file without a journal reads as it always did.

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <variant>
#include <vector>

#include "app/sync/preset_ledger.h"

namespace korvel::app {

inline constexpr std::size_t kJournalFloor = 256u << 10;

std::filesystem::path journalOf(const std::filesystem::path& file);

// The members of a ledger besides its presets and records: small, so always carried whole.
struct LedgerMembers {
    bool fetchedOnce = false;
    std::optional<std::string> engine;
    std::optional<std::vector<SyncLedger::Pending>> waiting;
    std::optional<std::map<std::string, double>> deleted;
    static LedgerMembers of(const SyncLedger& ledger);
    // Puts these members in `ledger`.
    void putIn(SyncLedger& ledger) &&;
    bool operator==(const LedgerMembers&) const = default;
};

// What one write changes of a ledger: the ledger whole, or the presets' entries and the
// engine's records marked since the last write (none: dropped) and the other members as
// they are now.
struct LedgerChange {
    std::optional<SyncLedger> whole;
    std::map<std::string, std::optional<SyncLedger::Entry>> presets;
    std::map<std::string, std::optional<std::string>> records;
    LedgerMembers members;

    // What is marked in the ledger, whose marks are then forgotten; the ledger whole when
    // all of its presets or records are marked.
    static LedgerChange of(SyncLedger& ledger);
    static LedgerChange wholeOf(SyncLedger& ledger);
    // This change and then `later`, as one.
    void then(LedgerChange later);
};

// The ledger file with its journal's lines applied; as `readLedgerFile` for the file.
std::variant<SyncLedger, std::string> readJournaledLedger(const std::filesystem::path& file);

// The writer of one ledger file and its journal. One thread at a time.
class LedgerJournal {
public:
    explicit LedgerJournal(std::filesystem::path file);
    ~LedgerJournal();
    LedgerJournal(const LedgerJournal&) = delete;
    LedgerJournal& operator=(const LedgerJournal&) = delete;

    // Writes a change: appended to the journal, or with the whole file. A change that
    // changes nothing writes nothing. The failure's words, if any (the next write is then
    // whole). A change that is not whole needs a whole one before it.
    std::optional<std::string> write(LedgerChange change);
    // The ledger's marked changes, or the ledger whole when this writer wrote none yet.
    std::optional<std::string> write(SyncLedger& ledger);
    // The journal closed: the next write is whole.
    void close();

private:
    std::filesystem::path file_;
    std::filesystem::path journal_;
    std::optional<SyncLedger> ledger_;  // the ledger as the writes so far leave it
    int fd_ = -1;                         // the journal, open for appending
    ino_t fileInode_ = 0;
    ino_t journalInode_ = 0;
    std::size_t fileBytes_ = 0;
    std::size_t journalBytes_ = 0;

    std::optional<std::string> whole();
    bool stillOurs() const;
};

}  // namespace korvel::app
