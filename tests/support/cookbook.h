#pragma once
// The cookbook peaking filter (RBJ Audio EQ Cookbook) as a reference for tests: its
// response evaluated with complex arithmetic, independently of the equaliser's designs.

#include <cmath>
#include <complex>
#include <numbers>

namespace korvel::testing {

// |H(e^jw)| in dB at `f_hz` of a peaking filter at `f0_hz` with `gain_db` and `q`,
// designed for `rate_hz`.
inline double cookbook_peak_db(double f0_hz, double gain_db, double q, double f_hz, double rate_hz) {
    const double a = std::pow(10.0, gain_db / 40.0);
    const double w0 = 2 * std::numbers::pi * f0_hz / rate_hz;
    const double alpha = std::sin(w0) / (2 * q);
    const double b0 = 1 + alpha * a, b1 = -2 * std::cos(w0), b2 = 1 - alpha * a;
    const double a0 = 1 + alpha / a, a1 = -2 * std::cos(w0), a2 = 1 - alpha / a;
    const std::complex<double> z1 = std::polar(1.0, -2 * std::numbers::pi * f_hz / rate_hz);
    return 20 * std::log10(std::abs((b0 + b1 * z1 + b2 * z1 * z1) / (a0 + a1 * z1 + a2 * z1 * z1)));
}

}  // namespace korvel::testing

namespace korvel::testing {

// The same for the cookbook's low (`low` true) or high shelf with its `q`.
inline double cookbook_shelf_db(bool low, double f0_hz, double gain_db, double q, double f_hz, double rate_hz) {
    const double a = std::pow(10.0, gain_db / 40.0);
    const double w0 = 2 * std::numbers::pi * f0_hz / rate_hz;
    const double alpha = std::sin(w0) / (2 * q), c = std::cos(w0), root = 2 * std::sqrt(a) * alpha;
    const double s = low ? 1.0 : -1.0;
    const double b0 = a * ((a + 1) - s * (a - 1) * c + root), b1 = s * 2 * a * ((a - 1) - s * (a + 1) * c),
                 b2 = a * ((a + 1) - s * (a - 1) * c - root);
    const double a0 = (a + 1) + s * (a - 1) * c + root, a1 = -s * 2 * ((a - 1) + s * (a + 1) * c),
                 a2 = (a + 1) + s * (a - 1) * c - root;
    const std::complex<double> z1 = std::polar(1.0, -2 * std::numbers::pi * f_hz / rate_hz);
    return 20 * std::log10(std::abs((b0 + b1 * z1 + b2 * z1 * z1) / (a0 + a1 * z1 + a2 * z1 * z1)));
}

}  // namespace korvel::testing
