#pragma once
// A task started on its own job whose value can be awaited later, any number of times,
// from other tasks: the awaiting task may be cancelled without cancelling the job, and
// the job may be cancelled (it then ends with `Cancelled`) without the waiter going.
// Main thread of its executor: the job and its waiters share plain state.

#include <exception>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "app/runtime/task.h"

namespace korvel::app {

template <class T>
struct Spawned {
    using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
    struct State {
        std::optional<std::variant<Value, std::exception_ptr>> outcome;
        std::vector<Completion<T>> waiters;
    };
    Job job;
    std::shared_ptr<State> state = std::make_shared<State>();

    bool done() const { return state->outcome.has_value(); }
};

namespace detail {
template <class T>
void settle(const Completion<T>& c, const std::variant<typename Spawned<T>::Value, std::exception_ptr>& outcome) {
    if (outcome.index() == 1) {
        c.fail(std::get<1>(outcome));
    } else if constexpr (std::is_void_v<T>) {
        c.resolve();
    } else {
        c.resolve(std::get<0>(outcome));
    }
}
}  // namespace detail

// Starts `task` on `executor` as a job of its own.
template <class T>
Spawned<T> start(Executor& executor, Task<T> task) {
    Spawned<T> s;
    s.job = spawn(executor, [](Task<T> t, std::shared_ptr<typename Spawned<T>::State> state) -> Task<void> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(t);
                state->outcome.emplace(std::in_place_index<0>);
            } else {
                state->outcome.emplace(std::in_place_index<0>, co_await std::move(t));
            }
        } catch (...) {
            state->outcome.emplace(std::in_place_index<1>, std::current_exception());
        }
        for (const auto& waiter : std::exchange(state->waiters, {})) detail::settle<T>(waiter, *state->outcome);
    }(std::move(task), s.state));
    return s;
}

// The job's value or error, once it has ended.
template <class T>
Async<T> outcomeOf(const Spawned<T>& s) {
    return Async<T>([state = s.state](Completion<T> c, Executor&) -> typename Async<T>::Abort {
        if (state->outcome) detail::settle<T>(c, *state->outcome);
        else state->waiters.push_back(c);
        return {};
    });
}

}  // namespace korvel::app
