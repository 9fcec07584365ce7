#pragma once
// The sync coordinator of one signed-in account: it sits between the sync engine, the two
// ledgers and the daemon. It owns the preset applier (with the preset ledger) and the key
// applier (with the key file's ledger), turns local preset changes and synced choices into
// queued record names (`localChanged`, `uploads`), builds each record when the engine asks
// (`record`), carries fetched records into the daemon or into the key ledger (`fetched`),
// ends each fetch (`fetchEnded`: the key file's first complete fetch, the requeue of what
// the folder misses, the seed import of the daemon's assignments), and settles sent and
// failed saves (`sent`). It is the store's key sync (`SyncCoordinator`).
//
// Persistence: the key file is written before the preset ledger, and the engine's state
// (`latest`) reaches the preset ledger (`committed`) only once the key file that matches it
// was written; the ledger's entries are written with that state, never ahead of it, and
// no daemon write is sent before the key file holds it either. Both files are written off
// the main thread (a flush may take long), one key file write at a time, the changes made
// meanwhile going with the next; a failed write is logged once and never thrown. Main
// thread only.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/runtime/executor.h"
#include "app/runtime/task.h"
#include "app/store/store_services.h"
#include "app/sync/key_applier.h"
#include "app/sync/key_file.h"
#include "app/sync/ledger_journal.h"
#include "app/sync/preset_applier.h"
#include "app/sync/sync_engine.h"
#include "app/sync/sync_note.h"
#include "platform/records/record_folder.h"

namespace korvel::app {

class LedgerCoordinator final : public SyncCoordinator, public std::enable_shared_from_this<LedgerCoordinator> {
public:
    // Most conflicted copies kept of one preset; older ones past it are dropped.
    static constexpr std::size_t kMostConflictCopies = 3;

    struct Setup {
        ZovClient client;
        Executor* main = nullptr;
        SyncFiles files;
        std::function<double()> now;                   // seconds since 2001-01-01 00:00:00 UTC
        std::function<std::vector<Preset>()> current;  // the application's presets
        std::function<void(const std::string&)> log;
        // A preset whose record a file-sync service copied aside, by its name (once per
        // copy kept); a preset with more copies than `kMostConflictCopies` (once per fetch
        // that dropped some).
        std::function<void(const std::string&)> conflict;
        std::function<void(const std::string&)> conflictsDropped;
    };
    // What the engine lends for a file-sync service's conflict copies: claims one (the
    // name it has now, or none when another program took it), ends a claimed one, puts
    // one back.
    struct CopyDesk {
        std::function<Async<std::optional<std::string>>(std::string file)> claim;
        using Failed = std::optional<platform::records::RecordFolder::Failure>;
        std::function<Async<Failed>(std::string claimed)> remove;
        std::function<Async<Failed>(std::string claimed, std::string file)> release;
    };

    // `keyFile` none: a fresh key file (fetching, a new writer).
    static std::shared_ptr<LedgerCoordinator> make(SyncLedger ledger, std::optional<KeyFile> keyFile, Setup setup);
    LedgerCoordinator(SyncLedger ledger, std::optional<KeyFile> keyFile, Setup setup);  // use `make`

    // The engine that queues records (not owned); none: changes stay in the ledgers.
    SyncEngine* engine = nullptr;
    // The key file was in phase fetching when the coordinator was made: a full fetch is due.
    bool fromScratch = false;
    // The engine's newest state, and the one the preset ledger carries.
    std::optional<std::string> latest;
    std::optional<std::string> committed;
    // A zone's fetch reported an error during the fetch now running.
    bool incomplete = false;

    const SyncLedger& ledger() const { return applier_->ledger; }
    const KeyFile& file() const { return file_; }
    KeyApplier& applier() const { return *keys_; }
    // Preset records seen during the first full fetch, with their times.
    const std::map<std::string, double>& seen() const { return seen_; }

    void setAccountAvailable(bool available);
    // The engine's state as it changed: `latest`, and its records, committed by `save`.
    void take(EngineState state);
    // Writes the key file, then the preset ledger with the engine state committed (once
    // the key file that matches it is written).
    void save();
    // Writes at once what waits for the key file's write under way, to the file named now
    // (before the engine names another, or none).
    void keysNow();
    // Ends once the key file holds every change made to it so far (at once when it does);
    // it waits on through failed writes, for the next that works. Ends with `Cancelled`
    // when the coordinator starts over (those changes went with its ledgers) or retires.
    Async<void> keysStored();
    // Re-sends the waiting preset writes to the daemon, then saves; nothing when none wait.
    void retryPending();
    // Starts over for another account: empty ledgers, a fresh key file with the same writer.
    void accountChanged();
    // Goes on from an account's stored ledgers (a sign-in after a sign-out): as a start
    // over them, keeping what was chosen here meanwhile. `keyFile` none: a fresh one.
    void resume(SyncLedger ledger, std::optional<KeyFile> keyFile);

