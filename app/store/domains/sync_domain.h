#pragma once
// `SyncDomain`: the store's cloud sync: the sync engine of the signed-in user and the folder
// it goes through, the iCloud key sync and its status, the daemon's sync snapshot on its way
// to the key sync (an initial adoption after every full read, the re-read of GET /sync/state
// with its growing pauses), the direct writes of synced settings the store makes while the key
// ledger is not in force and where they landed, and whether the key sync carries the synced
// settings and the auto-preset assignments now. It answers the Account tab's `SyncView`. Main
// thread only.

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/client/reply_gate.h"
#include "app/runtime/observed.h"
#include "app/runtime/task.h"
#include "app/store/domains/plugins_domain.h"
#include "app/store/sources/sync_source.h"
#include "app/store/store_services.h"
#include "app/store/store_shared.h"
#include "app/wire/sync_snapshot.h"

namespace korvel::app {

class WindowsDomain;

class SyncDomain final : public SyncView {
public:
    // What the domain asks of the rest of the store.
    struct Hooks {
        // The key ledger was saved: holds it no longer keeps pending are released.
        std::function<void()> keysChanged;
        // Brings the shown auto-preset assignments in line with the key sync.
        std::function<void()> showContext;
        // Whether a direct write of synced settings the plugin chain made is still out.
        std::function<bool()> writingDirectly;
        // The auto-preset send in flight, if any; and the key sync takes the assignments
        // over, so the pending ones are dropped.
        std::function<std::optional<Job>()> assignmentsSending;
        std::function<void()> assignmentsTaken;
        // A "sync" event told of the daemon's run: its snapshot's epoch, none when the
        // snapshot did not read.
        std::function<void(std::optional<std::string> epoch)> daemonRun;
        // A direct write failed: the daemon's state is read again, and the failure reported.
        std::function<void()> resync;
        std::function<void(std::exception_ptr, std::optional<AnalyticsAction>)> failed;
    };

    // `windows`: the graph colours the key sync carries.
    SyncDomain(StoreShared& shared, WindowsDomain& windows, Hooks hooks);
    SyncDomain(const SyncDomain&) = delete;
    SyncDomain& operator=(const SyncDomain&) = delete;
    // Stops the cloud sync and retires the key sync: their tasks may outlive the store.
    ~SyncDomain();

    // The cloud sync of the signed-in user and its status.
    const Observed<std::shared_ptr<CloudSync>>& cloud() const { return cloud_; }
    const Observed<SyncStatus>& syncStatus() const { return syncStatus_; }
    // The cloud sync engine that runs now for the signed-in user; none: sync stopped.
    void setCloud(std::shared_ptr<CloudSync> engine) { cloud_.set(std::move(engine)); }
    // The folder the user's computers sync through, as the setting `kSyncFolderSetting`
    // holds it; none while sync is off.
    const Observed<std::optional<std::string>>& syncFolder() const { return syncFolder_; }
    // Starts or restarts the cloud sync for the account just signed in. Unset: none.
    std::function<void()> followCloud;
    // Asks the user for a folder through the desktop's file chooser and answers it, or
    // none when they cancelled; set by the application. Unset: nothing is asked.
    std::function<void(std::function<void(std::optional<std::string>)>)> chooseFolder;

    // The iCloud key sync (see `attach`), and whether a daemon sync snapshot is being
    // adopted.
    const std::shared_ptr<SyncCoordinator>& keySync() const { return keySync_; }
    bool syncAdopting() const { return syncAdopting_; }
    // The daemon's latest sync snapshot, handed to the key sync by `feedSync`.
    // `syncInitial`: the next hand-over is an initial adoption (set by every full read);
    // `syncInvalid`: a pushed snapshot did not read, so none is taken until the next full
    // read. What direct writes of synced settings committed since the full read.
    const std::optional<SyncSnapshot>& syncSnapshot() const { return syncSnapshot_; }
    bool syncInitial() const { return syncInitial_; }
    bool syncInvalid() const { return syncInvalid_; }
    std::optional<std::int64_t> legacyCommitted() const { return legacyCommitted_; }
    bool legacyUnknown() const { return legacyUnknown_; }

