#pragma once
// The journal beside a preset ledger file: what each write changed, appended and flushed,
// so that a write costs what changed and not the whole ledger.
//
// "<file>.journal" is a header line naming the ledger file it follows (its inode, size
// and checksum), then one line per write: the entries of the presets that changed (null
// for one dropped) and each other member that changed (null when it went). Each line
// carries its own checksum; a line cut short by a crash was never acknowledged, and ends
// the replay. The ledger is written whole, and its journal begun anew, at the first write
// after the ledger was read (so at every start), when the file or the journal is not the
// one this writer left, after a failed append, and once the journal would grow past the
// file's size (at least `kJournalFloor`). A journal whose header names another file (a
// whole write landed and the journal's renewal did not) is stale and read as empty; a
// ledger file without a journal reads as it always did.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>
#include <variant>

#include "app/sync/preset_ledger.h"

namespace korvel::app {

inline constexpr std::size_t kJournalFloor = 256u << 10;

std::filesystem::path journalOf(const std::filesystem::path& file);

// The ledger file with its journal's lines applied; as `readLedgerFile` for the file.
std::variant<SyncLedger, std::string> readJournaledLedger(const std::filesystem::path& file);

// The writer of one ledger file and its journal. One thread at a time.
class LedgerJournal {
public:
    explicit LedgerJournal(std::filesystem::path file);
    ~LedgerJournal();
    LedgerJournal(const LedgerJournal&) = delete;
    LedgerJournal& operator=(const LedgerJournal&) = delete;

    // Writes the ledger: its changes since the last write appended to the journal, or the
    // whole file. A ledger equal to the one last written writes nothing. The failure's
    // words, if any (the next write is then whole).
    std::optional<std::string> write(const SyncLedger& ledger);

private:
    std::filesystem::path file_;
    std::filesystem::path journal_;
    std::optional<SyncLedger> written_;  // what the file and its journal hold together
    int fd_ = -1;                         // the journal, open for appending
    ino_t fileInode_ = 0;
    ino_t journalInode_ = 0;
    std::size_t fileBytes_ = 0;
    std::size_t journalBytes_ = 0;

    std::optional<std::string> whole(const SyncLedger& ledger);
    bool stillOurs() const;
    void drop();
};

}  // namespace korvel::app
