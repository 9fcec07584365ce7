#pragma once
// The small store write of the volume and per-app routes: copy, revision + 1, change,
// sync stamp, save, swap in, the revision for the reply, and the "sync" event in
// revision order when a synced target changed. No "state" event and no re-plan: what
// these writes change reaches the engine by its own road.

#include <functional>
#include <optional>

#include "zov/services/daemon.h"

namespace zov {

// A failed save answers 500 "save PATH: REASON" and leaves the store as it was.
std::optional<StatusText> quiet_write(Daemon& daemon, const std::function<void(Store& next)>& change);

}  // namespace zov
