#pragma once
// The body of the "apps-events" thread: after each wake-up, the app list is built and
// published when it differs from the one published last; then the thread pauses for
// the interval and goes again at once if more wake-ups came meanwhile. A burst of
// engine changes yields at most one event per interval, the final list always goes
// out, and an unchanged list sends nothing.

#include <chrono>
#include <functional>

#include "base/json_fwd.h"
#include "zov/support/channel.h"

namespace zov::apps {

inline constexpr std::chrono::milliseconds kThrottleInterval{250};

struct ThrottleSteps {
    std::function<korvel::json::Value()> build;                 // the list now
    std::function<void(const korvel::json::Value&)> publish;    // sends the "apps" event
    std::function<void(std::chrono::nanoseconds)> pause;        // sleeps (a manual clock in tests)
};

// Returns once the channel is closed. `last` starts as null, so the first pass
// always publishes.
void throttle(Channel<Nudge>& wakeups, std::chrono::nanoseconds interval, const ThrottleSteps& steps,
              korvel::json::Value& last);

}  // namespace zov::apps
