#pragma once
// Where tasks run. Every executor here runs its jobs one at a time on one thread, in the
// order they were posted, so code bound to one executor needs no lock of its own.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace korvel::app {

class Executor {
public:
    using Clock = std::chrono::steady_clock;
    using TimePoint = Clock::time_point;
    using Duration = Clock::duration;
    using Job = std::function<void()>;

    // The way in for work finished on other threads, which may outlive the executor (a
    // reply that comes in after the executor of a test, or of a window's worker, is gone):
    // while the executor lives a job posted here is posted to it; after, it is dropped.
    class Door {
    public:
        explicit Door(Executor* open) : open_(open) {}
        // Any thread.
        void post(Job job) {
            std::unique_lock guard(lock_);
            if (open_) {
                open_->post(std::move(job));
                return;
            }
            guard.unlock();  // the job is dropped here, outside the lock
        }

    private:
        friend class Executor;
        std::mutex lock_;
        Executor* open_;  // guarded by lock_
    };

    virtual ~Executor() = default;
    // Any thread. Runs the job later, after the jobs posted before it.
    virtual void post(Job job) = 0;
    // The executor's clock: the steady clock, or virtual time under tests.
    virtual TimePoint now() const = 0;
    // Any thread. Runs the job once `now()` has reached the deadline, unless the timer is
    // cancelled first. The id is for `cancelTimer`.
    virtual std::uint64_t schedule(TimePoint deadline, Job job) = 0;
    // Any thread. No effect on a timer that already ran.
    virtual void cancelTimer(std::uint64_t id) = 0;
    // Whether the calling thread is the one that runs the jobs.
    virtual bool isCurrent() const = 0;

    // Any thread; the door stays valid after the executor is gone.
    const std::shared_ptr<Door>& door() const { return door_; }

protected:
    Executor() : door_(std::make_shared<Door>(this)) {}
    // Every executor's destructor calls it before its own parts go: jobs that come through
    // the door afterwards are dropped, and one being posted is waited for.
    void closeDoor() noexcept {
        std::lock_guard guard(door_->lock_);
        door_->open_ = nullptr;
    }

private:
    std::shared_ptr<Door> door_;
};

}  // namespace korvel::app
