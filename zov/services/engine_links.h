#pragma once
// Engine control's hooks as the services answer them: the live store under its lock,
// the output and sample rate the engine reports now, the request for a re-plan, the
// limiter's bass boost, the audition that plays alone and the gain mover that every
// chain goes through. Start-up adds the meter's.

#include "zov/engine/control.h"
#include "zov/services/engine_service.h"
#include "zov/services/measurement_service.h"
#include "zov/services/store_service.h"
#include "zov/services/volume_service.h"

namespace zov {

// Engine control's hooks on the services; the meter's is left empty.
EngineControl::Hooks engine_hooks(StoreService& store, EngineService& engine, MeasurementService& measurement,
                                  VolumeService& volume);

}  // namespace zov
