/*
 * Waits on the real clock block in real time, while waits on the manual clock park in a list and
 * look again whenever another thread notifies. Both run a waiter's condition with the clock's
 * mutex held, so a wake made after the change cannot fall between the check and the sleep. settle
 * reads the same parked list to see whether the counted threads are at rest, and it shares one
 * condition variable with them, so notifications go to all waiters.
 */
#include "platform/audio/clock.h"

#include <stdexcept>
#include <thread>

namespace korvel::audio {

namespace {
// Kept per thread and compared with `this`, so a thread enlisted with one manual clock is not
// counted when it waits on another.
thread_local const ManualClock* enlisted_with = nullptr;
}

Instant RealClock::now() const { return std::chrono::steady_clock::now(); }

std::int64_t RealClock::wall_ns() const {
    return std::chrono::duration_cast<Nanos>(std::chrono::system_clock::now().time_since_epoch()).count();
}

bool RealClock::wait_until(Instant deadline, const std::function<bool()>& ready) {
    std::unique_lock lock(mutex_);
    return changed_.wait_until(lock, deadline, ready);
}

void RealClock::wake() {
    std::lock_guard lock(mutex_);
    changed_.notify_all();
}

ManualClock::ManualClock()
    : now_(Instant{} + std::chrono::hours(1)),
      wall_offset_ns_(std::int64_t{1'700'000'000} * 1'000'000'000) {}

ManualClock::~ManualClock() = default;

Instant ManualClock::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

std::int64_t ManualClock::wall_ns() const {
    std::lock_guard lock(mutex_);
    // A new clock answers 1,700,003,600 seconds, in nanoseconds: one hour of monotonic time plus
    // the offset.
    return now_.time_since_epoch().count() + wall_offset_ns_;
}

bool ManualClock::wait_until(Instant deadline, const std::function<bool()>& ready) {
    if (drive_ && enlisted_with != this && std::this_thread::get_id() == driver_) {
        for (;;) {
            {
                std::lock_guard lock(mutex_);
                if (ready()) return true;
                if (now_ >= deadline) return false;
            }
            // Called with mutex_ released, because moving the clock through set locks it again.
            drive_(deadline);
        }
    }
    std::unique_lock lock(mutex_);
    // The entry points at the caller's function, which stays alive because this call erases the
    // entry before it returns.
    auto me = parked_.insert(parked_.end(), Wait{deadline, &ready, enlisted_with == this});
    bool result = false;
    for (;;) {
        if (!held_) {
            // Tested before the deadline, so a condition that holds just as the deadline is
            // reached answers true.
            if (ready()) {
                result = true;
                break;
            }
            if (now_ >= deadline) break;
        }
        changed_.notify_all();  // a settle may be waiting for this thread to park
        changed_.wait(lock);
    }
    parked_.erase(me);
    changed_.notify_all();
    return result;
}

void ManualClock::wake() {
    std::lock_guard lock(mutex_);
    changed_.notify_all();
}

Clock::Enlisted ManualClock::enlist() {
    {
        std::lock_guard lock(mutex_);
        ++enlisted_;
    }
    // Until the thread arrives and parks it counts as busy, which is what settle
    // should see of a thread that has not yet reached its first wait.
    return Enlisted([this] { enlisted_with = this; }, [this] {
        std::lock_guard lock(mutex_);
        --enlisted_;
        changed_.notify_all();
    });
}

void ManualClock::set(Instant when) {
    std::lock_guard lock(mutex_);
    if (when > now_) now_ = when;
    changed_.notify_all();
}

void ManualClock::hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
}

void ManualClock::release() {
    std::lock_guard lock(mutex_);
    held_ = false;
    changed_.notify_all();
}

void ManualClock::jump_wall(Nanos ahead) {
    std::lock_guard lock(mutex_);
    wall_offset_ns_ += ahead.count();
}

bool ManualClock::quiet_locked() const {
    int parked = 0;
    for (const auto& wait : parked_) {
        if (!wait.enlisted) continue;
        // A wait that is due or ready is still listed until its thread runs, so it counts as busy.
        // With two enlisted threads parked and one deadline equal to now_, the clock is not quiet.
        if (wait.deadline <= now_ || (*wait.ready)()) return false;
        ++parked;
    }
    return parked >= enlisted_;
}

void ManualClock::settle() {
    std::unique_lock lock(mutex_);
    if (held_) throw std::logic_error("manual clock: settle while the waits are held");
    // Real time bounds a settle only so that a stuck thread fails the test instead
    // of hanging it.
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!quiet_locked()) {
        if (changed_.wait_until(lock, limit) == std::cv_status::timeout && !quiet_locked())
            throw std::runtime_error("manual clock: an enlisted thread did not come to rest");
    }
}

void ManualClock::set_driver(std::thread::id driver, std::function<void(Instant)> drive) {
    driver_ = driver;
    drive_ = std::move(drive);
}

Instant ManualClock::next_deadline() const {
    std::lock_guard lock(mutex_);
    Instant earliest = Instant::max();
    for (const auto& wait : parked_)
        if (wait.enlisted && wait.deadline < earliest) earliest = wait.deadline;
    return earliest;
}

}  // namespace korvel::audio
