#pragma once
// The output volume's routes: GET and POST /volume, POST /volume/limit.

#include "zov/http/router.h"
#include "zov/services/volume_service.h"

namespace zov {

Routed get_volume(VolumeService& volume, const Call& call);
Routed post_volume(VolumeService& volume, const Call& call);
Routed post_volume_limit(VolumeService& volume, const Call& call);

}  // namespace zov
