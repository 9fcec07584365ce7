#pragma once
// Independent measures of a recorded stereo signal for the audio layer's tests.

#include <cmath>
#include <cstddef>
#include <vector>

namespace korvel::audio::testing {

// Root mean square of one channel of interleaved stereo.
inline double rms(const std::vector<float>& stereo, int channel = 0) {
    double sum = 0;
    std::size_t n = stereo.size() / 2;
    for (std::size_t i = 0; i < n; ++i) sum += double(stereo[2 * i + channel]) * stereo[2 * i + channel];
    return n ? std::sqrt(sum / double(n)) : 0.0;
}

// The largest deviation of one channel from the sine recurrence
// x[n+1] + x[n-1] = 2 cos(w) x[n], which holds for every unbroken sine of angular
// step w whatever its amplitude and phase: a gap, a doubling or a jump breaks it.
inline double sine_break(const std::vector<float>& stereo, double freq_hz, double rate_hz, int channel = 0) {
    const double k = 2 * std::cos(2 * M_PI * freq_hz / rate_hz);
    double worst = 0;
    std::size_t n = stereo.size() / 2;
    for (std::size_t i = 1; i + 1 < n; ++i) {
        double x0 = stereo[2 * (i - 1) + channel], x1 = stereo[2 * i + channel], x2 = stereo[2 * (i + 1) + channel];
        worst = std::max(worst, std::abs(x2 + x0 - k * x1));
    }
    return worst;
}

}  // namespace korvel::audio::testing
