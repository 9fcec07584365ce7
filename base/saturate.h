#pragma once
// Float-to-integer conversion that never invokes undefined behaviour:
// NaN becomes 0, values beyond the type's range clamp to its bounds, and
// everything else truncates toward zero, as a plain cast would.

#include <cmath>
#include <concepts>
#include <limits>

namespace korvel {

template <std::integral Int, std::floating_point Float>
constexpr Int saturate(Float x) noexcept {
    using limits = std::numeric_limits<Int>;
    if (x != x) return 0;  // NaN
    // Both bounds are exact powers of two (or zero), so the comparisons are exact in any float type.
    constexpr Float upper = Float(2) * Float(Int(limits::max() / 2 + 1));  // 2^digits
    constexpr Float lower = limits::is_signed ? -upper : Float(0);
    if (x >= upper) return limits::max();
    if (x <= lower) return limits::min();
    return static_cast<Int>(x);
}

}  // namespace korvel