    // The key applier once it adopted a daemon sync snapshot, or while one is being adopted;
    // none before, and without a key sync or applier.
    const SyncKeyApplier* adoptedKeys() const;
    // Whether the key ledger carries the synced settings now (an adopted applier that takes
    // local writes), and whether it still has a write of the setting pending.
    bool keyLedgerInForce() const;
    bool keyPending(SyncField field) const;
    // A direct write of synced settings landed at the state revision (none: where is not
    // known, as after a failure); the sync's first adoption reads again if it may miss it.
    void legacyLanded(std::optional<std::int64_t> revision);
    // A write of settings the key sync also carries, while its key ledger is not in force
    // (else `otherwise` runs): where it landed is kept for the sync's first adoption; a
    // failure reads the daemon's state again and is reported against `action`.
    void performLegacy(AnalyticsAction action, std::function<void()> otherwise,
                       std::function<Task<std::optional<std::int64_t>>()> write);
    // The data of a "sync" event: kept and fed when it reads; when it does not, the key
    // sync stops taking snapshots until the next full read. Never throws.
    void followSync(const std::string& data);
    // The key ledger as the plugin chain's writes see it, asking `sync` when they ask.
    static PluginsDomain::Sync pluginLedger(SyncDomain& sync);
    // Hands changed switches of synced settings to the ledger and uploads them; false when
    // it takes no local writes.
    bool toLedger(const std::vector<std::pair<SyncField, bool>>& changed);

    // Takes the sync folder from the user's defaults.
    void readDefaults();
    // Sets the folder (an absolute path) or clears it, keeps it in the defaults and
    // brings sync in line; a relative path is refused and changes nothing.
    void setSyncFolder(std::optional<std::string> folder);
    // Asks for a folder through `chooseFolder` and syncs through the one chosen; turns
    // sync off.
    void chooseSyncFolder() override;
    void syncOff() override { setSyncFolder(std::nullopt); }
    // The status and the folder, observed.
    SyncStatus syncStatusNow() override { return syncStatus_.get(); }
    std::optional<std::string> syncFolderNow() override { return syncFolder_.get(); }
    std::optional<std::string> syncObstacleNow() override { return syncObstacle_.get(); }
    // The data of a "sync" event becomes the snapshot when it reads (true); when it does
    // not, no snapshot is taken or fed until the next full read (false). Never throws.
    bool takeSnapshot(const std::string& data);
    // A new connection's full read begins: its first snapshot is adopted afresh.
    void connectionStarted();
    // Makes `coordinator` the key sync (none: no key sync), retiring the one before; it
    // adopts the daemon's current sync snapshot afresh.
    void attach(std::shared_ptr<SyncCoordinator> coordinator);
    // Hands `syncSnapshot` to the key sync: an initial adoption waits for assignment sends
    // and re-reads a snapshot that may miss a direct write; then the key applier observes
    // it, imports and uploads run.
    void feedSync();
    // Reads GET /sync/state again; a failure is retried after a growing pause.
    void rereadSync();
    // Ends a sync re-read: older replies are dropped, the pending one cancelled.
    void syncRereadEnded();
    // Derives `syncStatus` from the key sync and the re-read failures, and tells of an
    // outage of the key sync's daemon writes once, and of its end once.
    void syncHealth();
    // The failed re-reads of GET /sync/state in a row.
    std::int64_t rereadFailures() const { return rereadFailures_; }

private:
    // Takes the store's hooks back from the key sync and retires it.
    void release();
    void rereadFailed(ReplyGate::Ticket ticket);
    static Task<void> legacyWrite(SyncDomain* sync, AnalyticsAction action, std::function<void()> otherwise,
                                  std::function<Task<std::optional<std::int64_t>>()> write);
    static Task<void> afterSend(SyncDomain* sync, ReplyGate::Ticket ticket, Job sending);
    static Task<void> reading(SyncDomain* sync, ReplyGate::Ticket ticket);
    static Task<void> rereadLater(SyncDomain* sync, Executor::Duration wait, ReplyGate::Ticket ticket);

    StoreShared& shared_;
    WindowsDomain& windows_;
    Hooks hooks_;
    Observed<std::shared_ptr<CloudSync>> cloud_;
    Observed<SyncStatus> syncStatus_{SyncStatus::off};
    Observed<std::optional<std::string>> syncFolder_;
    Observed<std::optional<std::string>> syncObstacle_;
    std::shared_ptr<SyncCoordinator> keySync_;
    bool syncAdopting_ = false;
    std::optional<SyncSnapshot> syncSnapshot_;
    bool syncInitial_ = false;
    bool syncInvalid_ = false;
    std::optional<std::int64_t> legacyCommitted_;
    bool legacyUnknown_ = false;
    // A re-read of GET /sync/state in flight, the failed ones in a row and the one waiting.
    bool rereading_ = false;
    std::int64_t rereadFailures_ = 0;
    std::optional<Job> rereadTimer_;
    bool outageShown_ = false;  // the user was told of the current outage of sync writes
    std::int64_t legacyWrites_ = 0;  // `performLegacy` writes under way
};

}  // namespace korvel::app
