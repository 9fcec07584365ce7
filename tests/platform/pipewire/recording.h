#pragma once
// Reading a recording: the amplitude of a tone over a window, found in its own DFT bin.

#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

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

// Whether each player's tone holds its level (within `tolerance_db`) over the last
// `count` windows: at it in `at_least` of them and above it in none. Judged tone by tone,
// for players that underrun on a loaded machine: an underrun takes a stretch of that
// player's tone out of a window, which then reads lower in the tone's own bin (never
// louder), while the other players' tones in the same window are whole. A level that is
// wrong is off in every window.
struct TargetLevel {
    double freq_hz;
    double dbfs;
};
inline bool levels_hold(const Recorder& r, const std::vector<TargetLevel>& tones, double tolerance_db,
                        std::size_t count = 20, std::size_t at_least = 3) {
    const std::size_t end = r.frames();
    if (end < count * kWindowFrames) return false;
    for (const TargetLevel& t : tones) {
        std::size_t at = 0;
        for (std::size_t w = 1; w <= count; ++w) {
            const double db = tone_dbfs(r, end - w * kWindowFrames, t.freq_hz);
            if (db >= t.dbfs + tolerance_db) return false;
            if (db > t.dbfs - tolerance_db) ++at;
        }
        if (at < at_least) return false;
    }
    return true;
}

// The last `count` windows' levels of each tone, the newest first: what a failure shows.
inline std::string window_levels(const Recorder& r, const std::vector<double>& freqs_hz, std::size_t count = 20) {
    std::string out;
    const std::size_t end = r.frames();
    for (double f : freqs_hz) {
        out += std::to_string(static_cast<int>(f)) + " Hz:";
        for (std::size_t w = 1; w <= count && end >= w * kWindowFrames; ++w) {
            char text[16];
            std::snprintf(text, sizeof text, " %.2f", tone_dbfs(r, end - w * kWindowFrames, f));
            out += text;
        }
        out += " dBFS\n";
    }
    return out;
}

}  // namespace korvel::testing
