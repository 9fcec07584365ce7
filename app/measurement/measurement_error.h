#pragma once
// The one error of the room measurement. It carries no text: the Measure Room model
// words it for the user.

#include <exception>

namespace korvel::app {

struct MeasurementError : std::exception {
    enum class Kind { invalidCalibration, invalidRun, invalidFit, notConfirmed, unavailable, unsafeInput, busy, trialLapsed, notHeard, serverGone, microphoneGone };
    Kind kind;
    explicit MeasurementError(Kind k) : kind(k) {}
    const char* what() const noexcept override;
    bool operator==(const MeasurementError& other) const { return kind == other.kind; }
};

}  // namespace korvel::app
