#pragma once
// A quick look at a cascade's level over many frequencies at once: the power ratio
// |H|^2 at each, as products of squared magnitudes with no logarithm taken, so that a
// search for the highest level works out in dB only the frequencies near the top.
//
// Pure functions; any thread, never the audio thread (they allocate).

#include <algorithm>
#include <cstddef>
#include <vector>

#include "eq-core/biquad.h"

namespace korvel::eq {

// Phasors as four rows (cosines of w and 2w, sines of w and 2w), the form a loop over
// many of them runs fastest on.
struct PhasorRows {
    std::vector<double> c1, c2, s1, s2;
    std::size_t size() const { return c1.size(); }
    void push_back(const Biquad::Phasor& p);
    Biquad::Phasor operator[](std::size_t i) const { return Biquad::Phasor{c1[i], c2[i], s1[i], s2[i]}; }
};

// How far below the highest screened power a probe may lie and still hold the highest
// level. The screen multiplies the same squared magnitudes `Biquad::level_db` takes
// the logarithm of, so it and a sum of levels order the probes alike up to their
// rounding: well under 1e-11 apart for the most bands a preset may hold.
inline constexpr double kScreenMargin = 1e-9;

// The power ratio of `sections` in cascade at each of `probes` into `power`; false
// (and `power` unusable) when a product could have left the range where it orders the
// probes: a section too steep, a level too deep, or no number.
bool screen_power(const std::vector<Biquad>& sections, const PhasorRows& probes, std::vector<double>& power);

// Probes in runs of neighbours, each run with the span of its cosines of w, so that a
// bound on a cascade's power over a whole run can rule the run out at once.
struct ProbeRuns {
    static constexpr std::size_t kLength = 16;  // the last run may be shorter
    static constexpr std::size_t kGroup = 4;    // runs to a group, bounded together first
    PhasorRows rows;
    std::vector<double> lowest_c1, highest_c1;  // per run, then padding to a multiple of 4
    std::vector<double> group_lowest_c1, group_highest_c1;  // the same per group of runs

    explicit ProbeRuns(PhasorRows probes);
    std::size_t runs() const { return count_; }
    // The probes of run `run`: from `first` up to (not including) `end`.
    std::size_t groups() const { return (count_ + kGroup - 1) / kGroup; }
    std::size_t first(std::size_t run) const { return run * kLength; }
    std::size_t end(std::size_t run) const { return std::min(rows.size(), first(run) + kLength); }

private:
    std::size_t count_ = 0;
};

// The phasors of the 1001 audible frequencies at `fs_hz` (those `highest_level` probes),
// in runs, kept for the few rates outputs run at; null for a rate that is no number or
// past those kept.
const ProbeRuns* audible_runs(double fs_hz);

// `highest_level` with each run of `audible_runs(fs_hz)` bounded by `run_bound` (one per
// run, as `PeakRunBounds` gives it) in place of the bounds the search works out from
// the sections' coefficients.
double highest_level_bounded(const std::vector<Biquad>& sections, const PhasorRows& at_bands, double global,
                             double fs_hz, const std::vector<double>& run_bound);

// How far below the highest power found a run's bound must lie for the run to be left
// out: far wider than the bound's own rounding, so that no probe left out can come
// within `kScreenMargin` of the top.
inline constexpr double kRunMargin = 1e-8;

// `screen_power` at the probes that may come near the highest power, the runs worked
// out listed in `worked`; `power` holds an entry per probe, and those of the probes
// not worked out are left as they were. A run is left out when
// a bound that no probe of it can exceed lies kRunMargin below the highest power found
// so far: that of `known` (powers screened elsewhere, or 0) and of the runs worked out
// before it; a group of runs whose bound lies that low is left out whole. The same products as `screen_power` wherever a probe is worked out, and
// false where it would fail on the probes worked out.
bool screen_power_near_top(const std::vector<Biquad>& sections, const ProbeRuns& probes, double known,
                           std::vector<double>& power, std::vector<std::size_t>& worked);

// The same with each run's bound given (`run_bound`, one per run) in place of those it
// works out from the sections' coefficients.
bool screen_runs_near_top(const std::vector<Biquad>& sections, const ProbeRuns& probes,
                          const std::vector<double>& run_bound, double known, std::vector<double>& power,
                          std::vector<std::size_t>& worked);

}  // namespace korvel::eq
