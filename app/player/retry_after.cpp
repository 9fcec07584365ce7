#include "app/player/retry_after.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace korvel::app {

namespace {
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}
}  // namespace

std::chrono::milliseconds waitInPlace(std::optional<std::string_view> header) {
    if (!header) return kUnsaidWaitInPlace;
    const std::string_view text = trimmed(*header);
    double seconds = 0;
    const auto [end, failed] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    // A date, or anything else that isn't a number (not-a-number included).
    if (text.empty() || failed != std::errc() || end != text.data() + text.size() || std::isnan(seconds))
        return kUnsaidWaitInPlace;
    if (seconds <= 1) return kShortestRetry;
    const double longest = std::chrono::duration<double>(kLongestWaitInPlace).count();
    return std::chrono::milliseconds(static_cast<long long>(std::min(seconds, longest) * 1000));
}

}  // namespace korvel::app
