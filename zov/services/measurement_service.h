#pragma once
// The measurement service: the room measurement's stimulus lease (leases/measurement.h)
// behind its own lock, and the end of measuring that a volume or output change asks
// for. Lock order: the Sweep Tune session slot and the phone measurement mailbox
// first, then this slot, then the store.

#include "zov/leases/measurement.h"
#include "zov/services/engine_service.h"
#include "zov/support/poison_lock.h"

namespace zov {

class MeasurementService {
public:
    explicit MeasurementService(EngineService& engine) : engine_(engine) {}
    MeasurementService(const MeasurementService&) = delete;
    MeasurementService& operator=(const MeasurementService&) = delete;

    // The measurement slot: the stimulus lease and whether the daemon is closing.
    PoisonLock<measure::LeaseSlot>::Guard lock() { return slot_.lock(); }
    // Stops any measurement sound (a Sweep Tune or sound-check tone first) and answers
    // the slot still locked, so that nothing starts one before the caller's volume
    // change is done.
    PoisonLock<measure::LeaseSlot>::Guard end_measuring();

private:
    PoisonLock<measure::LeaseSlot> slot_;
    EngineService& engine_;
};

}  // namespace zov
