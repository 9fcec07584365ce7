#pragma once
// The gate that keeps writes away from the daemon while an update stops it. One hold is
// shared by every copy of the store's client and by the update installer: the client
// counts each write while it is on its way; the installer sets `holding`, waits for the
// count to reach zero and only then stops the daemon. Reads never look at it.
//
// Any thread: every operation is one short critical section under `lock_`.

#include <cstdint>
#include <exception>
#include <mutex>
#include <stdexcept>

namespace korvel::app {

class EngineHold {
public:
    // The error of a write refused while the engine is held.
    struct Held : std::exception {
        const char* what() const noexcept override { return "korvel's sound engine is being updated. Try again in a moment."; }
    };

    // Throws `Held` while holding; otherwise counts one more write in flight.
    void beginWrite() {
        std::lock_guard guard(lock_);
        if (holding_) throw Held();
        if (inFlight_ == INT64_MAX) std::terminate();  // a count this high is a leak of writes, not use
        ++inFlight_;
    }
    // Once for every successful `beginWrite`, when that write is over, however it ended.
    void endWrite() {
        std::lock_guard guard(lock_);
        if (inFlight_ == 0) std::terminate();  // more ends than begins: the count would lie
        --inFlight_;
    }
    void startHolding() {
        std::lock_guard guard(lock_);
        holding_ = true;
    }
    void stopHolding() {
        std::lock_guard guard(lock_);
        holding_ = false;
    }
    bool holding() {
        std::lock_guard guard(lock_);
        return holding_;
    }
    std::int64_t writesInFlight() {
        std::lock_guard guard(lock_);
        return inFlight_;
    }

private:
    std::mutex lock_;
    bool holding_ = false;      // guarded by lock_
    std::int64_t inFlight_ = 0;  // guarded by lock_
};

}  // namespace korvel::app
