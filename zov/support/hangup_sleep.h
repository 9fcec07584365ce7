#pragma once
// A sleep that ends at a deadline, when another thread wakes it, or when the far end of
// one of the connections it watches hangs up: a thread that writes to sockets now and
// then learns at once that a client left, without looking again and again. An eventfd
// and poll(2).

#include <chrono>
#include <optional>
#include <span>

namespace zov {

class HangupSleep {
public:
    // Without an eventfd from the system the sleep is not `ready`.
    HangupSleep();
    ~HangupSleep();
    HangupSleep(const HangupSleep&) = delete;
    HangupSleep& operator=(const HangupSleep&) = delete;

    bool ready() const { return wake_fd_ >= 0; }
    // Sleeps until `until` (none: no deadline), a `wake`, or a hang-up or error on one of
    // `connections` (descriptors below 0 are left out). Not while not `ready`. One
    // thread.
    void sleep(std::span<const int> connections, std::optional<std::chrono::steady_clock::time_point> until);
    // Ends the sleep under way, or else the next one at once. Any thread.
    void wake();

private:
    int wake_fd_ = -1;
};

}  // namespace zov
