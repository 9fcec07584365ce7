/*
 * Gives each error kind a fixed English phrase as a string literal, so what allocates nothing and
 * its pointer stays valid after the error is gone.
 */
#include "app/measurement/measurement_error.h"

namespace korvel::app {

const char* MeasurementError::what() const noexcept {
    switch (kind) {
        case Kind::invalidCalibration: return "invalid microphone calibration";
        case Kind::invalidRun: return "unusable measurement run";
        case Kind::invalidFit: return "room fit refused";
        case Kind::notConfirmed: return "measurement not confirmed";
        case Kind::unavailable: return "measurement unavailable";
        case Kind::unsafeInput: return "unsafe microphone input";
        case Kind::busy: return "a measurement is already running";
        case Kind::trialLapsed: return "the trial correction ended too early";
        case Kind::notHeard: return "the microphone did not hear the test signal";
        case Kind::serverGone: return "the audio server went away";
        case Kind::microphoneGone: return "the microphone went away";
    }
    // Reached only by a kind outside the enumerators. The switch has no default, so compilers can
    // warn about an enumerator without a phrase.
    return "measurement error";
}

}  // namespace korvel::app
