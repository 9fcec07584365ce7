#pragma once
// The room measurement's routes: the test signal (POST /measure/stimulus and
// /measure/stop), the room fit (POST /measure/fit), the phone measurement controller
// (/measure/controller and below) and auditions (POST and DELETE /audition).

#include "zov/http/router.h"
#include "zov/services/daemon.h"

namespace zov {

Routed post_measure_stimulus(MeasurementService& measurement, const Call& call);
Routed post_measure_stop(MeasurementService& measurement, const Call& call);
Routed post_measure_fit(MeasurementService& measurement, const Call& call);

Routed get_measure_controller(MeasurementService& measurement, const Call& call);
Routed post_measure_controller(MeasurementService& measurement, const Call& call);
Routed get_measure_controller_next(MeasurementService& measurement, const Call& call);
Routed post_measure_controller_heartbeat(MeasurementService& measurement, const Call& call);
Routed post_measure_controller_report(MeasurementService& measurement, const Call& call);
Routed post_measure_controller_stop(MeasurementService& measurement, const Call& call);

Routed post_audition(MeasurementService& measurement, const Call& call);
Routed delete_audition(MeasurementService& measurement, const Call& call);

}  // namespace zov
