#pragma once
// The sample rate plugins ask for when a track starts: their "set_sample_rate"
// actions, with how long the output may idle before the switch and pause after it.

#include <chrono>
#include <optional>
#include <vector>

#include "zov/plugins/fanout.h"

namespace zov {

struct AskedRate {
    double rate_hz = 0.0;
    std::optional<std::chrono::nanoseconds> idle;
    std::optional<std::chrono::nanoseconds> pause;
    friend bool operator==(const AskedRate&, const AskedRate&) = default;
};

// The last "set_sample_rate" action (of any plugin) with a positive finite "rate" and
// a readable "idle_s": seconds become whole nanoseconds; a negative, not-a-number or
// too large "idle_s" passes the action over, the same "pause_s" is left out, and below
// 2^-31 s either is zero.
std::optional<AskedRate> sample_rate_asked(const std::vector<TellAction>& replies);

}  // namespace zov
