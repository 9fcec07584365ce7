/*
 * Runs a callback on one dedicated thread at the last instant asked for, with a mutex and
 * condition variable guarding a single pending instant that callers overwrite and the loop
 * consumes.
 */
#include "zov/leases/lapse_timer.h"

#include <system_error>
#include <utility>

#include "zov/support/threads.h"

namespace zov {

LapseTimer::LapseTimer(std::string name, std::function<void(Clock::time_point)> look) : look_(std::move(look)) {
    try {
        thread_ = std::thread([this, name = std::move(name)] {
            threads::name_this_thread(name);
            threads::run_critical(name, [this] { run(); });
        });
    } catch (const std::system_error& e) {
        throw std::system_error(e.code(), std::string("a thread: ") + e.what());
    }
}

// Drops a look not yet taken but waits for one in progress, so the callback must not destroy its
// own timer.
LapseTimer::~LapseTimer() {
    {
        std::lock_guard lock(mutex_);
        ending_ = true;
    }
    changed_.notify_one();
    thread_.join();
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
    while (!ending_) {
        if (!asked_) {
            changed_.wait(lock);
            continue;
        }
        const Clock::time_point now = Clock::now();
        if (!due(asked_, now)) {
            changed_.wait_until(lock, *asked_);
            continue;
        }
        // Forgotten before unlocking, so that an instant asked for during the look survives it.
        asked_.reset();
        // No lock is held while the lease is looked at; a renewal meanwhile asks again.
        lock.unlock();
        look_(now);
        lock.lock();
    }
}

}  // namespace zov
