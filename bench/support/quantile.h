#pragma once
// A share of the way through a benchmark's samples, for the counters and statistics
// the benches report (medians, 99th percentiles, quartiles).

#include <algorithm>
#include <cstddef>
#include <vector>

namespace korvel::bench {

// The value a share `q` (0 to 1) of the way through the sorted values, between
// neighbours; 0 when there are none.
inline double quantile(std::vector<double> values, double q) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    const double at = q * static_cast<double>(values.size() - 1);
    const std::size_t below = static_cast<std::size_t>(at);
    const std::size_t above = std::min(below + 1, values.size() - 1);
    return values[below] + (values[above] - values[below]) * (at - static_cast<double>(below));
}

}  // namespace korvel::bench
