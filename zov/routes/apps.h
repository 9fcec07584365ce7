#pragma once
// The per-app volume routes: GET /apps, POST and DELETE /apps/{id}.

#include "zov/http/router.h"
#include "zov/services/daemon.h"

namespace zov {

Routed get_apps(Daemon& daemon, const Call& call);
Routed post_app(Daemon& daemon, const Call& call);
Routed delete_app(Daemon& daemon, const Call& call);

}  // namespace zov
