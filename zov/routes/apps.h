#pragma once
// The per-app volume routes: GET /apps, POST and DELETE /apps/{id}.

#include "zov/http/router.h"
#include "zov/services/volume_service.h"

namespace zov {

Routed get_apps(VolumeService& volume, const Call& call);
Routed post_app(VolumeService& volume, const Call& call);
Routed delete_app(VolumeService& volume, const Call& call);

}  // namespace zov
