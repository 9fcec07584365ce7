#pragma once
// The AutoEq routes: the headphone search, a headphone's correction installed as a
// preset, and a headphone's measured curve fitted by the "personal-autoeq" plugin.
// All three are download rows: each runs on a thread of its own, at most two at once.

#include "zov/http/router.h"
#include "zov/services/daemon.h"

namespace zov {

// GET /autoeq/search?q=Q&limit=L: the index entries whose names hold every word of Q.
Routed get_autoeq_search(import::AutoEq& autoeq, const Call& call);
// POST /autoeq/import {"path"}: the entry's parametric correction joins the presets.
Routed post_autoeq_import(Daemon& daemon, const Call& call);
// POST /autoeq/fit {"path", "bass", "tilt", "bands"?}: the plugin's fitted curve.
Routed post_autoeq_fit(PluginService& plugins, import::AutoEq& autoeq, const Call& call);

}  // namespace zov
