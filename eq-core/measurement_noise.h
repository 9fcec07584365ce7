#pragma once
// The room measurement's test noise: a periodic pink noise whose every period holds
// exactly the same lines, 0.375 Hz apart from 15 Hz to 18 kHz (or 0.45 of the rate,
// when lower), each with the power of a pink spectrum and a fixed phase. The phases
// were chosen once so that the noise peaks only about 6 dB above its RMS. At any rate
// whose period (rate / 0.375 Hz) is a whole number of samples (44.1, 48, 88.2, 96,
// 176.4 and 192 kHz) the noise is the same signal, so the measurement can make the
// noise that the engine plays at its own rate again at the microphone's, find where
// in its period a recording is and compare what was heard with what was played.

#include <cstddef>
#include <memory>
#include <span>
#include <vector>

namespace korvel::eq::measurement_noise {

// The spacing of the lines and the inverse of the period, in Hz.
inline constexpr double kLineHz = 0.375;
// The RMS of the noise, before any level is applied.
inline constexpr double kRms = 0.7;

// The period in samples at `rate_hz` (rate / 0.375 Hz, rounded; at least 2). Allocates
// nothing.
std::size_t period(double rate_hz) noexcept;

// One period of the noise at `rate_hz`, starting at its phase 0. Control threads only:
// allocates and plans an FFT. Empty for a rate that is not finite or below 1 kHz.
std::vector<float> one_period(double rate_hz);
// The same period, made once per rate and kept (for the last few rates asked), so that
// an engine started again at a rate it played before does not make it again. Control
// threads only; the first call for a rate makes it (about a tenth of a second the first
// time in a process, which also chooses the phases), later ones share it. Empty for a
// rate `one_period` refuses.
std::shared_ptr<const std::vector<float>> kept_period(double rate_hz);

// Where in the period a recording of the noise starts: the offset `o` for which
// `heard[i]` is most like the noise at `(i + o) mod period`, found by circular
// correlation. `heard` is one period long at `rate_hz`, else the answer is 0.
std::size_t offset_of(std::span<const float> heard, double rate_hz);

}  // namespace korvel::eq::measurement_noise
