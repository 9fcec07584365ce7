#pragma once
// Sends values of one kind one at a time, keeping only the newest value submitted while
// a send is in flight: intermediate values are skipped, the last value submitted is
// always sent, and two sends of one sender never overlap. Values are not compared: a
// value equal to the last one is sent again (hold-to-compare renews itself that way).
//
// Main thread only: `submit`, the loop's checks and `drained` all run on the executor
// given at construction, so nothing is locked.

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "app/runtime/task.h"

namespace korvel::app {

template <class T>
class LatestSender {
public:
    // `send` reports no failure to the sender: a user whose request can fail handles it
    // inside (an error that escapes is dropped, and the loop goes on). `drained` is
    // called after each loop's last send, once the sender is idle again.
    using Send = std::function<Task<void>(T)>;
    LatestSender(Executor& main, Send send, std::function<void()> drained = {})
        : state_(std::make_shared<State>()) {
        state_->main = &main;
        state_->send = std::move(send);
        state_->drained = std::move(drained);
    }
    // A value still pending is never sent, and a send in flight is cancelled (its request
    // is dropped): the loop stops without calling `drained`. Nothing of the sender's is
    // left running, so nothing resumes later on an executor that may be gone by then.
    ~LatestSender() {
        state_->released = true;
        state_->pending.reset();
        state_->loops.cancel();
    }
    LatestSender(const LatestSender&) = delete;
    LatestSender& operator=(const LatestSender&) = delete;

    // Never waits. The first send begins after `submit` has returned.
    void submit(T value) {
        state_->pending.emplace(std::move(value));
        if (state_->sending) return;
        state_->sending = true;
        spawn(*state_->main, loop(state_), state_->loops);
    }
    bool sending() const { return state_->sending; }

private:
    struct State {
        Executor* main = nullptr;
        Send send;
        std::function<void()> drained;
        bool sending = false;
        std::optional<T> pending;
        bool released = false;
        CancelToken loops;  // the running loop's
    };

    static Task<void> loop(std::shared_ptr<State> state) {
        for (;;) {
            if (state->released) co_return;
            if (!state->pending) {
                state->sending = false;
                if (state->drained) state->drained();
                co_return;
            }
            T value = std::move(*state->pending);
            state->pending.reset();
            try {
                co_await state->send(std::move(value));
            } catch (...) {
            }
        }
    }

    std::shared_ptr<State> state_;
};

}  // namespace korvel::app
