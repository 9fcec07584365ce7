#include "zov/services/measurement_service.h"

namespace zov {

PoisonLock<measure::LeaseSlot>::Guard MeasurementService::end_measuring() {
    // A Sweep Tune or Sound check tone stops first; the session's next reconcile sees the
    // epoch moved and drops the tone.
    if (engine_.tone_sounding.load()) engine_.silence_tone();
    auto slot = slot_.lock();
    if (slot->lease) {
        slot->lease.reset();
        engine_.stop_test_signal();
    }
    return slot;
}

}  // namespace zov
