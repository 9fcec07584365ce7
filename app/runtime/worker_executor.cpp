/*
 * One thread loops over a shared queue and timer map: it moves due timers into the queue, runs one
 * job, then looks again, sleeping when there is nothing to do. Other threads change that state
 * under the lock and signal the condition variable when work or a stop arrives.
 */
#include "app/runtime/worker_executor.h"

#include <pthread.h>

namespace korvel::app {

WorkerExecutor::WorkerExecutor(std::string name) : name_(std::move(name)) {
    // The thread member is declared last, so everything `run` touches is built before it starts.
    thread_ = std::thread([this] { run(); });
}

WorkerExecutor::~WorkerExecutor() {
    closeDoor();
    {
        std::lock_guard guard(lock_);
        stopping_ = true;
    }
    wake_.notify_all();
    // Waits for the running job to finish, so the executor must not be destroyed from its own
    // thread.
    thread_.join();
}

void WorkerExecutor::post(Job job) {
    {
        std::lock_guard guard(lock_);
        ready_.push_back(std::move(job));
    }
    wake_.notify_all();
}

std::uint64_t WorkerExecutor::schedule(TimePoint deadline, Job job) {
    std::uint64_t id;
    {
        std::lock_guard guard(lock_);
        id = nextId_++;
        timers_.emplace(std::pair{deadline, id}, std::move(job));
        deadlines_.emplace(id, deadline);
    }
    // The new deadline may be earlier than the one the thread is sleeping towards.
    wake_.notify_all();
    return id;
}

// Works only while the job is in the timer map; once it is due and moved to the queue, it runs
// anyway.
void WorkerExecutor::cancelTimer(std::uint64_t id) {
    std::lock_guard guard(lock_);
    auto it = deadlines_.find(id);
    if (it == deadlines_.end()) return;
    timers_.erase(std::pair{it->second, id});
    deadlines_.erase(it);
}

void WorkerExecutor::run() {
    // Linux rejects thread names over 15 bytes instead of shortening them.
    pthread_setname_np(pthread_self(), name_.substr(0, 15).c_str());
    std::unique_lock guard(lock_);
    for (;;) {
        // Checked before the queue, which is why waiting jobs are dropped on a stop.
        if (stopping_) return;
        if (!timers_.empty() && timers_.begin()->first.first <= Clock::now()) {
            auto first = timers_.begin();
            // Joins the back of the queue, behind jobs posted earlier.
            ready_.push_back(std::move(first->second));
            deadlines_.erase(first->first.second);
            timers_.erase(first);
            continue;
        }
        if (!ready_.empty()) {
            Job job = std::move(ready_.front());
            ready_.pop_front();
            guard.unlock();
            job();
            job = nullptr;  // destroy what the job captured outside the lock
            guard.lock();
            continue;
        }
        if (timers_.empty())
            wake_.wait(guard);
        else
            wake_.wait_until(guard, timers_.begin()->first.first);
    }
}

}  // namespace korvel::app
