#include "eq-core/power_screen.h"

#include <algorithm>
#include <cmath>

namespace korvel::eq {

namespace {

// Every partial product stays between 1e-250 and 1e150 when the final ones stay above
// kFinalLowest and the sections' largest factors together under kFactorsHighest: no
// product then underflows, overflows or loses digits, and each quotient is a normal
// number. Presets of ordinary bells stay well within; others are worked out whole.
constexpr double kFinalLowest = 1e-100;
constexpr double kFactorsHighest = 1e150;

}  // namespace

void PhasorRows::push_back(const Biquad::Phasor& p) {
    c1.push_back(p.c1);
    c2.push_back(p.c2);
    s1.push_back(p.s1);
    s2.push_back(p.s2);
}

bool screen_power(const std::vector<Biquad>& sections, const PhasorRows& probes, std::vector<double>& power) {
    const std::size_t n = probes.size();
    std::vector<double> num(n, 1.0), den(n, 1.0);
    // The most any partial product can grow: each section's squared magnitudes are at
    // most the square of its coefficients' absolute sum.
    double num_growth = 1.0, den_growth = 1.0;
    const double* c1 = probes.c1.data();
    const double* c2 = probes.c2.data();
    const double* s1 = probes.s1.data();
    const double* s2 = probes.s2.data();
    for (const Biquad& s : sections) {
        const double b_sum = std::fabs(s.b0) + std::fabs(s.b1) + std::fabs(s.b2);
        const double a_sum = 1.0 + std::fabs(s.a1) + std::fabs(s.a2);
        num_growth *= std::max(1.0, b_sum * b_sum);
        den_growth *= std::max(1.0, a_sum * a_sum);
        const double b0 = s.b0, b1 = s.b1, b2 = s.b2, a1 = s.a1, a2 = s.a2;
        double* nu = num.data();
        double* de = den.data();
        for (std::size_t i = 0; i < n; ++i) {
            const double re_n = b0 + b1 * c1[i] + b2 * c2[i];
            const double im_n = b1 * s1[i] + b2 * s2[i];
            const double re_d = 1.0 + a1 * c1[i] + a2 * c2[i];
            const double im_d = a1 * s1[i] + a2 * s2[i];
            nu[i] *= re_n * re_n + im_n * im_n;
            de[i] *= re_d * re_d + im_d * im_d;
        }
    }
    // A NaN fails every comparison.
    if (!(num_growth <= kFactorsHighest && den_growth <= kFactorsHighest)) return false;
    double lowest = 1.0;
    for (std::size_t i = 0; i < n; ++i) lowest = std::min(lowest, std::min(num[i], den[i]));
    if (!(lowest >= kFinalLowest)) return false;
    power.resize(n);
    for (std::size_t i = 0; i < n; ++i) power[i] = num[i] / den[i];
    return true;
}

}  // namespace korvel::eq
