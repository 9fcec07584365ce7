#pragma once
// `SyncView`: what the Account tab reads of the cloud sync and the commands it sends: the
// sync's status and the folder it goes through, choosing that folder and turning sync off.
// `SyncDomain` answers it; a window keeps it in a `HeldView`. Reads are observed (see
// `PresetsSource`). Main thread only.

#include <optional>
#include <string>

#include "app/store/sources/held_view.h"

namespace korvel::app {

// Whether sync runs, and if not, why: off, no one signed in, or retrying after a failure.
enum class SyncStatus { off, syncing, noAccount, retrying };

class SyncView {
public:
    virtual SyncStatus syncStatusNow() = 0;
    // The folder sync goes through; none while sync is off.
    virtual std::optional<std::string> syncFolderNow() = 0;
    // What in that folder stands in the way of sync, in a sentence; none while nothing does.
    virtual std::optional<std::string> syncObstacleNow() { return std::nullopt; }
    // Asks for a folder through the desktop's file chooser and syncs through the one
    // chosen; turns sync off.
    virtual void chooseSyncFolder() = 0;
    virtual void syncOff() = 0;

protected:
    ~SyncView() = default;
};

}  // namespace korvel::app
