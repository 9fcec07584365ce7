/*
 * Runs one renewal task on an executor and tells others when it has ended. `start` raises
 * `running` and spawns a wrapper around the task; a guard object in the wrapper lowers it on any
 * way out and wakes both kinds of waiter, the destructor on the condition variable and the holder
 * of `ended()` through its completion.
 */
#include "app/measurement/lease_thread.h"

#include <chrono>

#include "app/support/log.h"

namespace korvel::app {

namespace {
constexpr auto kEndWait = std::chrono::seconds(2);
}

LeaseThread::LeaseThread(const Maker& make) {
    if (make) {
        executor_ = make();
    } else {
        network_ = Network::own("room-lease");
        // Shares ownership of the network while pointing at its executor, so the executor cannot
        // outlive the network it belongs to.
        executor_ = std::shared_ptr<Executor>(network_, &network_->executor());
    }
}

LeaseThread::~LeaseThread() {
    job_.cancel();
    // A renewal on this very executor cannot end while we wait here: it ends when its
    // cancellation is run, after us.
    if (!executor_->isCurrent()) {
        std::unique_lock guard(state_->lock);
        if (!state_->finished.wait_for(guard, kEndWait, [&] { return !state_->running; }))
            appLog("korvel: a room measurement's lease renewal did not end in time");
    }
    executor_.reset();
    // An own thread stops here, after the jobs queued on it (a cancelled exchange's abort).
    if (network_) network_->stop();
}

void LeaseThread::start(Task<void> renewal) {
    if (job_.valid()) return;
    {
        std::lock_guard guard(state_->lock);
        state_->running = true;
    }
    // Task and state come in as parameters, not captures: a coroutine keeps its parameters in its
    // frame, while the closure is gone at the end of this statement.
    job_ = spawn(*executor_, [](Task<void> task, std::shared_ptr<State> state) -> Task<void> {
        struct Ended {
            std::shared_ptr<State> state;
            ~Ended() {
                std::optional<Completion<void>> waiter;
                {
                    std::lock_guard guard(state->lock);
                    state->running = false;
                    waiter = std::move(state->waiter);
                    state->waiter.reset();
                }
                state->finished.notify_all();
                // Resolved after the lock is released, so that whatever it resumes may take the
                // lock.
                if (waiter) waiter->resolve();
            }
        } ended{state};
        co_await std::move(task);
    }(std::move(renewal), state_));
}

Async<void> LeaseThread::ended() {
    return Async<void>([state = state_](Completion<void> c, Executor&) -> Async<void>::Abort {
        {
            std::lock_guard guard(state->lock);
            if (state->running) {
                state->waiter = c;
                return {};
            }
        }
        c.resolve();
        return {};
    });
}

}  // namespace korvel::app
