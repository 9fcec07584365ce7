#pragma once
// `Bounded::call`: awaits a step, but no longer than a deadline. The answer is the
// step's answer, or none when the deadline comes first, had already passed, or the
// calling task is cancelled. The step runs as a task of its own on the caller's
// executor; once the answer is known it is cancelled (a request only: a step that does
// not wait on anything runs to its end, and its answer is dropped).
//
// Answers of an optional type nest: a step answering `std::optional<bool>` gives
// `std::optional<std::optional<bool>>`, keeping "no answer in time" apart from an
// answer that is itself none.

#include <memory>
#include <optional>

#include "app/runtime/task.h"

namespace korvel::app {

struct Bounded {
    template <class T>
    static Task<std::optional<T>> call(Executor::TimePoint deadline, Task<T> step);

private:
    template <class T>
    static Task<void> deliver(Task<T> step, Completion<std::optional<T>> first) {
        try {
            first.resolve(std::optional<T>(co_await std::move(step)));
        } catch (...) {
            // A failed step gives no answer; the deadline answers for it.
        }
    }
};

template <class T>
Task<std::optional<T>> Bounded::call(Executor::TimePoint deadline, Task<T> step) {
    Executor& executor = co_await currentExecutor();
    CancelToken caller = co_await currentToken();
    if (!(executor.now() < deadline) || caller.cancelled()) co_return std::nullopt;
    auto stepShared = std::make_shared<Task<T>>(std::move(step));
    CancelToken racing;
    auto timer = std::make_shared<std::uint64_t>(0);
    Async<std::optional<T>> first([stepShared, racing, timer, deadline](Completion<std::optional<T>> done,
                                                                         Executor& on) -> std::function<void()> {
        spawn(on, deliver(std::move(*stepShared), done), racing);
        *timer = on.schedule(deadline, [done] { done.resolve(std::nullopt); });
        return nullptr;
    });
    std::optional<T> answer;
    try {
        answer = co_await std::move(first);
    } catch (const Cancelled&) {
        answer.reset();
    }
    racing.cancel();
    executor.cancelTimer(*timer);
    co_return answer;
}

}  // namespace korvel::app
