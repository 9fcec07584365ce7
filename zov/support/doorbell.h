#pragma once
// A bell that one thread sleeps on with no timer, until another rings it: the count of
// rings taken before a look, then a wait for a ring after it, so that a ring between the
// look and the wait is never lost. Control threads only: a ring takes the bell's own
// lock, with nothing taken under it, so it may ring inside any other lock.

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace zov {

class Doorbell {
public:
    // How many times the bell has rung so far.
    std::uint64_t rung() const;
    // Wakes every waiter.
    void ring();
    // Blocks until the bell has rung more than `seen` times.
    void wait_past(std::uint64_t seen);

private:
    mutable std::mutex lock_;
    std::condition_variable rang_;
    std::uint64_t rings_ = 0;  // guarded by lock_
};

}  // namespace zov
