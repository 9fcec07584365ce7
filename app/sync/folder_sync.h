#pragma once
// Sync between the user's computers for the signed-in account, through a folder that a
// file-sync service the user already runs carries between them. It is on while the
// setting "syncFolder" names that folder (an absolute path) and someone is signed in;
// each account has its own zone in the folder and its own ledger files (presets, and the
// settings and assignments) in the support folder, all named by a hash of the account's
// user id, never by the id itself.
//
// `FolderSync` is the engine of one account over that folder: it owns the coordinator,
// keeps the record names it queues as pending changes (kept in the engine's state, which
// the coordinator commits into the preset ledger), sends them soon after they are queued,
// one sent event per record and each record built from the coordinator at that moment,
// and fetches the zone every `poll`: whole at first, then what the zone's change watch
// named since the last look (whole again when the watch cannot tell, and once a minute). Every call of
// the folder runs on the folder's thread; the main thread never waits on it. Main thread
// only.
//
// Once made, the engine follows the account as events: a sign-out (or the setting
// cleared) starts its coordinator over with no account available and leaves the account's
// ledger files as they are; a sign-in goes on from the signing-in account's stored
// ledgers; another folder for the same account starts it over there (`moveTo`).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/client/zov_client.h"
#include "app/runtime/executor.h"
#include "app/runtime/task.h"
#include "app/sync/ledger_coordinator.h"
#include "app/sync/sync_engine.h"
#include "app/sync/sync_note.h"
#include "app/sync/touched_map.h"
#include "platform/records/record_folder.h"

namespace korvel::app {

class EQStore;

class FolderSync final : public CloudSync, public SyncEngine, public std::enable_shared_from_this<FolderSync> {
public:
    static constexpr std::chrono::seconds kMaxPause{300};
    // Most changes sent before the engine's state is saved again.
    static constexpr std::size_t kBatch = 50;
    // Files that are none of korvel's in the zone, from which on the window tells of them:
    // each look at the whole zone lists them.
    static constexpr std::size_t kStraysTold = 1000;

    struct Setup {
        std::string user;                // the account's user id
        std::filesystem::path records;   // the shared folder
        std::filesystem::path ledger;    // the preset ledger's file
        std::filesystem::path keyFile;   // the key file
        std::string zone;                // already a safe name
        ZovClient client;
        Executor* main = nullptr;
        Executor::Duration poll = std::chrono::seconds(5);
        std::function<double()> now;
        std::function<void(const std::string&)> log;
        std::function<std::vector<Preset>()> current;
        std::function<void(const std::string&)> conflict;
        std::function<void(const std::string&)> conflictsDropped;
    };
    // A pending change: a record to save or delete by name, or the zone to make.
    struct Change {
        enum class Kind { save, deletion, zone };
        Kind kind = Kind::save;
        std::string name;
        bool operator==(const Change&) const = default;
    };

    // Reads both ledgers and starts; without a coordinator (sync off for the account, and
    // logged) when either does not read.
    static std::shared_ptr<FolderSync> start(Setup setup);
    explicit FolderSync(Setup setup);  // use `start`
    ~FolderSync() override;

    std::string user;
    std::filesystem::path records;
    std::shared_ptr<LedgerCoordinator> coordinator() const { return coordinator_; }

    void save(const std::vector<std::string>& names) override;
    void remove(const std::vector<std::string>& names) override;
    void saveZone() override;
    std::optional<EngineState> unsaved() override;
    // One thing the engine saw, handed to the coordinator (after a retry of what waits for
    // the daemon); returns once the coordinator's work for it ended.
    Task<void> handleEvent(SyncEvent event);
    // Fetches nothing and sends nothing any more; a fetch or send under way is cancelled.
    void stop() override;
    // The account's shared folder is now `folder` (the setting changed), its ledger files
    // named for it: to the coordinator an account change to another account, which starts
    // it over. Nothing for an engine stopped or without a coordinator.
    void moveTo(std::filesystem::path folder, std::filesystem::path ledger, std::filesystem::path keyFile);

    // No account signed in (or no folder set): the coordinator started over with no account
    // available, nothing is fetched or sent, and the account's ledgers stay on the disk as
    // they were. Nothing for an engine stopped, signed out or without a coordinator.
    void signOut();
    // An account signed in again, over `folder`: the coordinator goes on from that
    // account's stored ledgers (never from the empty ones of the sign-out), and syncing
    // starts. False, signed out still, when they do not read (logged).
    bool signIn(std::string account, std::filesystem::path folder, std::filesystem::path ledger, std::filesystem::path keyFile);
    bool signedOut() const { return signedOut_; }

