#pragma once
// The routes of the application's iCloud sync: GET /sync/state, POST /sync/settings,
// POST and DELETE /sync/assignments.

#include "zov/services/daemon.h"

namespace zov {

void add_sync_routes(Daemon& daemon);

}  // namespace zov
