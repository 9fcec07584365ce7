#pragma once
// Where tasks run. Every executor here runs its jobs one at a time on one thread, in the
// order they were posted, so code bound to one executor needs no lock of its own.

#include <chrono>
#include <cstdint>
#include <functional>

namespace korvel::app {

class Executor {
public:
    using Clock = std::chrono::steady_clock;
    using TimePoint = Clock::time_point;
    using Duration = Clock::duration;
    using Job = std::function<void()>;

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
};

}  // namespace korvel::app
