#include "zov/routes/apps.h"

namespace zov {

Routed get_apps(Daemon& daemon, const Call&) { return daemon.apps_info(); }

Routed post_app(Daemon& daemon, const Call& call) { return daemon.set_app_volume(call.params[0], call.body); }

Routed delete_app(Daemon& daemon, const Call& call) { return daemon.reset_app_volume(call.params[0]); }

}  // namespace zov
