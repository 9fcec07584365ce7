#pragma once
// A quick look at a cascade's level over many frequencies at once: the power ratio
// |H|^2 at each, as products of squared magnitudes with no logarithm taken, so that a
// search for the highest level works out in dB only the frequencies near the top.
//
// Pure functions; any thread, never the audio thread (they allocate).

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

}  // namespace korvel::eq
