#pragma once
// The clipping watch's bell: the IO thread rings it when the engine's clip count rises,
// so that the watch sleeps while the output plays cleanly instead of looking at the
// count ten times a second.
//
// A 32-bit atomic the waiter sleeps on (`std::atomic::wait`, a futex on Linux: no
// descriptor to own, no lock and no allocation on either side) and an armed flag the
// waiter sets before it sleeps. The IO thread exchanges the flag, so it makes the
// wake system call only when a waiter said it waits, and at most once per wait.
//
// Threads: one waiter at a time (any thread but the IO thread); `ring` from the IO
// thread or any other.

#include <atomic>
#include <cstdint>

namespace korvel::engine {

class ClipBell {
public:
    // The waiter, first: the rings so far, then armed. It then looks at the count once
    // more and, when nothing rose meanwhile, sleeps with `wait` on the value read here
    // (a ring after that look changes the value, so the wait does not miss it).
    std::uint32_t arm() noexcept {
        const std::uint32_t rung = rings_.load();
        armed_.store(true);
        return rung;
    }
    // The waiter, when it did not sleep after arming.
    void disarm() noexcept { armed_.store(false); }
    // The waiter: sleeps until the bell rang after `arm` answered `rung`.
    void wait(std::uint32_t rung) const noexcept { rings_.wait(rung); }
    // The count rose (or the engine stops): wakes the waiter when one is armed. No lock,
    // no allocation; a system call only for an armed waiter.
    void ring() noexcept {
        if (!armed_.exchange(false)) return;
        rings_.fetch_add(1);
        rings_.notify_one();
    }
    // How often the bell woke a waiter (for tests).
    std::uint32_t rings() const noexcept { return rings_.load(); }

private:
    std::atomic<std::uint32_t> rings_{0};
    std::atomic<bool> armed_{false};
};

}  // namespace korvel::engine
