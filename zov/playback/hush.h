#pragma once
// Why and since when the output is hushed ahead of the next track.

#include <chrono>
#include <optional>
#include <string_view>

#include "zov/now_playing/state.h"

namespace zov {

// What a new now-playing state means for the hush.
struct HushOutcome {
    enum class Kind {
        Keep,             // leave the hush and the record
        SwitchTakesOver,  // drop the record, keep the hush: the coming switch takes it over
        FadeIn,           // drop the record and lift the hush, for `reason`
    };
    Kind kind = Kind::Keep;
    std::string_view reason;
};

namespace hush {

enum class For {
    Switch,  // a sample-rate switch is ahead
    Stop,    // the queue ends with Autoplay off: the player's own next track must not sound
};

inline std::string_view name(For why) { return why == For::Switch ? "Switch" : "Stop"; }

// The hush held for the next track.
struct Hushed {
    now_playing::State state;  // what played when the hush began
    For why = For::Switch;
    std::chrono::steady_clock::time_point at;  // when the hush began

    // `next` shows; `asked` is the rate asked for it, `current` the output's rate.
    HushOutcome then(const now_playing::State& next, std::optional<double> asked, std::optional<double> current,
                     std::chrono::steady_clock::time_point now) const;
};

// How long the engine stays hushed at most, waiting for the next track.
inline constexpr std::chrono::seconds kAhead{4};

}  // namespace hush
}  // namespace zov
