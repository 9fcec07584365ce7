#pragma once
// How far a chain can raise a signal: the peak of a preset's filters times the gain
// curves of the plugin stages, the chain's loudness change, and the automatic preamp
// that keeps a preset's boosts from clipping. The plugin host's headroom planner and
// the store's automatic preamp build on these.
//
// Pure computations on the caller's values; any thread, never the audio thread.

#include <cmath>
#include <cstddef>
#include <span>
#include <vector>

#include "eq-core/preset.h"

namespace korvel::eq::headroom {

// The gain curve of one plugin stage on a linear frequency grid: bin k lies at
// k * step Hz. Measured by `measure` (stage_measurement.h); the four lists then have
// equal length. A curve with no bins reads as unity gain.
struct Gain {
    // Worst case per bin: the largest, over the outputs, of the summed magnitudes of the
    // inputs' responses (every input arriving in phase).
    std::vector<double> peak;
    // Typical per bin: the largest, over the outputs, of sqrt(0.75 |M|^2 + 0.25 |S|^2),
    // M the response to in-phase input, S to anti-phase input.
    std::vector<double> typical;
    // Power gains for in-phase and anti-phase input, averaged over the outputs and
    // smoothed in auditory bands.
    std::vector<double> mid_power;
    std::vector<double> side_power;
    double step = 0.0;  // Hz per bin

    // The `peak` curve at freq_hz. Between two bins the larger neighbour, so the level
    // is bounded from above; outside the grid the nearest bin.
    double at(double freq_hz) const noexcept;
    // The in-phase response in dB at each frequency, interpolated linearly in dB.
    std::vector<double> mid_db(std::span<const double> freqs_hz) const;

    friend bool operator==(const Gain&, const Gain&) = default;
};

struct ChainPeak {
    double db = -INFINITY;  // the chain's highest level change, the preset's global included
    double at = 0.0;        // Hz where it lies
    double low = 0.0;       // walking down from `at` while within 3 dB of `db`
    double high = 0.0;      // walking up likewise
    bool complete = true;   // false when some channel had over 512 local maxima to refine

    friend bool operator==(const ChainPeak&, const ChainPeak&) = default;
};

struct GoldenMax {
    double value;  // the largest value evaluated
    double at;     // its argument
};

// Golden-section search for the maximum of `f` on [lo, hi]. Returns the largest value
// evaluated, not necessarily the one at the final bracket; ties keep the earlier point.
template <class F>
GoldenMax golden_max(F&& f, double lo, double hi) {
    constexpr double r = 0.6180339887498949;
    double x1 = hi - r * (hi - lo), x2 = lo + r * (hi - lo);
    double f1 = f(x1), f2 = f(x2);
    GoldenMax best = f1 < f2 ? GoldenMax{f2, x2} : GoldenMax{f1, x1};
    // The step cap only guards against brackets that never narrow (non-finite ends).
    for (int step = 0; step < 4096 && (hi - lo) > 1e-9 * std::fabs(hi); ++step) {
        if (f2 > f1) {
            lo = x1;
            x1 = x2, f1 = f2;
            x2 = lo + r * (hi - lo);
            f2 = f(x2);
        } else {
            hi = x2;
            x2 = x1, f2 = f1;
            x1 = hi - r * (hi - lo);
            f1 = f(x1);
        }
        if (f1 > best.value) best = {f1, x1};
        if (f2 > best.value) best = {f2, x2};
    }
    return best;
}

// The peak of the chain `preset` followed by stages with these curves (worst-case
// curves, or with `typical` the typical ones smoothed in auditory bands), over
// channels 0..channels-1 at `fs_hz`, with the biquad design `matched` selects.
ChainPeak chain_peak(const Preset& preset, std::span<const Gain> gains, bool typical, std::size_t channels,
                     double fs_hz, bool matched);
double chain_peak_db(const Preset& preset, std::span<const Gain> gains, bool typical, std::size_t channels,
                     double fs_hz, bool matched);

// Per frequency, the largest over the channels of the preset's response in dB
// (global included); -inf everywhere with no channels.
std::vector<double> bands_curve(const Preset& preset, std::span<const double> freqs_hz, std::size_t channels,
                                bool matched, double fs_hz);

// Root mean square of `values` (magnitudes on a grid of `step_hz`) over a window of
// a semitone or half an equivalent rectangular bandwidth each side, whichever is wider.
std::vector<double> smoothed_gain(std::span<const double> values, double step_hz);

// The chain's change of programme loudness in dB: the power average of its response
// over 300 log-spaced frequencies from 20 Hz to 20 kHz and over the channels;
// -inf with no channels.
double chain_loudness_db(const Preset& preset, std::span<const Gain> gains, std::size_t channels, bool matched,
                         double fs_hz);

// The automatic preamp for a peak boost of `peak_db`: its negation rounded down to a
// tenth of a dB (with a 1e-6 tenth tolerance), never above 0 nor below -24 dB.
double automatic_preamp_db(double peak_db) noexcept;
// The automatic preamp of a preset's bands (global excluded) on a stereo output.
double automatic_preamp_db(const Preset& preset, bool matched, double fs_hz);

}  // namespace korvel::eq::headroom
