#pragma once
// The highest state revision the daemon's replies carried to a client and its copies.
//
// A write such as an app's level raises the daemon's revision and answers it in its reply's
// "Korvel-Revision" header, yet no event may follow with the new number. Whatever asks the
// daemon to act on "the state I have seen" (Sweep Tune's start) reads it from here as well
// as from the states shown. Replies resume on any thread: the number is kept atomically.

#include <atomic>
#include <cstdint>
#include <optional>

namespace korvel::app {

class SeenRevision {
public:
    // Keeps `revision` when it is higher than any taken since the last `forget`.
    void take(std::int64_t revision) {
        std::int64_t kept = latest_.load(std::memory_order_relaxed);
        while ((kept == kNone || revision > kept) &&
               !latest_.compare_exchange_weak(kept, revision, std::memory_order_relaxed)) {
        }
    }
    std::optional<std::int64_t> latest() const {
        const std::int64_t kept = latest_.load(std::memory_order_relaxed);
        return kept == kNone ? std::nullopt : std::optional<std::int64_t>(kept);
    }
    // A new connection: a restarted daemon counts from its own start.
    void forget() { latest_.store(kNone, std::memory_order_relaxed); }

private:
    static constexpr std::int64_t kNone = INT64_MIN;
    std::atomic<std::int64_t> latest_{kNone};
};

}  // namespace korvel::app
