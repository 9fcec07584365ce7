#pragma once
// The routes of the daemon's state: GET /state, POST /enabled, POST /presets/select,
// POST /advanced, and the GET /events stream.

#include "zov/http/router.h"
#include "zov/services/daemon.h"

namespace zov {

// GET /state: the state snapshot with the keys only that reply carries.
Routed get_state(Daemon& daemon, const Call& call);
// POST /enabled {"enabled": bool}.
Routed post_enabled(Daemon& daemon, const Call& call);
// POST /presets/select {"id": "..."}.
Routed post_select(Daemon& daemon, const Call& call);
// POST /advanced: the advanced settings.
Routed post_advanced(Daemon& daemon, const Call& call);
// GET /events: the event stream.
void get_events(Daemon& daemon, StreamCall call);

}  // namespace zov
