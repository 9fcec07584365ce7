#pragma once
// What engine control is given of the services: the facts a plan reads beside the store
// (the output and sample rate the engine reports now, the audition that plays alone),
// the live store with those facts for the plans it starts itself, the replan channel,
// the level meter, and the gain mover that every chain goes through.

#include "zov/engine/control.h"
#include "zov/services/engine_service.h"
#include "zov/services/measurement_service.h"
#include "zov/services/store_service.h"
#include "zov/services/volume_service.h"

namespace zov {

// The facts a plan reads now; the caller holds the store lock.
PlanFacts plan_facts(EngineService& engine, const MeasurementService& measurement);

// Engine control's links to the services and to `meter`.
EngineControl::Links engine_links(StoreService& store, EngineService& engine, const MeasurementService& measurement,
                                  VolumeService& volume, PoisonLock<level::Meter>& meter);

}  // namespace zov
