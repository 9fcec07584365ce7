#pragma once
// Starts the store's Sweep Tune session from a flat start on the store's output, as the
// window's Start does. A start on a revision the store has not read yet is refused, so
// the session is read and started again, a few times; true once the session is active.

#include "app/runtime/virtual_executor.h"
#include "app/store/eq_store.h"
#include "app/store/domains/measurements_domain.h"
#include "app/store/domains/sound_domain.h"
#include "app/store/state_merge.h"
#include "app/store/domains/sweep_tune_session.h"
#include "tests/app/run_task.h"

namespace korvel::app::testing {

inline bool startSweepTune(EQStore& store, VirtualExecutor& main) {
    SweepTuneView& session = store.measurements.sweepTune();
    for (int attempt = 0; attempt < 10 && !session.active(); ++attempt) {
        run(main, session.open(store.sound.output().peek(), store.stateMerge.stateRevision));
        run(main, session.start(SweepTuneBaseline::flat));
    }
    return session.active();
}

}  // namespace korvel::app::testing
