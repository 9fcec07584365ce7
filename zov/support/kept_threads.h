#pragma once
// Threads kept for the next job. A job handed to `run` goes to a thread that finished
// its last job and waits, or to a new thread when every kept one is busy; at most
// `keep` threads wait for work, and any more end after their job. For work that comes
// one job after another (a drag's writes), so that a thread is started once, not for
// every job, while a job that must wait for the next one still gets a thread of its own.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace zov {

class KeptThreads {
public:
    // Threads named `name` (threads::spawn_plain). Destroy only when no job runs and no
    // thread waits: kept for the whole process.
    KeptThreads(std::string name, std::size_t keep) : name_(std::move(name)), keep_(keep) {}
    KeptThreads(const KeptThreads&) = delete;
    KeptThreads& operator=(const KeptThreads&) = delete;

    // Runs `job` on a kept thread or a new one. Throws std::system_error when a thread
    // was needed and the system gave none (the job then never runs). Any thread.
    void run(std::function<void()> job);

    // Threads started so far, and those waiting for a job now; for tests.
    std::size_t started();
    std::size_t waiting();

private:
    void serve();

    std::string name_;
    std::size_t keep_;
    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<std::shared_ptr<std::function<void()>>> jobs_;  // guarded by lock_
    std::size_t waiting_ = 0;                                   // guarded by lock_
    std::size_t started_ = 0;                                   // guarded by lock_
};

}  // namespace zov
