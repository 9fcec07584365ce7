#pragma once
// Routes that list presets, add them to the store and take them out of it: GET
// /presets, POST /presets/import and DELETE /presets/<id>.

#include "zov/services/daemon.h"

namespace zov {

void add_preset_routes(Daemon& daemon);

}  // namespace zov
