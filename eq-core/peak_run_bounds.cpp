#include "eq-core/peak_run_bounds.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "eq-core/peak_powers.h"

namespace korvel::eq {

namespace {

// How far the cosine of a probe's angle may lie from the cosine it holds (a rounding of
// the library's cos, within one unit in the last place), many times over.
constexpr double kPhasorSpread = 1e-15;
// A relative widening far past the few roundings of a value worked out here.
constexpr double kOwnRounding = 1e-12;
// A relative error of a section's power ratio past which the bound is of no use.
constexpr double kLargestSpread = 1e-3;
// The unit roundoff of a double.
constexpr double kUnit = 0x1p-53;

// v at x for the section of `t`, or NaN where x leaves (-1, 1).
double spread_term(const CookbookTerms& t, double x) noexcept {
    const double d = t.cs - x;
    return d * d / (t.alpha * t.alpha * ((1.0 - x) * (1.0 + x)));
}

// Multiplies into `above` and `below`, run by run, the numerator and denominator of
// one section's ratio at its v of each run.
__attribute__((target_clones("avx2", "default"))) void multiply_in(double squared, double inverse,
                                                                    const double* __restrict v, std::size_t runs,
                                                                    double* __restrict above,
                                                                    double* __restrict below) noexcept {
    for (std::size_t r = 0; r < runs; ++r) {
        above[r] *= squared + v[r];
        below[r] *= inverse + v[r];
    }
}

}  // namespace

PeakRunBounds::PeakRunBounds(std::span<const CookbookTerms> terms, const ProbeRuns& probes)
    : terms_(terms.begin(), terms.end()),
      padded_runs_(probes.lowest_c1.size()),
      stride_((padded_runs_ + kRatioBlock - 1) / kRatioBlock * kRatioBlock) {
    nearest_.assign(terms_.size() * stride_, 0.0);
    farthest_.assign(terms_.size() * stride_, 0.0);
    lowest_sine_ = 1.0;
    for (std::size_t r = 0; r < padded_runs_; ++r) {
        const double lo = probes.lowest_c1[r] - kPhasorSpread, hi = probes.highest_c1[r] + kPhasorSpread;
        // Also false for a NaN.
        if (!(lo > -1.0 && hi < 1.0)) usable_ = false;
        for (double x : {lo, hi}) lowest_sine_ = std::min(lowest_sine_, std::sqrt((1.0 - x) * (1.0 + x)));
        for (std::size_t i = 0; i < terms_.size(); ++i) {
            const CookbookTerms& t = terms_[i];
            if (!(t.alpha > 0.0 && std::isfinite(t.alpha) && std::fabs(t.cs) <= 1.0)) usable_ = false;
            const double at_lo = spread_term(t, lo), at_hi = spread_term(t, hi);
            const bool centre_inside = t.cs >= lo && t.cs <= hi;
            nearest_[i * stride_ + r] = centre_inside ? 0.0 : std::min(at_lo, at_hi) * (1.0 - kOwnRounding);
            farthest_[i * stride_ + r] = std::max(at_lo, at_hi) * (1.0 + kOwnRounding);
        }
    }
    lowest_sine_ *= 1.0 - kOwnRounding;
    if (!(lowest_sine_ > 0.0)) usable_ = false;
}

bool PeakRunBounds::bound(std::span<const double> amplitudes, std::vector<double>& bound) const {
    if (!usable_ || amplitudes.size() != terms_.size()) return false;
    // How far the screen's products may stray from the exact ratios. Each of the real
    // and imaginary parts it takes of a section's numerator strays by under 32 units of
    // rounding times the sum of the coefficients' magnitudes (their own rounding, the
    // phasor's and that of the sums), and the exact numerator's magnitude is at least
    // 2 alpha A sin w / a0 (its denominator's 2 alpha sin w / (A a0)): a relative error
    // rho in the magnitude, (1 + rho)^2 in its square, and 1 / (1 - rho)^2 below.
    double spread = 1.0;
    for (std::size_t i = 0; i < terms_.size(); ++i) {
        const double a = amplitudes[i], alpha = terms_[i].alpha, cs = std::fabs(terms_[i].cs);
        if (!(a > 0.0 && std::isfinite(a))) return false;
        constexpr double kStray = 32.0 * std::numbers::sqrt2 * kUnit;
        const double rho_num = kStray * (1.0 + alpha * a + cs) / (alpha * a * lowest_sine_);
        const double rho_den = kStray * (1.0 + alpha / a + cs) / (alpha / a * lowest_sine_);
        // Also false for a NaN.
        if (!(rho_num < kLargestSpread && rho_den < kLargestSpread)) return false;
        spread *= (1.0 + rho_num) * (1.0 + rho_num) / ((1.0 - rho_den) * (1.0 - rho_den));
    }
    spread *= 1.0 + kOwnRounding;
    // The ratio of the products is the product of the ratios: one division per run.
    thread_local std::vector<double> below;
    bound.assign(padded_runs_, 1.0);
    below.assign(padded_runs_, 1.0);
    for (std::size_t i = 0; i < terms_.size(); ++i) {
        const double a = amplitudes[i];
        const double squared = a * a;
        // A boost is highest where v is least, a cut where it is greatest.
        const double* v = (a >= 1.0 ? nearest_ : farthest_).data() + i * stride_;
        multiply_in(squared, 1.0 / squared, v, padded_runs_, bound.data(), below.data());
    }
    for (std::size_t r = 0; r < padded_runs_; ++r) bound[r] = bound[r] / below[r] * spread;
    return true;
}

bool PeakRunBounds::bound_ratios(std::span<const double> squared, std::span<const double> inverse,
                                 std::vector<double>& bound) const {
    if (!usable_ || squared.size() != terms_.size() || inverse.size() != terms_.size()) return false;
    // Kept per thread: a store's start bounds a thousand presets in a row.
    thread_local std::vector<const double*> rows;
    rows.clear();
    for (std::size_t i = 0; i < terms_.size(); ++i) {
        // A boost is highest where v is least, a cut where it is greatest (a NaN is
        // refused below).
        rows.push_back((squared[i] >= 1.0 ? nearest_ : farthest_).data() + i * stride_);
    }
    bound.resize(padded_runs_);
    if (!cascade_ratios(rows, squared, inverse, 0, padded_runs_, bound.data())) return false;
    // The ratios' roundings and those of the products, many times over.
    for (double& b : bound) b *= 1.0 + 2.0 * kOwnRounding;
    return true;
}

}  // namespace korvel::eq
