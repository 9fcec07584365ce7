#pragma once
// How long to wait before asking a streaming service again after it answered 429: the
// one place a service's Retry-After is read and clamped, so that no service can hold a
// phone's request for long nor make the application hammer it.

#include <chrono>
#include <optional>
#include <string_view>

namespace korvel::app {

inline constexpr std::chrono::seconds kShortestRetry{1};

// The client waits once in place and asks again: the header's seconds, fraction
// included (cut to whole milliseconds), within kShortestRetry..kLongestWaitInPlace; a
// delay of a second or less, a negative one included, waits kShortestRetry. A missing
// header, or one that is not a number of seconds, waits kUnsaidWaitInPlace (a date is
// not trusted: the two clocks may disagree).
inline constexpr std::chrono::milliseconds kLongestWaitInPlace{10'000};
inline constexpr std::chrono::milliseconds kUnsaidWaitInPlace{2'000};
std::chrono::milliseconds waitInPlace(std::optional<std::string_view> header);

}  // namespace korvel::app
