#pragma once
// `Aside<T>`: a value made off the main thread, on the one thread runs made aside take
// turns on, and taken once made. Whoever began the run may go before it ends: the run's
// state belongs to the run as much as to its owner, so a run whose owner is gone is never
// waited for; it is dropped when it ends, on its own thread (and one not begun by then is
// not made at all). Its owner's thread only, but for the making.

#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "app/runtime/executor.h"

namespace korvel::app {

// The thread runs made aside take turns on, in the order they were begun: a worker of the
// program's, stopped at its end after the run it is in.
Executor& asideWorker();

template <class T>
class Aside {
    struct State {
        std::mutex lock;
        std::condition_variable ended;
        bool done = false;                 // guarded by lock
        bool wanted = true;                // guarded by lock; false once the owner is gone
        std::optional<T> value;            // guarded by lock
        std::exception_ptr failure;        // guarded by lock
    };

public:
    Aside() = default;
    // Begins making a value with `make` on the aside worker.
    explicit Aside(std::function<T()> make) : state_(std::make_shared<State>()) {
        asideWorker().post([state = state_, make = std::move(make)] {
            {
                std::lock_guard guard(state->lock);
                if (!state->wanted) return;
            }
            std::optional<T> made;
            std::exception_ptr failure;
            try {
                made.emplace(make());
            } catch (...) {
                failure = std::current_exception();
            }
            std::unique_lock guard(state->lock);
            state->done = true;
            if (!state->wanted) {
                guard.unlock();
                return;  // `made` goes here, on this thread
            }
            state->value = std::move(made);
            state->failure = failure;
            guard.unlock();
            state->ended.notify_all();
        });
    }
    Aside(Aside&& other) noexcept : state_(std::exchange(other.state_, {})) {}
    Aside& operator=(Aside&& other) noexcept {
        if (this != &other) {
            drop();
            state_ = std::exchange(other.state_, {});
        }
        return *this;
    }
    Aside(const Aside&) = delete;
    Aside& operator=(const Aside&) = delete;
    ~Aside() { drop(); }

    // Whether a run was begun and not yet taken.
    bool valid() const { return state_ != nullptr; }
    // Whether the run begun has ended.
    bool ready() const {
        if (!state_) return false;
        std::lock_guard guard(state_->lock);
        return state_->done;
    }
    // The value made, waiting for it while it is being made; rethrows what the making threw.
    // Leaves no run begun.
    T take() {
        std::shared_ptr<State> state = std::exchange(state_, {});
        std::unique_lock guard(state->lock);
        state->ended.wait(guard, [&] { return state->done; });
        if (state->failure) std::rethrow_exception(state->failure);
        return std::move(*state->value);
    }

private:
    // Tells the run nobody takes its value, without waiting for it. A value already made
    // goes on the aside worker too, not on the owner's thread.
    void drop() noexcept {
        if (!state_) return;
        bool made;
        {
            std::lock_guard guard(state_->lock);
            state_->wanted = false;
            made = state_->value.has_value();
        }
        if (made) asideWorker().post([state = std::move(state_)] {});
        state_.reset();
    }

    std::shared_ptr<State> state_;
};

}  // namespace korvel::app
