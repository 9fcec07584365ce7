#pragma once
// Runs a task to its end on a virtual executor, from a test.

#include <exception>
#include <optional>
#include <type_traits>

#include <gtest/gtest.h>

#include "app/runtime/task.h"
#include "app/runtime/virtual_executor.h"

namespace korvel::app::testing {

template <class T>
struct Outcome {
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
    std::exception_ptr error;
    bool done = false;
};

template <class T>
Task<void> keep(Task<T> task, Outcome<T>& outcome) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            outcome.value = true;
        } else {
            outcome.value.emplace(co_await std::move(task));
        }
    } catch (...) {
        outcome.error = std::current_exception();
    }
    outcome.done = true;
}

// Runs jobs (waiting for real I/O as needed) until the task ends; rethrows its error.
template <class T>
auto run(VirtualExecutor& executor, Task<T> task) {
    Outcome<T> outcome;
    spawn(executor, keep(std::move(task), outcome));
    bool ended = executor.runUntil([&] { return outcome.done; });
    if (!ended) throw std::runtime_error("the task did not end in time");
    if (outcome.error) std::rethrow_exception(outcome.error);
    if constexpr (!std::is_void_v<T>) return std::move(*outcome.value);
}

}  // namespace korvel::app::testing
