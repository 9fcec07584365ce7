#pragma once
// The records' clock: seconds since 1 January 2001, 00:00:00 UTC, the time base of the
// music history, the sync records and the stored session's end.

#include <chrono>

namespace korvel::app {

// 1 January 2001, 00:00:00 UTC, in seconds since 1970.
inline constexpr double kReferenceDate = 978307200.0;

inline double secondsSinceReference(std::chrono::system_clock::time_point at) {
    return std::chrono::duration<double>(at.time_since_epoch()).count() - kReferenceDate;
}

inline std::chrono::system_clock::time_point fromReference(double seconds) {
    using std::chrono::system_clock;
    return system_clock::time_point(
        std::chrono::duration_cast<system_clock::duration>(std::chrono::duration<double>(seconds + kReferenceDate)));
}

}  // namespace korvel::app
