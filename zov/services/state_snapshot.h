#pragma once
// The state snapshot as GET /state serves it: the snapshot plus the keys only that
// reply carries ("build", "pid", "status", "clipping", "headroom", "queue_quarantined").

#include "base/json.h"
#include "zov/services/daemon.h"

namespace zov {

// GET /state; records the store's revision for the reply.
korvel::json::Value state_reply(Daemon& daemon);

}  // namespace zov
