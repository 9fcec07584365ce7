#pragma once
// An executor with a thread of its own, on the steady clock: for work that must stay off
// the main thread (reading event streams, coalescing their events).

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "app/runtime/executor.h"

namespace korvel::app {

class WorkerExecutor final : public Executor {
public:
    // `name` is the thread's name (at most 15 bytes are kept).
    explicit WorkerExecutor(std::string name);
    // Stops the thread after the job it runs; jobs and timers still waiting are dropped.
    ~WorkerExecutor() override;

    void post(Job job) override;
    TimePoint now() const override { return Clock::now(); }
    std::uint64_t schedule(TimePoint deadline, Job job) override;
    void cancelTimer(std::uint64_t id) override;
    bool isCurrent() const override { return std::this_thread::get_id() == thread_.get_id(); }

private:
    void run();

    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<Job> ready_;                                            // guarded by lock_
    std::multimap<std::pair<TimePoint, std::uint64_t>, Job> timers_;  // guarded by lock_
    std::map<std::uint64_t, TimePoint> deadlines_;                     // guarded by lock_
    std::uint64_t nextId_ = 1;                                         // guarded by lock_
    bool stopping_ = false;                                            // guarded by lock_
    std::string name_;
    std::thread thread_;
};

}  // namespace korvel::app
