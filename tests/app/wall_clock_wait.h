#pragma once
// Waiting on a condition with a virtual executor whose work waits on real replies (korveld
// on loopback, the window system): jobs run as they come, and virtual time moves on with
// the wall clock, never ahead of it. A store's pause or time-out then lasts at least as
// long as it does for a user, however slowly the machine answers or the check runs.

#include <chrono>
#include <functional>

#include "app/runtime/virtual_executor.h"

namespace korvel::app::testing {

// Runs `main` (and `between`, the window system's events, say) until `ready`, for at most
// `limit` of wall time; returns `ready()`.
inline bool untilOnTheWallClock(VirtualExecutor& main, const std::function<bool()>& ready,
                                std::chrono::milliseconds limit, const std::function<void()>& between = {}) {
    using Wall = std::chrono::steady_clock;
    auto last = Wall::now();
    const auto giveUp = last + limit;
    for (;;) {
        if (between) between();
        if (main.runUntil(ready, std::chrono::milliseconds(20))) return true;
        const auto now = Wall::now();
        main.advance(std::chrono::duration_cast<Executor::Duration>(now - last));
        last = now;
        if (now >= giveUp) {
            if (between) between();
            main.runUntilIdle();
            return ready();
        }
    }
}

}  // namespace korvel::app::testing
