#pragma once
// An executor for tests: jobs run only when the test asks, on the test's thread, and time
// moves only when the test advances it. Timed behaviour (retries, keep-alives, sleeps)
// is tested without waiting and without depending on the machine's speed.
//
//     VirtualExecutor main;
//     spawn(main, loop());
//     main.runUntilIdle();      // everything that can run without time passing
//     main.advance(1s);         // timers due within the second fire, in deadline order

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "app/runtime/executor.h"

namespace korvel::app {

class VirtualExecutor final : public Executor {
public:
    VirtualExecutor();
    // Runs what is still ready, so that work completed by cancellation can end.
    ~VirtualExecutor() override;

    void post(Job job) override;
    TimePoint now() const override;
    std::uint64_t schedule(TimePoint deadline, Job job) override;
    void cancelTimer(std::uint64_t id) override;
    bool isCurrent() const override;

    // Runs ready jobs until none is left; returns how many ran.
    std::size_t runUntilIdle();
    // Moves time forward by `span`, firing each timer when its deadline comes and running
    // what becomes ready after each.
    void advance(Duration span);
    // For work that waits on real I/O (a socket, another thread): runs jobs as they are
    // posted until `done` answers true or `realDeadline` of wall time has passed without
    // it. `done` is asked after every job and every few milliseconds between, so a
    // condition another thread makes true ends the wait without a post. Virtual time
    // does not move. Returns `done()`.
    bool runUntil(const std::function<bool()>& done,
                  std::chrono::milliseconds realDeadline = std::chrono::seconds(20));
    // Timers not yet fired.
    std::size_t timers() const;

private:
    bool runOne();

    mutable std::mutex lock_;
    std::condition_variable posted_;
    std::deque<Job> ready_;                                            // guarded by lock_
    std::multimap<std::pair<TimePoint, std::uint64_t>, Job> timers_;  // guarded by lock_
    std::map<std::uint64_t, TimePoint> deadlines_;                     // guarded by lock_
    TimePoint now_;                                                    // guarded by lock_
    std::uint64_t nextId_ = 1;                                         // guarded by lock_
    std::thread::id owner_;
};

}  // namespace korvel::app
