#pragma once
// A reference for the peak search's tests: the power ratio of cookbook peak sections in
// cascade from their transfer functions' coefficients, in quadruple precision, apart
// from any form the search itself takes.

#include <cmath>
#include <cstddef>
#include <span>
#include <vector>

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

// `transfer_power` at many cosines for many gains, in the same precision: the parts of
// each section's sums that hold no gain are worked out once per cosine. With t = alpha A
// in the numerator and alpha / A in the denominator, k0 = 1 + t, k1 = -2 cos w0 and
// k2 = 1 - t, so k0 + k1 c + k2 c2 = (1 - 2 c cos w0 + c2) + t (1 - c2), and
// k1 + 2 k2 c = (2 c - 2 cos w0) - t 2c. The numerators and denominators are multiplied
// over the sections, then divided once.
class TransferPowers {
public:
    TransferPowers(std::span<const CookbookTerms> terms, std::span<const long double> cosines)
        : sections_(terms.size()) {
        for (long double x : cosines) {
            const Quad c = x, c2 = 2 * c * c - 1;
            sine2_.push_back((1 - c) * (1 + c));
            for (const CookbookTerms& term : terms) {
                const Quad cs = term.cs;
                parts_.push_back({1 - 2 * c * cs + c2, 1 - c2, 2 * c - 2 * cs, 2 * c});
            }
        }
    }

    // Into `power[i]` the power ratio at cosines[i] of the cookbook peaks at amplitudes
    // sqrt(squared).
    void at(std::span<const CookbookTerms> terms, std::span<const double> squared,
            std::vector<long double>& power) const {
        std::vector<Quad> up, down;  // t of each section's numerator and denominator
        for (std::size_t i = 0; i < sections_; ++i) {
            const Quad a = std::sqrt(static_cast<long double>(squared[i])), alpha = terms[i].alpha;
            up.push_back(alpha * a);
            down.push_back(alpha / a);
        }
        power.resize(sine2_.size());
        const Parts* parts = parts_.data();
        for (std::size_t k = 0; k < sine2_.size(); ++k, parts += sections_) {
            const Quad sine2 = sine2_[k];
            Quad num = 1, den = 1;
            for (std::size_t i = 0; i < sections_; ++i) {
                const Parts& p = parts[i];
                const Quad re_n = p.re + up[i] * p.re_t, im_n = p.im - up[i] * p.im_t;
                const Quad re_d = p.re + down[i] * p.re_t, im_d = p.im - down[i] * p.im_t;
                num *= re_n * re_n + sine2 * im_n * im_n;
                den *= re_d * re_d + sine2 * im_d * im_d;
            }
            power[k] = static_cast<long double>(num / den);
        }
    }

private:
    using Quad = __float128;
    struct Parts {
        Quad re, re_t, im, im_t;  // the real part's sum and its factor of t; the imaginary part's
    };
    std::size_t sections_;
    std::vector<Quad> sine2_;   // per cosine
    std::vector<Parts> parts_;  // [cosine * sections + section]
};

}  // namespace korvel::eq::testing
