#pragma once
// The output volume's routes: GET and POST /volume, POST /volume/limit.

#include "zov/http/router.h"
#include "zov/services/daemon.h"

namespace zov {

Routed get_volume(Daemon& daemon, const Call& call);
Routed post_volume(Daemon& daemon, const Call& call);
Routed post_volume_limit(Daemon& daemon, const Call& call);

}  // namespace zov
