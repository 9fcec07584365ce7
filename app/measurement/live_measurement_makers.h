#pragma once
// The application's own room measurement in the store's makers: the room measurement
// over a microphone, the Measure Room session over it, its wind-down on quitting, the
// phone's control of it and the microphones to offer.

#include <functional>
#include <memory>
#include <vector>

#include "app/measurement/mic_capture.h"
#include "app/runtime/executor.h"
#include "app/store/store_services.h"

namespace korvel::app {

// `mic` makes the microphone of the room measurement; `microphones` lists what to offer;
// the phone's control runs on `main`, the store's executor.
void installRoomMeasurement(MeasurementMakers& makers, std::function<std::shared_ptr<MicCapturing>()> mic,
                            std::function<std::vector<Microphone>()> microphones, Executor& main);
// The microphones of the session's PipeWire.
std::vector<Microphone> pipeWireMicrophones();

}  // namespace korvel::app
