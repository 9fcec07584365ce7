#pragma once
// The room measurement's routes: the test signal (POST /measure/stimulus and
// /measure/stop), the room fit (POST /measure/fit), the phone measurement controller
// (/measure/controller and below) and auditions (POST and DELETE /audition).

#include "zov/http/router.h"
#include "zov/services/daemon.h"

namespace zov {

Routed post_measure_stimulus(Daemon& daemon, const Call& call);
Routed post_measure_stop(Daemon& daemon, const Call& call);
Routed post_measure_fit(Daemon& daemon, const Call& call);

Routed get_measure_controller(Daemon& daemon, const Call& call);
Routed post_measure_controller(Daemon& daemon, const Call& call);
Routed get_measure_controller_next(Daemon& daemon, const Call& call);
Routed post_measure_controller_heartbeat(Daemon& daemon, const Call& call);
Routed post_measure_controller_report(Daemon& daemon, const Call& call);
Routed post_measure_controller_stop(Daemon& daemon, const Call& call);

Routed post_audition(Daemon& daemon, const Call& call);
Routed delete_audition(Daemon& daemon, const Call& call);

}  // namespace zov
