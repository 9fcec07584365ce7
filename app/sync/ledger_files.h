#pragma once
// The preset sync ledgers' own thread. A ledger write is flushed to the disk (its changes
// appended to the ledger's journal, or the whole file: ledger_journal.h), and on a busy
// disk a flush takes long enough that a window would not redraw, so no ledger write runs
// on the main thread. Each write is told what changed (`LedgerChange`); writes to one file
// coalesce into one change, so at most one waits per file. Writes run in the order asked, and a
// read waits for the writes asked before it, so a sync started again reads what the one
// before it saved.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

#include "app/runtime/executor.h"
#include "app/sync/ledger_journal.h"
#include "app/sync/preset_ledger.h"

namespace korvel::app {

struct LedgerFiles {
    // Any thread. `done` gets the write's failure, or none, through `reply`; a write
    // still waiting when a later one to the same file comes is made with it, and only the
    // later `done` runs. The first write after a read is whole.
    static void write(std::filesystem::path path, LedgerChange change, std::shared_ptr<Executor::Door> reply,
                      std::function<void(std::optional<std::string>)> done);
    // Any thread. Runs `job` on the ledgers' thread after the writes asked before it (the
    // key file's writes go there too, in the order asked).
    static void after(std::function<void()> job);
    // Any thread but the ledgers' own; waits there.
    static std::variant<SyncLedger, std::string> read(const std::filesystem::path& path);
    // Any thread but the ledgers' own: waits until every write asked before is made, and
    // closes the journals (the next write of each file is whole).
    static void flush();
};

}  // namespace korvel::app
