#pragma once
// Why and since when the output is hushed ahead of the next track.

#include <chrono>
#include <string_view>

#include "zov/now_playing/state.h"

namespace zov::hush {

enum class For {
    Switch,  // a sample-rate switch is ahead
    Stop,    // the queue ends with Autoplay off: the player's own next track must not sound
};

inline std::string_view name(For why) { return why == For::Switch ? "Switch" : "Stop"; }

// The hush held for the next track.
struct Hushed {
    now_playing::State state;  // what played when the hush began
    For why = For::Switch;
    std::chrono::steady_clock::time_point since;
};

// How long the engine stays hushed at most, waiting for the next track.
inline constexpr std::chrono::seconds kAhead{4};

}  // namespace zov::hush
