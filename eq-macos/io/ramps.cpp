/*
 * Stateless maths turning fade positions and time constants into per-frame weights; the smoothing
 * step is derived from the decay, so they sum to one.
 */
#include "eq-macos/io/ramps.h"

#include <cmath>
#include <numbers>

namespace korvel::engine::ramps {

// `length` must be nonzero: 0 / 0 gives NaN.
double raised_cosine(std::uint64_t position, std::uint64_t length) noexcept {
    return 0.5 - 0.5 * std::cos(std::numbers::pi * static_cast<double>(position) / static_cast<double>(length));
}

// 0.001 s at 48000 Hz gives exp(-1/48), about 0.979.
double one_pole_decay(double seconds, double rate_hz) noexcept { return std::exp(-1.0 / (seconds * rate_hz)); }

double one_pole_step(double seconds, double rate_hz) noexcept { return 1.0 - one_pole_decay(seconds, rate_hz); }

}  // namespace korvel::engine::ramps
