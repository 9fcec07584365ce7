#pragma once
// The routes of the daemon's state: GET /state, POST /enabled, POST /presets/select,
// POST /advanced, and the GET /events stream.

#include "zov/services/daemon.h"

namespace zov {

// Adds the routes to the daemon's tables. Start-up only, before publication.
void add_state_routes(Daemon& daemon);

}  // namespace zov
