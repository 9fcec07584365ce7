#pragma once
// The routes of the application's iCloud sync: GET /sync/state, POST /sync/settings,
// POST and DELETE /sync/assignments.

#include "zov/http/router.h"
#include "zov/services/daemon.h"

namespace zov {

// GET /sync/state: the synced targets' snapshot.
Routed get_sync_state(StoreService& store, const Call& call);
// POST /sync/settings: a conditional write of one synced setting.
Routed write_sync_settings(Daemon& daemon, const Call& call);
// POST and DELETE /sync/assignments: a conditional write of one assignment.
Routed write_sync_assignments(Daemon& daemon, const Call& call);

}  // namespace zov
