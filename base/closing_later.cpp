#include "base/closing_later.h"

#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

#include "base/thread_name.h"

namespace korvel {

namespace {

class Closer {
public:
    Closer() : thread_([this] { run(); }) { thread_.detach(); }

    void add(int fd) {
        {
            std::lock_guard guard(lock_);
            if (waiting_.size() < kMostWaiting) {
                waiting_.push_back(fd);
                ++handed_;
                woken_.notify_all();
                return;
            }
        }
        ::close(fd);
    }

    void wait() {
        std::unique_lock guard(lock_);
        const std::uint64_t upto = handed_;
        woken_.wait(guard, [&] { return closed_ >= upto; });
    }

private:
    void run() {
        name_this_thread("closing files");
        std::unique_lock guard(lock_);
        for (;;) {
            woken_.wait(guard, [this] { return !waiting_.empty(); });
            const int fd = waiting_.front();
            waiting_.pop_front();
            guard.unlock();
            ::close(fd);
            guard.lock();
            ++closed_;
            woken_.notify_all();
        }
    }

    std::mutex lock_;
    std::condition_variable woken_;
    std::deque<int> waiting_;   // guarded by lock_; at most kMostWaiting
    std::uint64_t handed_ = 0;  // guarded by lock_; descriptors queued so far
    std::uint64_t closed_ = 0;  // guarded by lock_; of those, closed
    std::thread thread_;
};

// Made on first use and never destroyed: a descriptor may be handed while the process
// exits, and the system closes what is left.
Closer& closer() {
    static Closer* const one = new Closer;
    return *one;
}

}  // namespace

void close_later(int fd) {
    if (fd >= 0) closer().add(fd);
}

void closed_so_far() { closer().wait(); }

}  // namespace korvel
