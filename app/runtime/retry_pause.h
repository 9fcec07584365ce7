#pragma once
// The pauses between the tries of a connection: none before the first retry, then a
// first step that doubles up to the ceiling the caller gives. Any thread (a value).

#include <algorithm>

#include "app/runtime/executor.h"

namespace korvel::app {

class RetryPause {
public:
    explicit RetryPause(Executor::Duration first = std::chrono::milliseconds(10)) : first_(first) {}
    // The pause before the next try: zero, then `first`, twice that, ... never over
    // `ceiling`.
    Executor::Duration next(Executor::Duration ceiling) {
        const Executor::Duration now = std::min(next_, ceiling);
        next_ = now == Executor::Duration::zero() ? first_ : std::min(now * 2, ceiling);
        return now;
    }

private:
    Executor::Duration first_;
    Executor::Duration next_ = Executor::Duration::zero();
};

}  // namespace korvel::app
