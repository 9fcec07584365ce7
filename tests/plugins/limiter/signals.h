#pragma once
// Plain reference measurements for the limiter's tests, independent of its own design:
// a true-peak meter that oversamples 8x with a long windowed sinc, and a click detector.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <random>
#include <vector>

namespace korvel_limiter::testing {

// Largest |value| of a band-limited signal on a grid 8x finer than its samples.
// Interpolates with a 2x128-tap Hann-windowed sinc, far longer than the limiter's
// 48 taps, so its own error at a quarter of the rate is well below 0.001 dB.
inline double true_peak_8x(const std::vector<double>& x) {
    constexpr int kHalf = 128;
    double peak = 0.0;
    const int n = static_cast<int>(x.size());
    for (int i = 0; i < n; ++i) {
        peak = std::max(peak, std::fabs(x[static_cast<std::size_t>(i)]));
        for (int k = 1; k < 8; ++k) {
            const double t = i + k / 8.0;
            double v = 0.0;
            for (int m = i - kHalf + 1; m <= i + kHalf; ++m) {
                if (m < 0 || m >= n) continue;
                const double d = t - m;
                const double sinc = std::sin(std::numbers::pi * d) / (std::numbers::pi * d);
                const double hann = 0.5 + 0.5 * std::cos(std::numbers::pi * d / (kHalf + 1));
                v += x[static_cast<std::size_t>(m)] * sinc * hann;
            }
            peak = std::max(peak, std::fabs(v));
        }
    }
    return peak;
}

// Largest |x[n+1] - 2 x[n] + x[n-1]|: a step or a kink in the waveform shows as a spike
// far above what a smooth low-frequency signal can produce.
inline double max_second_difference(const std::vector<double>& x) {
    double worst = 0.0;
    for (std::size_t i = 1; i + 1 < x.size(); ++i)
        worst = std::max(worst, std::fabs(x[i + 1] - 2.0 * x[i] + x[i - 1]));
    return worst;
}

inline double db(double linear) { return 20.0 * std::log10(linear); }

// Interleaved stereo music-like noise (white noise through two one-pole low-passes,
// partly common to both channels, with a swell of `swell_hz`), scaled so that its
// loudest sample is `peak`.
inline std::vector<double> music_like(std::size_t frames, double peak, unsigned seed, double swell_hz = 2.0,
                                      double fs = 48000.0) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> white(0.0, 1.0);
    std::vector<double> out(2 * frames);
    double l1 = 0, l2 = 0, r1 = 0, r2 = 0, loudest = 0;
    for (std::size_t f = 0; f < frames; ++f) {
        const double swell = 0.5 + 0.5 * std::sin(2 * std::numbers::pi * swell_hz * static_cast<double>(f) / fs);
        const double common = white(rng);
        l1 += 0.2 * (common + 0.5 * white(rng) - l1);
        l2 += 0.3 * (l1 - l2);
        r1 += 0.2 * (common + 0.5 * white(rng) - r1);
        r2 += 0.3 * (r1 - r2);
        out[2 * f] = swell * (l2 + 0.3 * l1);
        out[2 * f + 1] = swell * (r2 + 0.3 * r1);
        loudest = std::max({loudest, std::fabs(out[2 * f]), std::fabs(out[2 * f + 1])});
    }
    for (double& x : out) x *= peak / loudest;
    return out;
}

}  // namespace korvel_limiter::testing
