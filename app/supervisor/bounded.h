#pragma once
// `Bounded::call`: awaits a step, but no longer than a deadline on a continuous clock (one
// that keeps counting while the computer sleeps: a wait of 5 s that spans a suspend of an
// hour is over when the computer wakes). The answer is the step's answer, or none when the
// deadline comes first, had already passed, or the calling task is cancelled. The step runs
// as a task of its own on the caller's executor; once the answer is known it is cancelled
// (a request only: a step that does not wait on anything runs to its end, and its answer is
// dropped).
//
// Answers of an optional type nest: a step answering `std::optional<bool>` gives
// `std::optional<std::optional<bool>>`, keeping "no answer in time" apart from an
// answer that is itself none.
//
// The caller runs on the main thread, where the clock's timers are.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

#include "app/runtime/continuous_clock.h"
#include "app/runtime/task.h"

namespace korvel::app {

struct Bounded {
    // The one-shot record of one call that decides who answered first: the step, the
    // deadline or the caller's cancellation. The first offer wins; the caller is resumed
    // once with it and every competitor is cancelled. Any thread.
    template <class T>
    class FirstAnswer {
    public:
        using Racer = std::function<void()>;  // cancels one competitor
        // Offers an answer; true when this offer fixed it, false when one was fixed before.
        bool give(T value);
        // Registers the caller, or resumes it at once when the answer is already fixed.
        void wait(Completion<T> caller);
        // Registers the competitors, or cancels them at once when the answer is fixed.
        void watch(std::vector<Racer> racers);

    private:
        struct Waiting {
            Completion<T> caller;
        };
        struct Answered {
            T value;
        };
        std::mutex lock_;
        std::variant<std::monostate, Waiting, Answered> state_;  // guarded by lock_; idle first
        std::vector<Racer> racing_;                              // guarded by lock_
    };

    template <class T>
    static Task<std::optional<T>> call(ContinuousClock::Instant deadline, Task<T> step);

private:
    template <class T>
    static Task<void> deliver(Task<T> step, std::shared_ptr<FirstAnswer<std::optional<T>>> first) {
        try {
            first->give(std::optional<T>(co_await std::move(step)));
        } catch (...) {
            // A failed step gives no answer; the deadline answers for it.
        }
    }
};

template <class T>
bool Bounded::FirstAnswer<T>::give(T value) {
    std::optional<Completion<T>> caller;
    std::vector<Racer> losers;
    {
        std::lock_guard guard(lock_);
        if (std::holds_alternative<Answered>(state_)) return false;
        if (auto* waiting = std::get_if<Waiting>(&state_)) caller = waiting->caller;
        state_ = Answered{value};
        losers = std::move(racing_);
        racing_.clear();
    }
    if (caller) caller->resolve(std::move(value));
    for (auto& racer : losers) racer();
    return true;
}

template <class T>
void Bounded::FirstAnswer<T>::wait(Completion<T> caller) {
    std::optional<T> kept;
    {
        std::lock_guard guard(lock_);
        if (auto* answered = std::get_if<Answered>(&state_))
            kept = answered->value;
        else
            state_ = Waiting{caller};
    }
    if (kept) caller.resolve(std::move(*kept));
}

template <class T>
void Bounded::FirstAnswer<T>::watch(std::vector<Racer> racers) {
    {
        std::lock_guard guard(lock_);
        if (!std::holds_alternative<Answered>(state_)) {
            for (auto& racer : racers) racing_.push_back(std::move(racer));
            return;
        }
    }
    for (auto& racer : racers) racer();
}

template <class T>
Task<std::optional<T>> Bounded::call(ContinuousClock::Instant deadline, Task<T> step) {
    CancelToken caller = co_await currentToken();
    if (deadline.passed() || caller.cancelled()) co_return std::nullopt;
    auto first = std::make_shared<FirstAnswer<std::optional<T>>>();
    auto stepShared = std::make_shared<Task<T>>(std::move(step));
    Async<std::optional<T>> answered([first, stepShared, deadline](Completion<std::optional<T>> done,
                                                                   Executor& on) -> std::function<void()> {
        first->wait(done);
        CancelToken racing;
        spawn(on, deliver(std::move(*stepShared), first), racing);
        ContinuousClock::Cancel timer =
            deadline.clock->after(deadline.left(), [first] { first->give(std::optional<T>()); });
        first->watch({[racing]() mutable { racing.cancel(); }, std::move(timer)});
        // The caller's cancellation offers no answer, which stops both competitors.
        return [first] { first->give(std::optional<T>()); };
    });
    std::optional<T> answer;
    try {
        answer = co_await std::move(answered);
    } catch (const Cancelled&) {
        answer.reset();
    }
    co_return answer;
}

}  // namespace korvel::app
