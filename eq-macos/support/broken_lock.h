#pragma once
// A mutex that is marked broken when a thread leaves it by an exception (a fatal error)
// while holding it. The value behind it is never repaired: every later attempt to take
// it throws `BrokenLock`, which on a critical thread ends the process.
//
// Meets the standard's Lockable requirements, so `std::lock_guard` and
// `std::unique_lock` take it as they take a `std::mutex`.

#include <atomic>
#include <exception>
#include <mutex>
#include <stdexcept>

namespace korvel::engine {

class BrokenLock : public std::logic_error {
public:
    BrokenLock() : std::logic_error("a lock is broken: a thread ended by a fatal error while holding it") {}
};

class BreakingMutex {
public:
    // Any thread. Throws `BrokenLock` (with the mutex left free) when the lock is broken.
    void lock() {
        mutex_.lock();
        taken();
    }
    bool try_lock() {
        if (!mutex_.try_lock()) return false;
        taken();
        return true;
    }
    // The holder. Marks the lock broken when the holder is leaving by an exception.
    void unlock() noexcept {
        if (std::uncaught_exceptions() > exceptions_) broken_.store(true, std::memory_order_relaxed);
        mutex_.unlock();
    }
    bool broken() const noexcept { return broken_.load(std::memory_order_relaxed); }

private:
    void taken() {
        if (broken_.load(std::memory_order_relaxed)) {
            mutex_.unlock();
            throw BrokenLock();
        }
        exceptions_ = std::uncaught_exceptions();
    }

    std::mutex mutex_;
    std::atomic<bool> broken_{false};
    int exceptions_ = 0;  // written and read only by the holder
};

}  // namespace korvel::engine
