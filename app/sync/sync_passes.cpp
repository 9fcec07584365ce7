/*
 * Runs one pass at a time and decides when the next one starts. `wake` and the end of `run` both
 * go through `schedule`, which keeps a single timer; the timer starts `run`, and `run` awaits the
 * pass given to `own`.
 */
#include "app/sync/sync_passes.h"

#include <algorithm>

#include "app/runtime/cancel_token.h"

namespace korvel::app {

void SyncPasses::own(std::weak_ptr<void> owner, std::function<Task<bool>()> pass) {
    owner_ = std::move(owner);
    pass_ = std::move(pass);
}

void SyncPasses::wake() { schedule(Executor::Duration::zero()); }

void SyncPasses::stop() {
    stopped_ = true;
    if (timer_) timer_->cancel();
    if (running_) running_->cancel();
    timer_.reset();
}

void SyncPasses::schedule(Executor::Duration delay) {
    if (stopped_) return;
    // The running pass picks the next time itself when it ends, so only a wake is remembered here.
    if (passing_) {
        if (delay == Executor::Duration::zero()) again_ = true;
        return;
    }
    if (timer_) timer_->cancel();
    // Handed over as arguments, not captures: the coroutine keeps its parameters, while the lambda
    // is gone after this statement.
    timer_ = spawn(*setup_.main, [](SyncPasses* self, std::weak_ptr<void> owner, Executor::Duration delay) -> Task<void> {
        if (delay > Executor::Duration::zero()) co_await sleep(delay);
        if (owner.lock()) self->running_ = spawn(*self->setup_.main, self->run());
    }(this, owner_, delay));
}

Task<void> SyncPasses::run() {
    auto owner = owner_.lock();  // alive until the pass ends
    if (!owner || stopped_) co_return;
    if (passing_) {
        again_ = true;
        co_return;
    }
    passing_ = true;
    again_ = false;
    bool ok = false;
    try {
        ok = co_await pass_();
    } catch (const Cancelled&) {
        passing_ = false;
        throw;
    } catch (const std::exception& e) {
        ok = !fail(e.what());
    }
    passing_ = false;
    ++count_;
    if (ok) {
        if (failures_ > 0 && setup_.log) setup_.log("korvel: " + setup_.name + " works again");
        failures_ = 0;
        lastFailure_.reset();
    }
    // A wake during the pass skips the pause even after a failure.
    if (again_) {
        again_ = false;
        schedule(Executor::Duration::zero());
    } else if (failures_ > 0) {
        // The first failure waits 1 second, the fourth 8; with a `maxPause` of 300 the tenth waits
        // 300, not 512. The cap of 30 keeps the shift in range.
        const auto pause =
            std::min<std::int64_t>(std::int64_t(1) << std::min<std::int64_t>(failures_ - 1, 30), setup_.maxPause.count());
        schedule(std::chrono::seconds(pause));
    } else {
        schedule(setup_.poll);
    }
}

bool SyncPasses::fail(const std::string& what) {
    ++failures_;
    if (lastFailure_ != what && setup_.log) setup_.log("korvel: " + setup_.name + ": " + what + "; trying again");
    lastFailure_ = what;
    return true;
}

}  // namespace korvel::app
