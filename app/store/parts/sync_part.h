#pragma once
// `SyncPart`: the store's state of the cloud sync and the auto-preset assignments, one of the
// parts `EQStore` is made of and owns. The store's operations keep it; windows read it only
// through their sources. Main thread only.

#include <cstdint>
#include <memory>
#include <optional>

#include "app/runtime/observed.h"
#include "app/runtime/task.h"
#include "app/store/store_services.h"
#include "app/wire/sync_snapshot.h"

namespace korvel::app {

struct SyncPart {
    // The cloud sync of the signed-in user and its status.
    Observed<std::shared_ptr<CloudSync>> cloud;
    Observed<SyncStatus> syncStatus{SyncStatus::off};

    // The auto-preset assignments: the daemon's and the local edits. Their writes wait
    // while `contextAssignmentsSuspended` (a deletion asked for a read first);
    // `contextKeysSaving`: assignment keys wait to upload to iCloud; `contextChoiceDropped`:
    // the last choice's preset vanished.
    Observed<ContextEQAssignments> contextAssignments;
    Observed<bool> contextAssignmentsSuspended{false};
    bool contextKeysSaving = false;
    bool contextChoiceDropped = false;
    // The send of the pending assignments in flight, and what starts it (the store's own
    // send loop unless replaced).
    std::optional<Job> contextSender;
    std::function<void()> sendContextAssignments;

    // The iCloud key sync, and whether a daemon sync snapshot is being adopted.
    std::shared_ptr<SyncCoordinator> keySync;
    bool syncAdopting = false;
    // The daemon's latest sync snapshot, handed to the key sync by `feedSync`.
    // `syncInitial`: the next hand-over is an initial adoption (set by every full read);
    // `syncInvalid`: a pushed snapshot did not read, so none is taken until the next full
    // read. A re-read of GET /sync/state in flight, the failed ones in a row and the one
    // waiting; and what direct writes of synced settings committed since the full read.
    std::optional<SyncSnapshot> syncSnapshot;
    bool syncInitial = false;
    bool syncInvalid = false;
    bool syncRereading = false;
    std::int64_t syncRereadFailures = 0;
    std::optional<Job> syncRereadTimer;
    std::optional<std::int64_t> legacyCommitted;
    bool legacyUnknown = false;
    bool syncOutageShown = false;  // the user was told of the current outage of sync writes
};

}  // namespace korvel::app
