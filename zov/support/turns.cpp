/*
 * Serves tickets in number order: ticket 3 passes once `served_` is 2, and `end` wakes all waiters
 * because any may hold the next ticket.
 */
#include "zov/support/turns.h"

namespace zov {

std::uint64_t Turns::draw() {
    std::lock_guard guard(lock_);
    return ++issued_;
}

void Turns::wait(std::uint64_t ticket) {
    std::unique_lock guard(lock_);
    changed_.wait(guard, [&] { return served_ + 1 >= ticket; });
}

void Turns::end(std::uint64_t ticket) {
    std::unique_lock guard(lock_);
    changed_.wait(guard, [&] { return served_ + 1 >= ticket; });
    served_ = ticket;
    guard.unlock();
    changed_.notify_all();
}

}  // namespace zov
