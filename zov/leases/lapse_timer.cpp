#include "zov/leases/lapse_timer.h"

#include <utility>

#include "zov/support/threads.h"

namespace zov {

LapseTimer::LapseTimer(std::string name, std::function<void(Clock::time_point)> look) : look_(std::move(look)) {
    // The timer lives as long as the daemon, which is never freed.
    threads::spawn_critical(name, [this] { run(); });
}

void LapseTimer::look_at(Clock::time_point at) {
    {
        std::lock_guard lock(mutex_);
        asked_ = at;
    }
    changed_.notify_one();
}

void LapseTimer::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (!asked_) {
            changed_.wait(lock);
            continue;
        }
        const Clock::time_point now = Clock::now();
        if (!due(asked_, now)) {
            changed_.wait_until(lock, *asked_);
            continue;
        }
        asked_.reset();
        // No lock is held while the lease is looked at; a renewal meanwhile asks again.
        lock.unlock();
        look_(now);
        lock.lock();
    }
}

}  // namespace zov
