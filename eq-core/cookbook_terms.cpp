/*
 * Splits peak design in two: `of` does the trigonometry for a band and rate, and `peak` needs
 * plain arithmetic on the stored terms.
 */
#include "eq-core/cookbook_terms.h"

#include <cmath>
#include <numbers>

namespace korvel::eq {

CookbookTerms CookbookTerms::of(const Band& band, double fs) noexcept {
    const double w0 = 2.0 * std::numbers::pi * band.frequency / fs;
    const double sn = std::sin(w0);
    return {std::cos(w0), band.q ? sn / (2.0 * *band.q) : sn * std::sinh(kHalfLn2 * band.bandwidth * w0 / sn)};
}

// 20 dB gives about 3.16; the peak's gain at its centre is the square, 10.
double CookbookTerms::amplitude(double gain_db) noexcept { return std::pow(10.0, gain_db / 40.0); }

Biquad CookbookTerms::peak(double a) const noexcept {
    const double a0 = 1.0 + alpha / a;
    return Biquad{(1.0 + alpha * a) / a0, -2.0 * cs / a0, (1.0 - alpha * a) / a0, -2.0 * cs / a0,
                  (1.0 - alpha / a) / a0};
}

}  // namespace korvel::eq
