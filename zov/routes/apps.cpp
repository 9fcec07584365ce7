/*
 * Passes the app id and the raw body straight to VolumeService; nothing is parsed or checked here.
 */
#include "zov/routes/apps.h"

namespace zov {

Routed get_apps(VolumeService& volume, const Call&) { return volume.apps_info(); }

Routed post_app(VolumeService& volume, const Call& call) { return volume.set_app_volume(call.params[0], call.body); }

Routed delete_app(VolumeService& volume, const Call& call) { return volume.reset_app_volume(call.params[0]); }

}  // namespace zov
