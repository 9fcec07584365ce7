#pragma once
// The key sync of one signed-in account through the shared record folder: the synced
// settings and auto-preset assignments (one "SyncEntry" record per key) travel between
// the user's computers, each settled by the key applier. Each pass fetches what changed
// in the account's zone and lets every key record compete for its key (a record that
// does not read, or claims the winner's version with another value, is set aside), takes
// the daemon's assignments in as seeds after the first complete fetch, then saves the
// record of every key whose winner the folder does not hold yet, based on the change tag
// last seen (a save refused because the record moved on lets that version compete, and
// ours is sent again only while it still wins). Passes come when something waits to be
// saved and every `poll` otherwise; after a failure with a growing pause of 1, 2, 4 ...
// seconds, at most `kMaxPause`.
//
// It is the store's key sync: the store hands it the daemon's snapshots and the user's
// changes of synced settings and assignments through `keys`, and reads the ledger's view
// there. Every call of the folder runs on the folder's thread, never holding the main
// thread. Main thread only.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "app/runtime/executor.h"
#include "app/runtime/task.h"
#include "app/store/store_services.h"
#include "app/sync/key_applier.h"
#include "app/sync/key_file.h"
#include "app/sync/sync_passes.h"
#include "platform/records/record_folder.h"

namespace korvel::app {

class KeySync final : public SyncCoordinator, public std::enable_shared_from_this<KeySync> {
public:
    static constexpr std::chrono::seconds kMaxPause{300};

    struct Setup {
        std::filesystem::path records;  // the shared record folder
        std::filesystem::path file;     // this account's key file
        std::string zone;               // this account's zone (already a safe name)
        ZovClient client;
        Executor* main = nullptr;
        std::function<double()> now;  // seconds since 2001-01-01 00:00:00 UTC
        std::function<void(const std::string&)> log;
        Executor::Duration poll = std::chrono::seconds(5);
    };

    // Starts the key sync; none when the key file can neither be read nor set aside
    // (logged; sync of keys stays off for this account).
    static std::shared_ptr<KeySync> start(Setup setup);
    KeySync(Setup setup, KeyFile file);  // use `start`
    ~KeySync() override;

    void importIfReady() override;
    void uploads() override;
    void retire() override;
    // Runs a pass as soon as the main thread is free (one running now runs again after).
    void wake();

    const KeyFile& file() const { return file_; }
    KeyApplier& applier() const { return *applier_; }
    // Passes ended so far; whether the last one failed.
    std::int64_t passes() const { return passes_.count(); }
    bool failing() const { return passes_.failing(); }

    // The record name of a key and the record of a name to save: the winner of the key
    // named so, while it waits to be uploaded; none otherwise.
    std::optional<platform::records::CloudRecord> record(const std::string& name) const;
    // Takes one fetched "SyncEntry" record: true when its value became its key's winner.
    bool stage(const platform::records::CloudRecord& record);

private:
    Setup setup_;
    platform::records::RecordFolder folder_;
    KeyFile file_;
    std::shared_ptr<KeyApplier> applier_;
    platform::records::RecordFolder::Seen seen_;
    SyncPasses passes_;
    bool batching_ = false;
    bool keysSaved_ = true;

    void makeKeys();
    void saveKeys();
    void refreshView();
    bool waiting() const;
    Task<bool> pass();
    Task<bool> send();
    Task<bool> folderFailed(std::string what);
    // What a pass says when the sync folder is not there.
    std::string missing() const;
    bool fail(const std::string& what) { return passes_.fail(what); }
};

}  // namespace korvel::app
