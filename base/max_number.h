#pragma once
// The larger of two numbers, a NaN losing to any number (std::max keeps a NaN that comes
// first): peaks and envelopes built from it skip a NaN instead of being poisoned by it.

#include <algorithm>
#include <cmath>

namespace korvel {

inline double max_number(double a, double b) noexcept {
    if (std::isnan(a)) return b;
    if (std::isnan(b)) return a;
    return std::max(a, b);
}

}  // namespace korvel
