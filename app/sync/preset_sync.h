#pragma once
// The sync of the user's presets between their computers through the shared record
// folder: one record "preset-<id>" of type "Preset" per user preset, its body the
// preset's JSON and its time the last change. Each pass retries the daemon writes that
// wait, compares the daemon's presets with the ledger, fetches what changed in the
// account's zone and carries it into the daemon (the applier), then sends what changed
// here: saves based on the change tag last seen, and removals only of the version last
// seen. `localChanged` (the store calls it whenever the daemon's presets may have
// changed) starts a pass at once when the store's list differs from the ledger;
// otherwise passes come every `poll`, and after a failure with a growing pause of 1, 2,
// 4 ... seconds, at most `kMaxPause`.
//
// A conflict copy that a file-sync service made of a preset's record is kept as a preset
// of its own ("<name> (conflicted copy)") beside the record's version, the user is told
// once, and the copy leaves the folder; a copy that does not read stays where it is. At
// most `kMostConflictCopies` of one preset are kept, the newest; older ones are dropped
// with one notice, and a copy met again (its preset kept already) is merged into it.
//
// Every call of the folder runs on the folder's thread; the pass waits for it there and
// the main thread goes on. The ledger file holds what was sent and seen, so a restart
// picks up where it stopped; it is written on a thread of its own. Main thread only.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/runtime/executor.h"
#include "app/runtime/task.h"
#include "app/store/store_services.h"
#include "app/sync/preset_applier.h"
#include "app/sync/sync_passes.h"
#include "platform/records/record_folder.h"

namespace korvel::app {

class PresetSync final : public SyncCoordinator, public std::enable_shared_from_this<PresetSync> {
public:
    static constexpr std::chrono::seconds kMaxPause{300};
    // Most conflicted copies kept of one preset; older ones past it are dropped.
    static constexpr std::size_t kMostConflictCopies = 3;

    struct Setup {
        std::filesystem::path records;  // the shared record folder
        std::filesystem::path ledger;   // this account's ledger file
        std::string zone;               // this account's zone (already a safe name)
        ZovClient client;
        Executor* main = nullptr;
        std::function<std::vector<Preset>()> current;  // the daemon's presets as the store holds them
        std::function<double()> now;                   // seconds since 2001-01-01 00:00:00 UTC
        std::function<void(const std::string&)> log;
        // A preset whose record a file-sync service had to copy aside (two computers
        // changed it at once), by its name: once for each copy. Both versions are kept,
        // the copy's as a preset of its own.
        std::function<void(const std::string&)> conflict;
        // A preset with more copies than `kMostConflictCopies`: the older ones were
        // dropped; once for each pass that dropped some.
        std::function<void(const std::string&)> conflictsDropped;
        Executor::Duration poll = std::chrono::seconds(5);
    };

    // Starts the sync; none when the ledger file does not read (logged, and sync stays
    // off for this account rather than starting over what it cannot see).
    static std::shared_ptr<PresetSync> start(Setup setup);
    ~PresetSync() override;

    void localChanged() override;
    // Runs a pass as soon as the main thread is free (one running now runs again after).
    void wake();
    // Ends every pass and timer; nothing more is sent.
    void stop();

    const SyncLedger& ledger() const { return applier_->ledger; }
    // Passes ended so far, and whether the last one failed (what a caller may wait on).
    std::int64_t passes() const { return passes_.count(); }
    bool failing() const { return passes_.failing(); }
    // The record names that wait to be saved or removed.
    const std::vector<std::string>& saves() const { return saves_; }
    const std::vector<std::string>& removals() const { return removals_; }

    // The preset id a record name stands for: none unless it is "preset-" and a
    // non-empty id.
    static std::optional<std::string> presetId(const std::string& name);

    explicit PresetSync(Setup setup, SyncLedger ledger);  // use `start`

private:
    Setup setup_;
    platform::records::RecordFolder folder_;
    std::unique_ptr<SyncApplier> applier_;
    platform::records::RecordFolder::Seen seen_;
    std::vector<std::string> saves_;
    std::vector<std::string> removals_;
    SyncPasses passes_;
    bool ledgerFailed_ = false;

    std::set<std::string> told_;  // conflict copies the user was told of

    Task<bool> pass();
    Task<bool> diff();
    Task<bool> send();
    Task<bool> keepConflicts(const std::vector<platform::records::RecordFolder::ConflictCopy>& copies);
    Task<bool> folderFailed(std::string what);
    std::string missing() const;
    // Forgets what the folder held and queues every preset of the ledger to be saved.
    void requeue();
    static std::string conflictId(const std::string& id, const std::string& body);
    bool fail(const std::string& what) { return passes_.fail(what); }
    // Writes the ledger off the main thread; `ledgerSaved` tells how it went.
    void saveLedger();
    void ledgerSaved(const std::optional<std::string>& failed);
    void readEngine();
    std::string engineText() const;
    static void put(std::vector<std::string>& list, const std::string& name);
    static void drop(std::vector<std::string>& list, const std::string& name);
};

}  // namespace korvel::app
