#pragma once
// Sync between the user's computers for the signed-in account, through a folder that a
// file-sync service the user already runs carries between them. It is on while the
// setting "syncFolder" names that folder (an absolute path) and someone is signed in;
// each account has its own zone in the folder and its own ledger files (presets, and the
// settings and assignments) in the support folder, all named by a hash of the account's
// user id, never by the id itself.
// Main thread only.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/client/zov_client.h"
#include "app/runtime/executor.h"
#include "app/sync/key_sync.h"
#include "app/sync/preset_sync.h"

namespace korvel::app {

class EQStore;

// The engine of one signed-in account; its `core` is the preset sync, `keys` the sync of
// the settings and auto-preset assignments (the store's key sync).
class FolderSync final : public CloudSync {
public:
    std::string user;                // the account's user id it was made for
    std::filesystem::path records;   // and the folder
    std::shared_ptr<KeySync> keys;
    std::shared_ptr<PresetSync> presets() const { return std::static_pointer_cast<PresetSync>(core); }
    ~FolderSync() override;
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
// setting, follows the account's user from now on, and runs it once.
void followFolderSync(EQStore& store, FolderSyncPlace place);

}  // namespace korvel::app
