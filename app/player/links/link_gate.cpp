#include "app/player/links/link_gate.h"

#include <algorithm>

namespace korvel::app {

LinkGate::LinkGate(std::int64_t limit, double burst, Executor::Duration interval)
    : limit_(limit), burst_(burst), interval_(interval), credit_(burst) {}

Task<void> LinkGate::enter() {
    if (running_ < limit_) {
        ++running_;
        co_return;
    }
    // Woken holding the slot a finishing caller handed over.
    co_await Async<void>([this](Completion<void> turn, Executor&) -> Async<void>::Abort {
        waiting_.push_back(std::move(turn));
        return {};
    });
}

Task<void> LinkGate::pace() {
    if (interval_ <= Executor::Duration::zero()) co_return;
    Executor& executor = co_await currentExecutor();
    const Executor::TimePoint now = executor.now();
    if (last_) {
        const double refilled = std::chrono::duration<double>(now - *last_) / std::chrono::duration<double>(interval_);
        credit_ = std::min(credit_ + refilled, burst_);
    }
    last_ = now;
    credit_ -= 1;
    if (credit_ >= 0) co_return;
    const auto pause = std::chrono::duration_cast<Executor::Duration>(
        std::chrono::duration<double>(interval_) * -credit_);
    try {
        co_await sleep(pause);
    } catch (const Cancelled&) {
        // A cancelled caller goes on at once; its body sees the cancellation.
    }
}

void LinkGate::leave() {
    // A waiter whose task was cancelled meanwhile has gone: its turn passes on.
    while (!waiting_.empty()) {
        Completion<void> next = std::move(waiting_.front());
        waiting_.pop_front();
        if (next.resolve()) return;
    }
    --running_;
}

}  // namespace korvel::app
