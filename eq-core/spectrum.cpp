/*
 * Turns blocks of samples into one smoothed peak level in dB for each of a set of logarithmically
 * spaced bands. The constructor works out the window, scale and bin ranges once; `analyze` then
 * windows, transforms and folds each band's loudest bin into levels that persist between calls
 * until `rest` clears them. Calls share those levels and the FFT buffers, so they must not
 * overlap.
 */
#include "eq-core/spectrum.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "base/saturate.h"

namespace korvel::eq::spectrum {
namespace {

// f / bin width rounded half away from zero, as a bin index no higher than `top`.
std::size_t bin_of(double freq_hz, double bin_width_hz, std::size_t top) {
    const auto bin = korvel::saturate<std::size_t>(std::round(freq_hz / bin_width_hz));
    return std::min(bin, top);
}

}  // namespace

Analyzer::Analyzer(std::size_t bands, double fs_hz)
    : window_(fft_length), levels_(bands, floor_db), fft_(fft_length) {
    double sum = 0.0;
    for (std::size_t i = 0; i < fft_length; ++i) {
        // Periodic Hann window.
        window_[i] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) /
                                          static_cast<double>(fft_length));
        sum += window_[i];
    }
    // A sine of amplitude 1 centred on a bin peaks at half the window's sum, so this scale brings
    // it to 1, or 0 dB.
    scale_ = 2.0 / sum;

    const double bin_width_hz = fs_hz / static_cast<double>(fft_length);
    const double n = static_cast<double>(bands);
    edges_.reserve(bands);
    for (std::size_t b = 0; b < bands; ++b) {
        // Three bands would have edges at 20, 200, 2000 and 20000 Hz.
        const double lo_hz = 20.0 * std::pow(1000.0, static_cast<double>(b) / n);
        const double hi_hz = 20.0 * std::pow(1000.0, static_cast<double>(b + 1) / n);
        const std::size_t lo = bin_of(lo_hz, bin_width_hz, fft_length / 2);
        // Low bands can be narrower than a bin; each still gets one, possibly shared with its
        // neighbour.
        const std::size_t hi = std::max(bin_of(hi_hz, bin_width_hz, bin_count), lo + 1);
        edges_.emplace_back(lo, std::min(hi, bin_count));
    }
}

std::span<const double> Analyzer::analyze(std::span<const float> samples) noexcept {
    const auto input = fft_.input();
    const std::size_t m = std::min(samples.size(), fft_length);
    for (std::size_t i = 0; i < m; ++i) input[i] = static_cast<double>(samples[i]) * window_[i];
    // Clears what an earlier, longer block left behind.
    for (std::size_t i = m; i < fft_length; ++i) input[i] = 0.0;
    fft_.run();
    const auto bins = fft_.output();

    for (std::size_t b = 0; b < edges_.size(); ++b) {
        double peak = 0.0;
        for (std::size_t k = edges_[b].first; k < edges_[b].second; ++k) {
            const double magnitude = std::abs(bins[k]);
            if (magnitude > peak) peak = magnitude;  // NaN never wins
        }
        const double level = 20.0 * std::log10(std::max(peak * scale_, 1e-6));
        double& stored = levels_[b];
        // Rises at once, falls by a quarter of the gap per call: from -20 towards -60 dB it goes
        // to -30, then -37.5.
        stored = level > stored ? level : stored + 0.25 * (level - stored);
    }
    return levels_;
}

void Analyzer::rest() noexcept { std::fill(levels_.begin(), levels_.end(), floor_db); }

}  // namespace korvel::eq::spectrum
