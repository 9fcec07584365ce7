// What happens around a rate switch for the next track: whether a hush ahead of it is
// taken over, kept or lifted, and when the player paused for the switch plays again.

#include <cmath>
#include <cstdio>

#include "zov/playback/hush.h"
#include "zov/playback/paused.h"

namespace zov {

namespace {

using namespace std::chrono_literals;
using Instant = std::chrono::steady_clock::time_point;

// How long after a press play is pressed again, and how long a pause waits for the
// switch to be over before play is pressed anyway.
constexpr auto kPressAgain = 1s;
constexpr auto kLongestWait = 10s;
// How long a player may take to show the pause it was asked for (the now-playing
// adapter hears of it a moment later): a switch over sooner, as one of the graph's
// rate is, waits that long before the player counts as one that never paused.
constexpr auto kShowsPauseWithin = 1s;
// A seek to the start took when the player reports less than this.
constexpr double kAtStart = 0.25;

long long ms_since(Instant then, Instant now) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(now - then).count();
}

}  // namespace

namespace hush {

HushOutcome Hushed::then(const now_playing::State& next, std::optional<double> asked, std::optional<double> current,
                         Instant now) const {
    using Kind = HushOutcome::Kind;
    if (now >= at + kAhead) return HushOutcome{Kind::FadeIn, "no track within 4 s"};
    if (next.app != state.app) return HushOutcome{Kind::FadeIn, "another app shows"};
    if (!next.title || (state.title && *state.title == *next.title)) return HushOutcome{Kind::Keep, {}};
    if (asked && (!current || std::abs(*asked - *current) >= 1.0)) return HushOutcome{Kind::SwitchTakesOver, {}};
    if (why == For::Stop) return HushOutcome{Kind::Keep, {}};
    return HushOutcome{Kind::FadeIn, "the track shows, RER Odud asks no other rate"};
}

}  // namespace hush

namespace pause {

std::string Resume::debug() const {
    switch (kind) {
    case Kind::Wait: return "Wait";
    case Kind::Play: return seek ? "Play { seek: true }" : "Play { seek: false }";
    case Kind::Drop: return "Drop";
    case Kind::GiveUp: return "GiveUp";
    }
    return "Wait";
}

std::optional<SeekResult> Paused::observe(const now_playing::State& now) {
    const bool same_app = now.app == app;
    if (!same_app) {
        released = true;
    } else if (now.playing) {
        if (taken) released = true;
    } else {
        taken = true;
    }
    if (now.title && now.title != state.title) moved = true;
    if (now.playing && same_app && seeking) {
        seeking = false;
        const double position_now = now.elapsed.value_or(0.0);
        if (position_now < kAtStart) return SeekResult{SeekResult::Took{position_now}};
        return SeekResult{SeekResult::Ignored{position_now}};
    }
    return std::nullopt;
}

Resume Paused::next(Instant now, bool steady, const std::optional<std::string>& device) {
    if (released) return Resume{Resume::Kind::Drop};
    // An output not yet known when the player was paused (a switch asked for as the
    // engine starts) is no output changed since.
    if (output && device != output) return Resume{Resume::Kind::Drop};
    if (pressed_at) {
        if (now < *pressed_at + kPressAgain) return Resume{Resume::Kind::Wait};
        if (presses > 1) return Resume{Resume::Kind::GiveUp};
        ++presses;
        pressed_at = now;
        return Resume{Resume::Kind::Play, false};
    }
    if (steady && !over_at) over_at = now;
    const bool ready = over_at && now >= *over_at + play_after;
    if (!ready && now < paused_at + kLongestWait) return Resume{Resume::Kind::Wait};
    if (!taken && now < paused_at + kShowsPauseWithin) return Resume{Resume::Kind::Wait};
    if (!taken) return Resume{Resume::Kind::Drop};
    pressed_at = now;
    presses = 1;
    seeking = position < kFromStartBelow && !moved;
    return Resume{Resume::Kind::Play, seeking};
}

std::string Paused::describe(Instant now) const {
    char where[40];
    std::snprintf(where, sizeof where, "%.2f", position);
    const std::string over = over_at ? std::to_string(ms_since(*over_at, now)) : std::string("never");
    const std::string pressed =
        pressed_at ? "Some((" + std::to_string(ms_since(*pressed_at, now)) + ", " + std::to_string(presses) + "))" : "None";
    return "paused " + std::to_string(ms_since(paused_at, now)) + " ms ago at " + where + " s in, taken: " +
           (taken ? "true" : "false") + ", over " + over + " ms ago, pressed " + pressed +
           ", zov's: " + (released ? "false" : "true");
}

}  // namespace pause
}  // namespace zov
