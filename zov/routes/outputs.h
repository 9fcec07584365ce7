#pragma once
// The output devices' routes: GET /outputs, POST /outputs/{uid}, and the trial room
// correction, POST and DELETE /outputs/{uid}/trial-correction.

#include "zov/http/router.h"
#include "zov/services/daemon.h"
#include "zov/services/volume_service.h"

namespace zov {

Routed get_outputs(VolumeService& volume, const Call& call);
Routed post_output(VolumeService& volume, const Call& call);
Routed post_trial_correction(Daemon& daemon, const Call& call);
Routed delete_trial_correction(Daemon& daemon, const Call& call);

}  // namespace zov
