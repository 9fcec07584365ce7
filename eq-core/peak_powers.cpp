#include "eq-core/peak_powers.h"

#include <algorithm>
#include <cmath>

namespace korvel::eq {

namespace {

// The range every product and ratio must stay in: normal numbers, far from overflow.
constexpr double kLeastProduct = 1e-290;
constexpr double kMostProduct = 1e290;

// The products of one block of kRatioBlock probes from `first`, held in registers while
// every section multiplies in.
[[gnu::always_inline]] inline void block_at(const double* const* rows, std::size_t sections, const double* squared,
                                            const double* inverse, std::size_t first, double* num, double* den) {
    for (std::size_t p = 0; p < kRatioBlock; ++p) num[p] = den[p] = 1.0;
    for (std::size_t s = 0; s < sections; ++s) {
        const double* row = rows[s] + first;
        const double up = squared[s], down = inverse[s];
        for (std::size_t p = 0; p < kRatioBlock; ++p) {
            num[p] *= up + row[p];
            den[p] *= down + row[p];
        }
    }
}

__attribute__((target_clones("avx2", "default"))) bool ratios_at(const double* const* rows, std::size_t sections,
                                                                  const double* squared, const double* inverse,
                                                                  std::size_t from, std::size_t to, double* power) {
    // The least and greatest product and ratio met in each lane, whole blocks taken
    // (the probes past `to` can only refuse more), and their sum, which a NaN the
    // comparisons let by makes NaN: no branch in the loop, so that it stays in
    // registers, and one check at the end.
    double least[kRatioBlock], most[kRatioBlock], sum[kRatioBlock];
    for (std::size_t p = 0; p < kRatioBlock; ++p) least[p] = most[p] = sum[p] = 1.0;
    for (std::size_t first = from; first < to; first += kRatioBlock) {
        double num[kRatioBlock], den[kRatioBlock], ratio[kRatioBlock];
        block_at(rows, sections, squared, inverse, first, num, den);
        for (std::size_t p = 0; p < kRatioBlock; ++p) {
            ratio[p] = num[p] / den[p];
            least[p] = std::min(least[p], std::min(ratio[p], std::min(num[p], den[p])));
            most[p] = std::max(most[p], std::max(ratio[p], std::max(num[p], den[p])));
            sum[p] += ratio[p] + num[p] + den[p];
        }
        std::copy(ratio, ratio + std::min(kRatioBlock, to - first), power + (first - from));
    }
    bool fine = true;
    for (std::size_t p = 0; p < kRatioBlock; ++p)
        fine = fine && least[p] >= kLeastProduct && most[p] <= kMostProduct && std::isfinite(sum[p]);
    return fine;
}

}  // namespace

bool cascade_ratios(std::span<const double* const> rows, std::span<const double> squared,
                    std::span<const double> inverse, std::size_t from, std::size_t to, double* power) {
    if (rows.size() != squared.size() || inverse.size() != squared.size() || from > to) return false;
    // Positive amplitudes only: anything else out of range the products' range catches,
    // and a NaN their sum.
    double least = 1.0;
    for (std::size_t s = 0; s < squared.size(); ++s) least = std::min(least, std::min(squared[s], inverse[s]));
    if (!(least > 0.0)) return false;
    return ratios_at(rows.data(), rows.size(), squared.data(), inverse.data(), from, to, power);
}

PeakPowers::PeakPowers(std::span<const CookbookTerms> terms, const PhasorRows& probes)
    : sections_(terms.size()),
      probes_(probes.size()),
      padded_((probes.size() + kRatioBlock - 1) / kRatioBlock * kRatioBlock + kRatioBlock) {
    v_.assign(sections_ * padded_, 0.0);
    for (std::size_t s = 0; s < sections_; ++s) {
        const CookbookTerms& t = terms[s];
        if (!(t.alpha > 0.0 && std::isfinite(t.alpha) && std::fabs(t.cs) <= 1.0)) usable_ = false;
        for (std::size_t p = 0; p < probes_; ++p) {
            // Worked out wider than a double, so that v itself is within a rounding.
            const long double x = probes.c1[p];
            const long double d = static_cast<long double>(t.cs) - x;
            const long double a = t.alpha;
            const double v = static_cast<double>(d * d / (a * a * ((1.0L - x) * (1.0L + x))));
            if (!(v >= 0.0 && std::isfinite(v))) usable_ = false;
            v_[s * padded_ + p] = v;
        }
    }
    for (std::size_t s = 0; s < sections_; ++s) rows_.push_back(v_.data() + s * padded_);
}

bool PeakPowers::at(std::span<const double> squared, std::span<const double> inverse, std::size_t from,
                    std::size_t to, double* power) const {
    if (!usable_ || to > probes_) return false;
    return cascade_ratios(rows_, squared, inverse, from, to, power);
}

}  // namespace korvel::eq
