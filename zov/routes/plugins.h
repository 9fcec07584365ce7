#pragma once
// The plugin routes: the listing, a plugin's settings, Try again and the bypass switch.

#include "zov/http/router.h"
#include "zov/services/daemon.h"

namespace zov {

// GET /plugins: every plugin the daemon knows, held-off ones first. While a program holds
// the output for itself, the rate plugin's entry says so ("output_held", the status's
// sentence): no rate is set under it.
Routed get_plugins(PluginService& plugins, EngineService& engine, const Call& call);
// POST /plugins/{id}: a JSON object merged into the plugin's stored settings.
Routed post_plugin(Daemon& daemon, const Call& call);
// POST /plugins/{id}/retry: Try again; the body is not read.
Routed post_plugin_retry(Daemon& daemon, const Call& call);
// POST /plugins/{id}/bypass {"bypass": bool}.
Routed post_plugin_bypass(Daemon& daemon, const Call& call);

}  // namespace zov
