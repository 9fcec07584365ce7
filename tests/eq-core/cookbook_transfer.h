#pragma once
// A reference for the peak search's tests: the power ratio of cookbook peak sections in
// cascade from their transfer functions' coefficients, in quadruple precision, apart
// from any form the search itself takes.

#include <cmath>
#include <cstddef>
#include <span>

#include "eq-core/cookbook_terms.h"

namespace korvel::eq::testing {

// The power ratio at cos w = x of the cookbook peaks of `terms` at amplitudes
// sqrt(squared). The sums that cancel near w = 0 (where a rate of 192 kHz puts the
// lowest entries) keep some 30 digits. |k0 + k1 e^-jw + k2 e^-2jw|^2 is taken as
// (k0 + k1 c + k2 c2)^2 + (1 - c^2)(k1 + 2 k2 c)^2, with c = cos w and c2 = 2 c^2 - 1.
inline long double transfer_power(std::span<const CookbookTerms> terms, std::span<const double> squared,
                                  long double x) {
    using Quad = __float128;
    const Quad c = x, c2 = 2 * c * c - 1, sine2 = (1 - c) * (1 + c);
    const auto magnitude = [&](Quad k0, Quad k1, Quad k2) {
        const Quad re = k0 + k1 * c + k2 * c2, im = k1 + 2 * k2 * c;
        return re * re + sine2 * im * im;
    };
    Quad power = 1;
    for (std::size_t i = 0; i < terms.size(); ++i) {
        const Quad a = std::sqrt(static_cast<long double>(squared[i]));
        const Quad alpha = terms[i].alpha, cs = terms[i].cs;
        power *= magnitude(1 + alpha * a, -2 * cs, 1 - alpha * a) / magnitude(1 + alpha / a, -2 * cs, 1 - alpha / a);
    }
    return static_cast<long double>(power);
}

}  // namespace korvel::eq::testing