    void localChanged() override;
    void uploads() override;
    void importIfReady() override;
    void retire() override;
    std::optional<SyncRecord> record(const std::string& name) const;

    Task<void> fetched(std::vector<SyncRecord> records, std::vector<std::pair<std::string, std::string>> deletions);
    void fetchEnded(bool succeeded);
    Task<void> sent(std::vector<SyncRecord> saved, std::vector<FailedSave> failed);
    // The folder lost the zone: nothing it held before is a deletion, and every preset of
    // the ledger goes out again.
    void zoneLost();
    // A file-sync service's copies of records: a preset's is kept as a preset of its own
    // beside the record's version, a key's competes for its key; each then leaves the
    // folder. True when presets were kept (they go out with the next local change).
    Task<bool> copies(std::vector<platform::records::RecordFolder::ConflictCopy> found, CopyDesk desk);

    static std::optional<std::string> presetId(const std::string& name);

private:
    Setup setup_;
    std::unique_ptr<SyncApplier> applier_;
    KeyFile file_;
    std::shared_ptr<KeyApplier> keys_;
    std::map<std::string, double> seen_;
    bool keysSaved_ = true;
    bool batching_ = false;
    bool retired_ = false;
    // Fetched, sent and copied records being applied now; a diff of the daemon's presets
    // running, asked for again meanwhile, and put off until the applying ends.
    std::int64_t applying_ = 0;
    bool diffing_ = false;
    bool diffAgain_ = false;
    bool diffAfterApplying_ = false;
    // The last piece of applying ended: a diff put off for it runs now.
    void appliedAll() noexcept;
    std::int64_t saving_ = 0;  // preset ledger writes asked for
    // What was last written of each: a save that changes nothing writes nothing.
    std::optional<KeyFile> keysWritten_;
    // The key file writes under way (what the last writes), the writes waiting for them
    // (one per phase, each with the count of changes it holds), and the count of changes
    // asked to be written against the count the file holds.
    std::optional<KeyFile> keysWriting_;
    std::int64_t keysInFlight_ = 0;
    std::vector<std::pair<std::int64_t, KeyFile>> keysNext_;
    std::int64_t keysAsked_ = 0;
    std::int64_t keysHeld_ = 0;
    // The engine's states waiting for the key file write that matches each (the count of
    // changes it must hold), oldest first; and the waits for the key file (`keysStored`).
    struct Riding {
        std::int64_t needs = 0;
        std::optional<std::string> latest;
        std::map<std::string, std::optional<std::string>> records;
        bool cleared = false;
    };
    std::vector<Riding> riding_;
    static constexpr std::size_t kMostRiding = 16;
    void ride(Riding now);
    std::vector<std::pair<std::int64_t, Completion<void>>> keysWaits_;
    void writeKeys(std::int64_t covers, KeyFile content);
    void keysNext();
    void endKeysWaits();
    static Async<void> keysStoredBy(std::weak_ptr<LedgerCoordinator> weak);
    void keysLanded(std::int64_t generation, std::int64_t covers, KeyFile wrote, std::optional<std::string> failed);
    void commit(Riding riding);
    // Commits the states whose key file landed; writes the preset ledger (while no state
    // waits for the key file).
    void commitLanded();
    void writeLedger();
    std::optional<LedgerMembers> membersWritten_;
    bool wholeNext_ = true;  // the preset ledger's next write is whole (the first, or after a failure)
    // The engine's records changed since the last commit, and whether all went first.
    std::map<std::string, std::optional<std::string>> records_;
    bool recordsCleared_ = false;
    SyncNote saveFailure_;
    SyncNote keysFailure_;
    std::set<std::string> told_;  // conflict copies the user was told of

    void makeKeys();
    // New appliers over these ledgers, the next generation (the daemon's snapshot kept).
    void restart(SyncLedger ledger, std::optional<KeyFile> keyFile);
    void saveKeys();
    void refreshView();
    bool stage(const SyncRecord& record);
    Task<bool> apply(const SyncRecord& record);
    void keep(const std::optional<std::string>& system, const std::string& name);
    void retryEntry(const SyncRecord& record, const SyncSaveFailure& failure);
    Task<void> retry(SyncRecord record, SyncSaveFailure failure);
    void requeue();
    void queueSave(const std::string& name);
    static Task<void> retrying(std::shared_ptr<LedgerCoordinator> self);
    static Task<void> diff(std::shared_ptr<LedgerCoordinator> self);
    // Counts a piece of applying for as long as it lives.
    struct Applying {
        explicit Applying(LedgerCoordinator& c) : c_(c) { ++c_.applying_; }
        ~Applying() {
            if (--c_.applying_ == 0) c_.appliedAll();
        }
        Applying(const Applying&) = delete;
        Applying& operator=(const Applying&) = delete;
        LedgerCoordinator& c_;
    };
    static std::string conflictId(const std::string& id, const std::string& body);
};

}  // namespace korvel::app
