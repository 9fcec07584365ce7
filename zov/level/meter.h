#pragma once
// The output level meter: the peak since the last look, a held peak that stays 1 s and
// then falls at 20 dB per second, whether the limiter acted, and its gain reduction.
// Fed by the looks of the meter service: while sound flows its readers (the status
// events, the /events and phone openings, the /spectrum frames) look first when the
// last look is 100 ms old or older, and the "clipping" thread's looks feed it too. One meter per daemon, behind
// its own lock.

#include <chrono>
#include <optional>

#include "base/json_fwd.h"

namespace zov::level {

// The hold stays this long before it falls.
inline constexpr std::chrono::seconds kHoldStill{1};
// How fast it falls afterwards, in dB per second.
inline constexpr double kFallDbPerSecond = 20.0;
// "limiting" stays on this long after the limiter acted.
inline constexpr std::chrono::milliseconds kLimitingShown{300};

struct Meter {
    using Instant = std::chrono::steady_clock::time_point;
    bool reading = false;
    double peak_db = 0.0;
    std::optional<Instant> limited_at;
    double hold_db = 0.0;
    std::optional<Instant> hold_at;
    double reduction_db = 0.0;

    // The hold as it stands at `now`, decayed.
    double decayed_hold(Instant now) const;
    // One look: the engine's reading (a linear peak and whether it limited since the
    // last), or none; the limiter's linear gain, when it has one.
    void take(Instant now, std::optional<std::pair<float, bool>> reading, std::optional<float> limiter_gain);
    // {"holdDb", "limiting", "peakDb", "reductionDb"}, or none without a reading.
    std::optional<korvel::json::Value> json(Instant now) const;
    // Whether `json` gives the same at `now` and at any time after it, until the next
    // look: the hold no longer falls in sight and "limiting" is off.
    bool stands(Instant now) const;
};

}  // namespace zov::level
