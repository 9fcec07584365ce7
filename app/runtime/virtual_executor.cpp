/*
 * Keeps a queue of ready jobs and a deadline-ordered timer map under one lock, and runs both on
 * whichever thread calls the run methods. Posting and scheduling only store work; virtual time
 * changes solely while advancing, which steps the clock from one deadline to the next. Waiting on
 * real events uses the steady clock and leaves virtual time alone.
 */
#include "app/runtime/virtual_executor.h"

#include <algorithm>

namespace korvel::app {

VirtualExecutor::VirtualExecutor() : now_(TimePoint{} + std::chrono::hours(1)), owner_(std::this_thread::get_id()) {}

VirtualExecutor::~VirtualExecutor() {
    // Drained once with the door still open and again after closing, for jobs queued in between.
    // Pending timers are not fired; their jobs are destroyed with the map.
    runUntilIdle();
    closeDoor();
    runUntilIdle();
}

void VirtualExecutor::post(Job job) {
    {
        std::lock_guard guard(lock_);
        ready_.push_back(std::move(job));
    }
    posted_.notify_all();
}

Executor::TimePoint VirtualExecutor::now() const {
    std::lock_guard guard(lock_);
    return now_;
}

std::uint64_t VirtualExecutor::schedule(TimePoint deadline, Job job) {
    std::lock_guard guard(lock_);
    std::uint64_t id = nextId_++;
    // The id breaks ties, so timers with equal deadlines fire in the order they were scheduled.
    timers_.emplace(std::pair{deadline, id}, std::move(job));
    deadlines_.emplace(id, deadline);
    return id;
}

void VirtualExecutor::cancelTimer(std::uint64_t id) {
    std::lock_guard guard(lock_);
    auto it = deadlines_.find(id);
    if (it == deadlines_.end()) return;
    timers_.erase(std::pair{it->second, id});
    deadlines_.erase(it);
}

bool VirtualExecutor::isCurrent() const { return std::this_thread::get_id() == owner_; }

bool VirtualExecutor::runOne() {
    Job job;
    {
        std::lock_guard guard(lock_);
        if (ready_.empty()) return false;
        job = std::move(ready_.front());
        ready_.pop_front();
    }
    // Called without the lock, because jobs post, schedule and cancel on this same executor.
    job();
    return true;
}

// Jobs posted by the jobs it runs count too, so one that always reposts itself keeps this from
// returning.
std::size_t VirtualExecutor::runUntilIdle() {
    std::size_t ran = 0;
    while (runOne()) ++ran;
    return ran;
}

// The end is fixed first, and timers added on the way fire too if they fall within it. With a span
// of 10 s, a timer due at 3 s that re-schedules itself 3 s ahead fires at 3, 6 and 9 s, and the
// clock then stops at 10 s.
void VirtualExecutor::advance(Duration span) {
    TimePoint end;
    {
        std::lock_guard guard(lock_);
        end = now_ + span;
    }
    runUntilIdle();
    for (;;) {
        Job job;
        {
            std::lock_guard guard(lock_);
            if (timers_.empty() || timers_.begin()->first.first > end) {
                now_ = end;
                break;
            }
            auto first = timers_.begin();
            // A timer scheduled with a deadline already past fires without turning the clock back.
            if (first->first.first > now_) now_ = first->first.first;
            job = std::move(first->second);
            deadlines_.erase(first->first.second);
            timers_.erase(first);
        }
        job();
        runUntilIdle();
    }
    runUntilIdle();
}

bool VirtualExecutor::runUntil(const std::function<bool()>& done, std::chrono::milliseconds realDeadline) {
    // `done` may turn true without any job being posted (another thread sets what it
    // reads), so it is asked again at least every slice, not only after a post.
    constexpr std::chrono::milliseconds slice{5};
    const auto giveUp = std::chrono::steady_clock::now() + realDeadline;
    for (;;) {
        runUntilIdle();
        if (done()) return true;
        const auto now = std::chrono::steady_clock::now();
        if (now >= giveUp) return false;
        std::unique_lock guard(lock_);
        // The predicate is checked under the lock, so a job posted since the queue was drained
        // ends the wait at once.
        posted_.wait_until(guard, std::min(giveUp, now + slice), [&] { return !ready_.empty(); });
    }
}

std::size_t VirtualExecutor::timers() const {
    std::lock_guard guard(lock_);
    return timers_.size();
}

}  // namespace korvel::app
