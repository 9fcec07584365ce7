#pragma once
// Reading a recording: the amplitude of a tone over a window, found in its own DFT bin.

#include <cmath>
#include <complex>
#include <cstddef>
#include <functional>
#include <numbers>

#include "tests/platform/pipewire/test_streams.h"

namespace korvel::testing {

// 100 ms at the graph rate: a whole number of cycles of every tone the tests play.
inline constexpr std::size_t kWindowFrames = 4800;

// The level in dBFS of the `freq_hz` component of the frames [first, first + count).
inline double tone_dbfs(const Recorder& r, std::size_t first, double freq_hz, std::size_t count = kWindowFrames) {
    std::complex<double> sum = 0;
    for (std::size_t i = 0; i < count; ++i)
        sum += static_cast<double>(r.sample(first + i)) *
               std::polar(1.0, -2 * std::numbers::pi * freq_hz * static_cast<double>(i) / kGraphRateHz);
    return 20 * std::log10(std::max(1e-12, 2 * std::abs(sum) / static_cast<double>(count)));
}

// Whether `holds` is true of most of the last `count` windows: a steady state, which a
// lone glitch of a loaded machine does not spoil.
inline bool mostly(const Recorder& r, const std::function<bool(std::size_t first)>& holds, std::size_t count = 10) {
    const std::size_t end = r.frames();
    if (end < count * kWindowFrames) return false;
    std::size_t good = 0;
    for (std::size_t w = 1; w <= count; ++w) good += holds(end - w * kWindowFrames) ? 1 : 0;
    return good * 10 >= count * 7;
}

}  // namespace korvel::testing
