#pragma once
// The power ratio of cookbook peak sections of fixed centres and widths in cascade at
// fixed probes, for any gains, with two additions and two multiplications per section
// and probe: a peak's power ratio at cos w = x is (A^2 + v) / (A^-2 + v), where
// v = (cos w0 - x)^2 / (alpha^2 (1 - x^2)) depends on the section's centre and width
// and the probe alone, so each v is worked out once. The numerators and denominators
// are multiplied over the sections, then divided once per probe.
//
// Not the bits `screen_power` gives of the same sections (its roundings are those of
// the designed coefficients), but within some 1e-14 of the exact ratio of the terms.
//
// Built on a control thread, then read from any thread; never the audio thread.

#include <cstddef>
#include <span>
#include <vector>

#include "eq-core/cookbook_terms.h"
#include "eq-core/power_screen.h"

namespace korvel::eq {

// Probes worked out together by `cascade_ratios`, and what its rows are read in.
inline constexpr std::size_t kRatioBlock = 8;

// Into `power[p - from]` for each p of [from, to): the product over the sections s of
// (squared[s] + rows[s][p]) / (inverse[s] + rows[s][p]), as one division of products.
// Each row is read in whole blocks of kRatioBlock from `from`, so it must hold that many
// past `to` rounded up. False (and those entries unusable) for a squared amplitude or
// reciprocal that is no positive number, and where a product or ratio left the range
// of normal numbers far from overflow, or met a NaN.
bool cascade_ratios(std::span<const double* const> rows, std::span<const double> squared,
                    std::span<const double> inverse, std::size_t from, std::size_t to, double* power);

class PeakPowers {
public:
    // For sections of `terms` (a few, each worked out once) at `probes`.
    PeakPowers(std::span<const CookbookTerms> terms, const PhasorRows& probes);

    // Into `power[p - from]` for each probe p of [from, to), of the sections of squared
    // amplitudes `squared` (A^2, one per section, and `inverse` their reciprocals), as
    // `cascade_ratios` gives them; false as it is.
    bool at(std::span<const double> squared, std::span<const double> inverse, std::size_t from, std::size_t to,
            double* power) const;

    // False where a section's terms or a probe leave what v can be worked out for.
    bool usable() const { return usable_; }

private:
    std::size_t sections_ = 0, probes_ = 0, padded_ = 0;
    std::vector<double> v_;             // [section * padded_ + probe]
    std::vector<const double*> rows_;  // where each section's v begin
    bool usable_ = true;
};

}  // namespace korvel::eq
