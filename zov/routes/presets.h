#pragma once
// Routes that list presets, add them to the store and take them out of it: GET
// /presets, POST /presets/import and DELETE /presets/<id>.

#include "zov/http/router.h"
#include "zov/services/daemon.h"

namespace zov {

// GET /presets: the built-in and user presets.
Routed get_presets(Daemon& daemon, const Call& call);
// POST /presets/import: a preset file, Equalizer APO or AutoEq text joins the user's
// presets.
Routed post_import(Daemon& daemon, const Call& call);
// DELETE /presets/<id>: the preset and every reference to it.
Routed delete_user_preset(Daemon& daemon, const Call& call);

}  // namespace zov
