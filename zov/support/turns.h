#pragma once
// The ticket dispenser that keeps "state" publications in revision order. A publisher
// draws its ticket while it still holds the store lock, so tickets follow the order of
// revisions; its frames leave only once every earlier ticket has been served.

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace zov {

class Turns {
public:
    // Any thread; the caller holds the store lock.
    std::uint64_t draw();
    // Blocks until every earlier ticket has been served.
    void wait(std::uint64_t ticket);
    // Waits for the turn, then marks it served and wakes the waiters.
    void end(std::uint64_t ticket);

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::uint64_t issued_ = 0;  // guarded by lock_
    std::uint64_t served_ = 0;  // guarded by lock_
};

// Ends its ticket's turn when it goes out of scope, so a publisher that unwinds after
// drawing never blocks the writers after it.
class Turn {
public:
    Turn(Turns& turns, std::uint64_t ticket) : turns_(turns), ticket_(ticket) {}
    ~Turn() { turns_.end(ticket_); }
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    void wait() { turns_.wait(ticket_); }

private:
    Turns& turns_;
    std::uint64_t ticket_;
};

}  // namespace zov
