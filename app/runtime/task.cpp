/*
 * Drives a spawned task from a self-owning root coroutine, which awaits the task, sorts out how it
 * ended and publishes that in the state shared with the job handles. Spawning only prepares the
 * root and posts its first resumption. Sleeping is a timer whose job resolves the wait and whose
 * abort cancels the timer.
 */
#include "app/runtime/task.h"

#include "app/support/log.h"

namespace korvel::app {
namespace {

// The root of a spawned task: it owns itself and frees its frame when it ends.
struct Detached {
    struct promise_type : detail::PromiseBase {
        Detached get_return_object() { return Detached{std::coroutine_handle<promise_type>::from_promise(*this)}; }
        std::suspend_always initial_suspend() noexcept { return {}; }
        // Not suspending at the end destroys the frame at once, so the handle must not be used
        // after the body finishes.
        std::suspend_never final_suspend() noexcept { return {}; }
        void return_void() {}
        void unhandled_exception() noexcept { std::terminate(); }  // the body catches everything
    };
    std::coroutine_handle<promise_type> handle;
};

Detached runDetached(Task<void> task, std::shared_ptr<Job::State> state) {
    std::optional<std::string> failure;
    try {
        co_await std::move(task);
    } catch (const Cancelled&) {
    } catch (const std::exception& e) {
        failure = e.what();
    } catch (...) {
        failure = "an unknown error";
    }
    if (failure) {
        appLog("korvel: a task ended with an error: " + *failure);
        std::lock_guard guard(state->lock);
        state->failure = failure;
    }
    // Stored last, so whoever sees `done` true also finds the failure text in place.
    state->done.store(true);
}

}  // namespace

std::optional<std::string> Job::failure() const {
    if (!state_) return std::nullopt;
    std::lock_guard guard(state_->lock);
    return state_->failure;
}

Job spawn(Executor& executor, Task<void> task, CancelToken token) {
    auto state = std::make_shared<Job::State>();
    state->token = token;
    Detached root = runDetached(std::move(task), state);
    // The root is still suspended before its body, so both fields are set before its `co_await`
    // copies them to the child task.
    root.handle.promise().executor = &executor;
    root.handle.promise().token = std::move(token);
    executor.post(Resumption{root.handle});
    return Job(state);
}

Async<void> sleep(Executor::Duration span) {
    return Async<void>([span](Completion<void> done, Executor& executor) -> Async<void>::Abort {
        // If the timer and a cancellation race, the first completion wins and the other changes
        // nothing.
        auto id = executor.schedule(executor.now() + span, [done] { done.resolve(); });
        return [&executor, id] { executor.cancelTimer(id); };
    });
}

}  // namespace korvel::app
