#pragma once
// The engine's smoothing times and its fade shape, each declared once with its unit,
// with the per-frame steps they come to at a rate.

#include <chrono>
#include <cstdint>

namespace korvel::engine::ramps {

// The output envelope's opening and closing, and each half of the output hand-off's
// crossfade.
inline constexpr double kFadeSeconds = 0.02;
// The first opening of the envelope after a retune (its later fades take the full
// length again).
inline constexpr double kRetuneOpenSeconds = 0.005;
// How long the guarded output hand-off waits for a chain before it plays flat.
inline constexpr double kGuardSeconds = 0.25;
// The longest an output hand-off's candidate warms up: the longest impulse a convolver
// takes (20 s) and its delay. What warms up is the chain's own settling; a limiter counts
// only until its delay line gives out audio and it has faded in, since the trace its
// release leaves (to 1e-30, almost 7 s) lies far below hearing.
inline constexpr double kLongestWarmSeconds = 21.0;
// A per-app slot's gain: the slow ramp, and the fast one that follows a quick change.
inline constexpr double kSlotSlowSeconds = 0.01;
inline constexpr double kSlotFastSeconds = 0.001;
// The glitch detectors' envelope of second differences falls with this time constant.
inline constexpr double kGlitchFallSeconds = 0.005;
// The teardown waits at most this long for the closing envelope to be played.
inline constexpr std::chrono::milliseconds kFadeOutWait{170};

// The fade shape: the weight of the rising side at frame `position` of a fade
// `length` frames long, 0.5 - 0.5 cos(pi position / length).
double raised_cosine(std::uint64_t position, std::uint64_t length) noexcept;
// The per-frame step of a one-pole smoother whose time constant is `seconds` at
// `rate_hz`: 1 - exp(-1 / (seconds rate_hz)).
double one_pole_step(double seconds, double rate_hz) noexcept;
// The per-frame factor of a decay with that time constant: exp(-1 / (seconds rate_hz)).
double one_pole_decay(double seconds, double rate_hz) noexcept;

}  // namespace korvel::engine::ramps
