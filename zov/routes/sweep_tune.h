#pragma once
// The /sweep-tune routes, for the computer and for a paired member's phone, and the
// /sound-check routes, the computer's only.

#include "zov/http/router.h"
#include "zov/services/daemon.h"
#include "zov/services/sweep_tune_service.h"

namespace zov {

// A /sweep-tune row: reads the body and answers through `SweepTuneService::sweep_tune_as`
// with the phone that sent it (the computer without one).
void serve_sweep_tune(SweepTuneService& sweep, StreamCall call);
// Any other method or path under /sweep-tune, for the computer (a phone's request reaching
// the router without its id counts as a phone that owns nothing).
Routed sweep_tune_prefix(Daemon& d, const Call& call);

// The /sound-check rows.
Routed get_sound_check(SweepTuneService& sweep, const Call& call);
Routed post_sound_check_session(SweepTuneService& sweep, const Call& call);
Routed delete_sound_check_session(SweepTuneService& sweep, const Call& call);
Routed post_sound_check_heartbeat(SweepTuneService& sweep, const Call& call);
Routed post_sound_check_tone(SweepTuneService& sweep, const Call& call);
Routed post_sound_check_stop(SweepTuneService& sweep, const Call& call);
Routed post_sound_check_approve(SweepTuneService& sweep, const Call& call);

// The "sweep-tune" thread: the tick every 250 ms, forever.
void start_sweep_tune_worker(SweepTuneService& sweep);

}  // namespace zov
