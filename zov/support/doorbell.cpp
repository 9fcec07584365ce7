/*
 * Counts rings under a lock; a waiter compares counts, so a ring made before it sleeps still ends
 * its wait.
 */
#include "zov/support/doorbell.h"

namespace zov {

std::uint64_t Doorbell::rung() const {
    std::lock_guard guard(lock_);
    return rings_;
}

void Doorbell::ring() {
    {
        std::lock_guard guard(lock_);
        ++rings_;
    }
    rang_.notify_all();
}

void Doorbell::wait_past(std::uint64_t seen) {
    std::unique_lock guard(lock_);
    rang_.wait(guard, [&] { return rings_ != seen; });
}

}  // namespace zov
