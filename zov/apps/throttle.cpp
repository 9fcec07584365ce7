/*
 * Turns wake-ups into published lists, remembering the last one sent in the caller's `last`.
 */
#include "zov/apps/throttle.h"

#include "base/json.h"

namespace zov::apps {

void throttle(Channel<Nudge>& wakeups, std::chrono::nanoseconds interval, const ThrottleSteps& steps,
              korvel::json::Value& last) {
    while (wakeups.receive()) {
        do {
            korvel::json::Value now = steps.build();
            if (now != last) {
                steps.publish(now);
                last = std::move(now);
            }
            // Draining comes after the pause, so a wake-up sent during the build or the pause
            // leads to another build.
            steps.pause(interval);
        } while (!wakeups.drain().empty());
    }
}

}  // namespace zov::apps
