#pragma once
// The room measurement as the Measure Room drives it: measuring (a baseline run and the
// fit), verifying (a second run through the fitted correction played as a trial),
// saving the result as a preset, making it the output's correction, discarding it and
// stopping a run. Main thread.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/measurement/mic_calibration.h"
#include "app/measurement/room_confidence.h"
#include "app/measurement/room_run.h"
#include "app/runtime/observed.h"
#include "app/runtime/task.h"
#include "app/wire/output_profile.h"
#include "app/wire/preset.h"

namespace korvel::app {

// A candidate correction preset with its confidence, stored in the daemon under `id`.
struct RoomResult {
    Preset preset;  // its id is empty until it is known to be stored
    std::string id;  // "room-" and a lower-case UUID
    RoomConfidence confidence;
    bool sent = false;  // a request to store it went out
};

class RoomFlow {
public:
    virtual ~RoomFlow() = default;
    virtual Task<void> measure(std::string inputUID, OutputProfile output, bool confirmed,
                               std::optional<MicCalibration> calibration, double tilt, std::string date) = 0;
    virtual Task<void> verify(bool confirmed, std::string date) = 0;
    virtual Task<Preset> save() = 0;
    virtual Task<OutputProfile> accept(bool confirmed, bool oneClick) = 0;
    // Drops the result and the measuring half's record, unless a run is in progress.
    virtual void discard() = 0;
    // Ends the run in progress with `Cancelled`; returns at once.
    virtual void stop() = 0;

    virtual const std::optional<RoomResult>& result() const = 0;
    // The baseline run and the bands in force while it was measured, while the
    // measuring half's record is kept.
    virtual std::optional<RoomRun> baseline() const = 0;
    virtual std::vector<Band> previous() const = 0;
    // The capture in progress: whether it runs, its elapsed fraction (0 to 1) and the
    // level of the latest microphone block in dB.
    virtual Observed<bool>& capturing() = 0;
    virtual Observed<double>& progress() = 0;
    virtual Observed<double>& levelDB() = 0;
    // Whether the stop at the end of the last run failed (the test signal may then play
    // until its lease runs out).
    virtual Observed<bool>& stopFailed() = 0;
    // The output the kept measuring half measured, while it is kept.
    virtual std::optional<std::string> measuredOutput() const = 0;
    // The phone command the next runs serve and how long its confirmation holds, in
    // nanoseconds of the stimulus clock; both none outside a phone's command.
    virtual void serveController(std::optional<std::uint64_t> generation, std::optional<std::uint64_t> deadlineNs) = 0;
};

}  // namespace korvel::app
