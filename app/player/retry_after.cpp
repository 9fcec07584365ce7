#include "app/player/retry_after.h"

#include <algorithm>

namespace korvel::app {

std::chrono::seconds retryAfter(std::optional<std::string_view> header) {
    if (!header) return kUnsaidRetry;
    std::string_view text = *header;
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return kUnsaidRetry;
    // Any number longer than the longest wait's digits is past it; no overflow to fear.
    if (text.size() > 6) return kLongestRetry;
    long long value = 0;
    for (char c : text) value = value * 10 + (c - '0');
    return std::clamp(std::chrono::seconds(value), kShortestRetry, kLongestRetry);
}

}  // namespace korvel::app