    // What waits to be sent, the fetches ended so far and whether the last one failed.
    const std::vector<Change>& pending() const { return pending_; }
    std::int64_t fetches() const { return fetches_; }
    bool failing() const { return fetchFailure_.failing() || sendFailure_.failing(); }

    // The engine's own text as the preset ledger keeps it (what waits, the folder seen),
    // and the whole state read back from it and the ledger's records.
    std::string state() const;
    bool restore(const std::string& text, const std::map<std::string, std::string>& records);

private:
    struct Files {
        std::filesystem::path ledger;
        std::filesystem::path keys;
    };
    std::shared_ptr<Files> files_;  // shared with the coordinator's writers
    struct Stored {
        SyncLedger ledger;
        std::optional<KeyFile> keys;
    };
    static std::optional<Stored> readStored(const std::filesystem::path& ledger, const std::filesystem::path& keyFile,
                                            const std::function<void(const std::string&)>& log);
    void resumeState();  // the engine's state from the coordinator's ledger
    void begin();        // the first state told, and polling started
    bool signedOut_ = false;
    void forget();  // what was seen of, and waited to go to, the folder left
    void landed();  // the folder answered the change on its way
    // What stands in the way now (none: nothing), told to the coordinator and logged when it changes.
    void obstruct(std::optional<std::string> sentence);
    void sent(const std::string& name);  // a send changed what `seen_` holds of the name
    Setup setup_;
    platform::records::RecordFolder folder_;
    std::shared_ptr<LedgerCoordinator> coordinator_;
    // Marked with what changed since the coordinator last took the state.
    TouchedMap<platform::records::RecordFolder::Seen::mapped_type> seen_;
    EngineState takeState();  // the state's text, and the records changed since last taken
    std::vector<Change> pending_;
    std::optional<Change> inFlight_;  // taken from `pending_` and handed to the folder
    SyncNote fetchFailure_;
    SyncNote sendFailure_;
    std::optional<Job> polling_;
    std::optional<Job> sending_;
    bool stopped_ = false;
    bool dirty_ = false;  // requests changed the state since the coordinator last had it
    // The folder's look whose answer `seen_` holds (with what sends changed since, which the
    // folder's watch names to the next look): the next fetch asks only what changed since
    // it. None: the next fetch reads the zone whole.
    std::optional<std::uint64_t> look_;
    // While a fetch runs: the names whose tags a send changed in `seen_` meanwhile; and the
    // names whose file the next look at what changed reads again, since a send changed
    // them while the last one read them.
    std::optional<std::set<std::string>> sentSince_;
    std::set<std::string> again_;
    std::int64_t fetches_ = 0;
    std::int64_t sendFailures_ = 0;
    // The folder the engine found at the shared folder's path when it last looked (kept
    // with the state, so across restarts too); another one there later holds another
    // store of records.
    std::optional<std::string> folderSeen_;
    static std::optional<std::string> savedFolder(const std::string& state);

    void add(Change change);
    void kick();
    std::string missing() const;
    Task<void> fetch();
    // Takes in what the folder's watch said changed since `look_`.
    Task<void> fetchedChanges(platform::records::RecordFolder::Delta delta);
    // A fetch's events: the step and what it found, then its end (the copies it found
    // taken care of, the state saved).
    Task<void> tellFetched(std::vector<platform::records::CloudRecord> records,
                           std::vector<std::pair<std::string, std::string>> deletions);
    Task<void> tellFetchEnd(std::vector<platform::records::RecordFolder::ConflictCopy> conflicts);
    // Whether the folder looked at is still the one seen before; a new one is told to the
    // coordinator as another account's, and the engine starts over with it.
    Task<bool> sameFolder();
    Task<void> send();
    static Task<void> polling(std::weak_ptr<FolderSync> weak, Executor::Duration poll);
    static Task<void> sending(std::weak_ptr<FolderSync> weak, Executor::Duration pause);
    LedgerCoordinator::CopyDesk desk() const;
};

// "korvel-" and the first 32 hex digits of the SHA-256 of the user id: a zone name and a
// file name whatever bytes the id holds.
std::string accountName(const std::string& userId);

// The name of the account's ledger files over that folder: `accountName` and the first
// 16 hex digits of the SHA-256 of the folder's path, so that what was seen in one folder
// is never read as deletions in another.
std::string ledgerName(const std::string& userId, const std::filesystem::path& folder);

struct FolderSyncPlace {
    ZovClient client;
    Executor* main = nullptr;
    Executor::Duration poll = std::chrono::seconds(5);
};

// Makes `store.syncs.followCloud` bring the sync in line with the signed-in account and the
// setting (an engine made at the first sign-in, then told each sign-out, sign-in and new
// folder), follows the account's user from now on, and runs it once.
void followFolderSync(EQStore& store, FolderSyncPlace place);

}  // namespace korvel::app
