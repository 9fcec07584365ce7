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
// Probes worked out together.
constexpr std::size_t kBlock = 16;

}  // namespace

void PhasorRows::push_back(const Biquad::Phasor& p) {
    c1.push_back(p.c1);
    c2.push_back(p.c2);
    s1.push_back(p.s1);
    s2.push_back(p.s2);
}

// Four probes to a register where the processor has them; no fused multiply-add, so
// every product is the same to the bit whichever form runs.
__attribute__((target_clones("avx2", "default"))) bool screen_power(const std::vector<Biquad>& sections,
                                                                     const PhasorRows& probes,
                                                                     std::vector<double>& power) {
    const std::size_t n = probes.size();
    // The most any partial product can grow: each section's squared magnitudes are at
    // most the square of its coefficients' absolute sum.
    double num_growth = 1.0, den_growth = 1.0;
    for (const Biquad& s : sections) {
        const double b_sum = std::fabs(s.b0) + std::fabs(s.b1) + std::fabs(s.b2);
        const double a_sum = 1.0 + std::fabs(s.a1) + std::fabs(s.a2);
        num_growth *= std::max(1.0, b_sum * b_sum);
        den_growth *= std::max(1.0, a_sum * a_sum);
    }
    // A NaN fails every comparison.
    if (!(num_growth <= kFactorsHighest && den_growth <= kFactorsHighest)) return false;
    power.resize(n);
    const double* c1 = probes.c1.data();
    const double* c2 = probes.c2.data();
    const double* s1 = probes.s1.data();
    const double* s2 = probes.s2.data();
    double lowest = 1.0;
    // A block of probes at a time, its products held in registers while every section
    // multiplies in, in the sections' order: the same products, with the probes' rows
    // read once rather than once per section.
    for (std::size_t start = 0; start < n; start += kBlock) {
        const std::size_t count = std::min(kBlock, n - start);
        double nu[kBlock], de[kBlock], pc1[kBlock], pc2[kBlock], ps1[kBlock], ps2[kBlock];
        for (std::size_t i = 0; i < kBlock; ++i) {
            // Past the end, a probe at w = 0 keeps the arithmetic ordinary; it is dropped.
            const std::size_t at = i < count ? start + i : start;
            pc1[i] = c1[at];
            pc2[i] = c2[at];
            ps1[i] = s1[at];
            ps2[i] = s2[at];
            nu[i] = 1.0;
            de[i] = 1.0;
        }
        for (const Biquad& s : sections) {
            const double b0 = s.b0, b1 = s.b1, b2 = s.b2, a1 = s.a1, a2 = s.a2;
            for (std::size_t i = 0; i < kBlock; ++i) {
                const double re_n = b0 + b1 * pc1[i] + b2 * pc2[i];
                const double im_n = b1 * ps1[i] + b2 * ps2[i];
                const double re_d = 1.0 + a1 * pc1[i] + a2 * pc2[i];
                const double im_d = a1 * ps1[i] + a2 * ps2[i];
                nu[i] *= re_n * re_n + im_n * im_n;
                de[i] *= re_d * re_d + im_d * im_d;
            }
        }
        for (std::size_t i = 0; i < count; ++i) {
            lowest = std::min(lowest, std::min(nu[i], de[i]));
            power[start + i] = nu[i] / de[i];
        }
    }
    return lowest >= kFinalLowest;
}

}  // namespace korvel::eq
