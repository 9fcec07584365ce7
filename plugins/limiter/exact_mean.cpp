#include "plugins/limiter/exact_mean.h"

#include <bit>
#include <cmath>

namespace korvel_limiter {
namespace {

using u128 = unsigned __int128;

constexpr int kUnitExponent = -1074;  // the sum counts units of 2^-1074

// A non-negative double as mantissa x 2^shift units.
struct Scaled {
    std::uint64_t mantissa;
    unsigned shift;
};

Scaled scaled(double value) noexcept {
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(value) & ~(std::uint64_t{1} << 63);
    const std::uint64_t exponent = bits >> 52;
    const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);
    if (exponent == 0) return {fraction, 0};  // subnormal: fraction x 2^-1074
    return {fraction | (std::uint64_t{1} << 52), static_cast<unsigned>(exponent - 1)};
}

// `q` x 2^exponent, with `below` telling what lies under q's last bit: 0 nothing, else
// compared with half a unit of q through `half_compare` (-1 less, 0 exactly half, 1 more).
double rounded(u128 q, int exponent, int half_compare, bool below) noexcept {
    const int top = q >> 64 ? 127 - std::countl_zero(static_cast<std::uint64_t>(q >> 64))
                            : 63 - std::countl_zero(static_cast<std::uint64_t>(q) | 1);
    if (top >= 53) {
        const int shift = top - 52;
        std::uint64_t mantissa = static_cast<std::uint64_t>(q >> shift);
        const u128 rest = q & ((u128{1} << shift) - 1);
        const u128 half = u128{1} << (shift - 1);
        const bool up = rest > half || (rest == half && (below || (mantissa & 1)));
        mantissa += up;
        return std::ldexp(static_cast<double>(mantissa), exponent + shift);
    }
    // Fewer than 54 bits: q's last bit is the rounding place (only at the unit 2^-1074).
    std::uint64_t mantissa = static_cast<std::uint64_t>(q);
    if (below && (half_compare > 0 || (half_compare == 0 && (mantissa & 1)))) ++mantissa;
    return std::ldexp(static_cast<double>(mantissa), exponent);
}

// Adds or subtracts `value` at its place, carrying or borrowing up the words.
template <bool kAdd>
void place(std::array<std::uint64_t, 18>& words, double value) noexcept {
    const Scaled s = scaled(value);
    if (s.mantissa == 0) return;
    const unsigned offset = s.shift % 64;
    const std::uint64_t part[2] = {s.mantissa << offset, offset ? s.mantissa >> (64 - offset) : 0};
    bool carry = false;
    for (std::size_t i = s.shift / 64, k = 0; i < words.size(); ++i, ++k) {
        if (k >= 2 && !carry) break;
        std::uint64_t word;
        bool c1, c2;
        if constexpr (kAdd) {
            c1 = __builtin_add_overflow(words[i], k < 2 ? part[k] : 0, &word);
            c2 = __builtin_add_overflow(word, carry ? 1 : 0, &word);
        } else {
            c1 = __builtin_sub_overflow(words[i], k < 2 ? part[k] : 0, &word);
            c2 = __builtin_sub_overflow(word, carry ? 1 : 0, &word);
        }
        words[i] = word;
        carry = c1 || c2;
    }
}

}  // namespace

void ExactMean::add(double value) noexcept { place<true>(words_, value); }

void ExactMean::subtract(double value) noexcept { place<false>(words_, value); }

double ExactMean::mean(std::uint64_t count) const noexcept {
    // Long division from the top word; two quotient words from the first non-zero one
    // on hold at least 65 bits, more than a double's 53 plus the rounding bit, and what
    // lies below only needs to be known as zero or not.
    std::size_t j = words_.size();
    while (j > 0 && words_[j - 1] == 0) --j;
    if (j == 0) return 0.0;
    u128 remainder = 0;
    u128 q = 0;
    int taken = 0;
    while (j > 0 && taken < 2) {
        --j;
        const u128 current = (remainder << 64) | words_[j];
        const std::uint64_t digit = static_cast<std::uint64_t>(current / count);
        remainder = current % count;
        if (taken == 0 && digit == 0) continue;
        q = (q << 64) | digit;
        ++taken;
    }
    // q now counts units of 2^(64 j) x 2^-1074. Below it lie the remainder and words_[0, j).
    bool below = remainder != 0;
    for (std::size_t i = 0; i < j && !below; ++i) below = words_[i] != 0;
    // Only when every word was divided (j == 0) is the remainder all that is below, so
    // it can be compared with half a unit; that case is the only one that needs it.
    const u128 twice = remainder * 2;
    const int half_compare = twice < count ? -1 : (twice == count ? 0 : 1);
    return rounded(q, kUnitExponent + 64 * static_cast<int>(j), half_compare, below);
}

}  // namespace korvel_limiter
