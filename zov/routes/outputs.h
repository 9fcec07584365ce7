#pragma once
// The output devices' routes: GET /outputs, POST /outputs/{uid}, and the trial room
// correction, POST and DELETE /outputs/{uid}/trial-correction.

#include "zov/http/router.h"
#include "zov/services/daemon.h"

namespace zov {

Routed get_outputs(Daemon& daemon, const Call& call);
Routed post_output(Daemon& daemon, const Call& call);
Routed post_trial_correction(Daemon& daemon, const Call& call);
Routed delete_trial_correction(Daemon& daemon, const Call& call);

}  // namespace zov
