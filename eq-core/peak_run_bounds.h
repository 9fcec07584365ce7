#pragma once
// A bound on the power ratio of cookbook peak sections of fixed centres and widths in
// cascade over each run of a grid's probes, for any gains, with far less arithmetic
// than bounding the sections' coefficients one by one: a peak's power ratio at cos w = x
// is (A^2 + v) / (A^-2 + v), where v = (cos w0 - x)^2 / (alpha^2 (1 - x^2)) depends on
// the section's centre and width alone. v falls towards cos w0 and rises away from it,
// so over a run it lies between two values worked out once per grid, and the ratio,
// monotonic in v, is highest at one of them.
//
// Built on a control thread, then read from any thread; never the audio thread.

#include <cstddef>
#include <span>
#include <vector>

#include "eq-core/cookbook_terms.h"
#include "eq-core/power_screen.h"

namespace korvel::eq {

class PeakRunBounds {
public:
    // For sections of `terms` (a few, each worked out once) over the runs of `probes`.
    PeakRunBounds(std::span<const CookbookTerms> terms, const ProbeRuns& probes);

    // Into `bound`, one per run of the probes and then the padding: a power ratio that
    // `screen_power` of the sections `terms[i].peak(amplitudes[i])` exceeds at no probe
    // of the run, the rounding of their coefficients, phasors and products included.
    // False (and `bound` unusable) for amplitudes that are no positive number or that
    // leave the rounding too large to bound, and for a grid too near 0 or Nyquist.
    bool bound(std::span<const double> amplitudes, std::vector<double>& bound) const;

    // The same for the power ratios `PeakPowers` works out from each section's v, of
    // squared amplitudes `squared` (A^2, and `inverse` their reciprocals), whose own
    // roundings are a few units in the last place. False (and `bound` unusable) for a
    // squared amplitude or a ratio `cascade_ratios` refuses, and a grid too near 0 or
    // Nyquist.
    bool bound_ratios(std::span<const double> squared, std::span<const double> inverse,
                      std::vector<double>& bound) const;

private:
    std::vector<CookbookTerms> terms_;
    std::size_t padded_runs_ = 0;
    std::size_t stride_ = 0;  // the runs again, up to a whole block of `cascade_ratios`
    // [section * stride_ + run]: v's least and greatest over the run, the least rounded
    // down and the greatest up.
    std::vector<double> nearest_, farthest_;
    double lowest_sine_ = 0.0;  // the least sin w over every run, rounded down
    bool usable_ = true;
};

}  // namespace korvel::eq
