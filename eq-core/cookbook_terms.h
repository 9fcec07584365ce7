#pragma once
// What the audio EQ cookbook's sections take of a band's centre and width at a rate:
// worked out once, they design the band at any gain.

#include "eq-core/biquad.h"

namespace korvel::eq {

struct CookbookTerms {
    double cs = 1.0;     // cos w0
    double alpha = 0.0;  // sin w0 / (2 Q), Q from the band's q or its width in octaves

    static CookbookTerms of(const Band& band, double fs_hz) noexcept;
    // The cookbook's A: 10^(gain / 40).
    static double amplitude(double gain_db) noexcept;
    // The cookbook peak of amplitude `a` at these terms, term for term.
    Biquad peak(double a) const noexcept;
};

}  // namespace korvel::eq
