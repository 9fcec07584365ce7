#pragma once
// A clock the test moves by hand.

#include <atomic>

#include "zov/https/served.h"

namespace zov::remote_tls::testing {

class ManualClock : public Clock {
public:
    explicit ManualClock(std::uint64_t now = 0) : now_(now) {}
    std::uint64_t now() override { return now_; }
    std::uint64_t mono() override { return mono_; }
    // Both clocks move together, as while the machine is awake.
    void advance(std::uint64_t seconds) {
        now_ += seconds;
        mono_ += seconds;
    }
    void set_now(std::uint64_t now) { now_ = now; }

private:
    std::atomic<std::uint64_t> now_;
    std::atomic<std::uint64_t> mono_{0};
};

}  // namespace zov::remote_tls::testing
