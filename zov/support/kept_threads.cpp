/*
 * Puts each job in one shared queue, then wakes a waiting thread or starts a new one. Every thread
 * takes the oldest job in serve, so a job may run on another thread than the one started for it.
 */
#include "zov/support/kept_threads.h"

#include <algorithm>
#include <system_error>

#include "zov/support/threads.h"

namespace zov {

void KeptThreads::run(std::function<void()> job) {
    // The pointer gives the job an identity, so a failed start can find and withdraw exactly this
    // one.
    auto queued = std::make_shared<std::function<void()>>(std::move(job));
    std::unique_lock guard(lock_);
    jobs_.push_back(queued);
    // A woken thread counts as waiting until it retakes the lock, hence the comparison with all
    // queued jobs: 1 waiting and 2 queued starts a thread.
    if (waiting_ >= jobs_.size()) {
        guard.unlock();
        wake_.notify_one();
        return;
    }
    ++started_;
    guard.unlock();
    try {
        threads::spawn_plain(name_, [this] { serve(); });
    } catch (const std::system_error&) {
        guard.lock();
        --started_;
        const auto it = std::find(jobs_.begin(), jobs_.end(), queued);
        if (it == jobs_.end()) return;  // a kept thread took it meanwhile
        jobs_.erase(it);
        throw;
    }
}

std::size_t KeptThreads::started() {
    std::lock_guard guard(lock_);
    return started_;
}

std::size_t KeptThreads::waiting() {
    std::lock_guard guard(lock_);
    return waiting_;
}

void KeptThreads::serve() {
    std::unique_lock guard(lock_);
    for (;;) {
        ++waiting_;
        wake_.wait(guard, [this] { return !jobs_.empty(); });
        --waiting_;
        const auto job = std::move(jobs_.front());
        jobs_.pop_front();
        guard.unlock();
        (*job)();
        guard.lock();
        if (waiting_ >= keep_) return;
    }
}

}  // namespace zov
