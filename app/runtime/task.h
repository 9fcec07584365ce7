#pragma once
// Tasks: C++ coroutines bound to an executor, with cooperative cancellation.
//
// A `Task<T>` is a coroutine that starts when it is awaited (`co_await child()`) or
// spawned (`spawn(executor, task)`). Every resumption of a task happens on its executor,
// so a task spawned on the main thread's executor only ever runs on the main thread,
// between its awaits. An awaited child runs on its parent's executor with its parent's
// cancel token.
//
// Cancellation is cooperative: cancelling a job's token wakes every wait of the task
// (`sleep`, `Async` operations, `switchTo`) with `Cancelled`, which unwinds the task
// like any exception. A task that never waits cannot be stopped.
//
//     Task<int> answer() { co_await sleep(1s); co_return 42; }
//     Task<void> loop() { for (;;) { int n = co_await answer(); ... } }
//     Job job = spawn(main, loop());
//     job.cancel();

#include <atomic>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "app/runtime/cancel_token.h"
#include "app/runtime/executor.h"

namespace korvel::app {

// A task's resumption as a job of its executor. It has a type of its own so that a
// watch of an executor can tell which task a job goes on with.
struct Resumption {
    std::coroutine_handle<> task;
    void operator()() const { task.resume(); }
};

namespace detail {

// What every promise of this kit carries, so that awaitables find the task's executor
// and token.
struct PromiseBase {
    Executor* executor = nullptr;
    CancelToken token;
    std::coroutine_handle<> continuation;
    std::exception_ptr error;
};

template <class P>
concept KitPromise = std::is_base_of_v<PromiseBase, P>;

struct FinalAwaiter {
    bool await_ready() const noexcept { return false; }
    template <class P>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<P> h) noexcept {
        auto next = h.promise().continuation;
        return next ? next : std::noop_coroutine();
    }
    void await_resume() const noexcept {}
};

template <class T>
struct Slot {
    std::optional<T> value;
    void return_value(T v) { value.emplace(std::move(v)); }
    T take() { return std::move(*value); }
};
template <>
struct Slot<void> {
    void return_void() {}
    void take() {}
};

}  // namespace detail

template <class T = void>
class [[nodiscard]] Task {
public:
    struct promise_type : detail::PromiseBase, detail::Slot<T> {
        Task get_return_object() { return Task(std::coroutine_handle<promise_type>::from_promise(*this)); }
        std::suspend_always initial_suspend() noexcept { return {}; }
        detail::FinalAwaiter final_suspend() noexcept { return {}; }
        void unhandled_exception() { error = std::current_exception(); }
    };
    using Handle = std::coroutine_handle<promise_type>;

    Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
    Task& operator=(Task&& other) noexcept {
        if (this != &other) {
            if (handle_) handle_.destroy();
            handle_ = std::exchange(other.handle_, {});
        }
        return *this;
    }
    ~Task() {
        if (handle_) handle_.destroy();
    }

    struct Awaiter {
        Handle child;
        bool await_ready() const noexcept { return false; }
        template <detail::KitPromise P>
        std::coroutine_handle<> await_suspend(std::coroutine_handle<P> parent) noexcept {
            auto& p = child.promise();
            p.executor = parent.promise().executor;
            p.token = parent.promise().token;
            p.continuation = parent;
            return child;
        }
        T await_resume() {
            auto& p = child.promise();
            if (p.error) std::rethrow_exception(p.error);
            return p.take();
        }
    };
    Awaiter operator co_await() && { return Awaiter{handle_}; }

private:
    explicit Task(Handle h) : handle_(h) {}
    Handle handle_;
};

// A spawned task, seen from outside: cancel it, ask whether it has ended. Copies share
// the task. Dropping every copy does not cancel it (see `ScopedJob`).
class Job {
public:
    Job() = default;
    void cancel() const {
        if (state_) state_->token.cancel();
    }
    bool done() const { return state_ && state_->done.load(); }
    // Set when the task ended with an error other than `Cancelled` (its what()).
    std::optional<std::string> failure() const;
    bool valid() const { return state_ != nullptr; }

    struct State {
        CancelToken token;
        std::atomic<bool> done{false};
        std::mutex lock;
        std::optional<std::string> failure;  // guarded by lock
    };
    explicit Job(std::shared_ptr<State> state) : state_(std::move(state)) {}

private:
    std::shared_ptr<State> state_;
};

// A job cancelled when its holder goes away.
class ScopedJob {
public:
    ScopedJob() = default;
    explicit ScopedJob(Job job) : job_(std::move(job)) {}
    ScopedJob(ScopedJob&&) = default;
    ScopedJob& operator=(ScopedJob&& other) noexcept {
        job_.cancel();
        job_ = std::move(other.job_);
        other.job_ = Job();
        return *this;
    }
    ~ScopedJob() { job_.cancel(); }
    const Job& job() const { return job_; }
    void cancel() const { job_.cancel(); }

private:
    Job job_;
};

// Starts the task on the executor (its first step runs from the executor's queue, never
// inside this call). `token` is the task's cancel token; a fresh one when not given.
// An error that ends the task, other than `Cancelled`, is written to the application log
// ("korvel: a task ended with an error: ...") and kept in the job.
Job spawn(Executor& executor, Task<void> task, CancelToken token = CancelToken());

// The completion end of an `Async` operation. Any thread; the first completion wins and
// the rest are ignored. One that comes after the task's executor is gone resumes nothing.
template <class T>
class Completion {
public:
    struct State {
        std::mutex lock;
        bool done = false;                                       // guarded by lock
        std::variant<std::monostate, std::conditional_t<std::is_void_v<T>, std::monostate, T>,
                     std::exception_ptr>
            outcome;                                             // guarded by lock
        std::coroutine_handle<> waiter;
        Executor* executor = nullptr;
        // The completion may come on another thread after the executor is gone.
        std::shared_ptr<Executor::Door> door;
    };
    explicit Completion(std::shared_ptr<State> state) : state_(std::move(state)) {}

    template <class... V>
    bool resolve(V&&... value) const {
        return finish([&](auto& outcome) {
            if constexpr (std::is_void_v<T>)
                outcome.template emplace<1>();
            else
                outcome.template emplace<1>(std::forward<V>(value)...);
        });
    }
    bool fail(std::exception_ptr error) const {
        return finish([&](auto& outcome) { outcome.template emplace<2>(std::move(error)); });
    }
    bool finished() const {
        std::lock_guard guard(state_->lock);
        return state_->done;
    }

private:
    template <class F>
    bool finish(F&& set) const {
        {
            std::lock_guard guard(state_->lock);
            if (state_->done) return false;
            state_->done = true;
            set(state_->outcome);
        }
        auto waiter = state_->waiter;
        state_->door->post(Resumption{waiter});
        return true;
    }
    std::shared_ptr<State> state_;
};

// An operation that completes through a callback, awaited from a task. `start` is called
// on the task's thread with the completion end and the task's executor; it returns an
// abort function (or nothing), called on the cancelling thread after the wait has ended
// with `Cancelled`, to stop the work behind it. When the task is already cancelled,
// `start` still runs and its abort follows at once.
template <class T>
class Async {
public:
    using Abort = std::function<void()>;
    using Start = std::function<Abort(Completion<T>, Executor&)>;
    explicit Async(Start start) : start_(std::move(start)) {}

    bool await_ready() const noexcept { return false; }
    template <detail::KitPromise P>
    void await_suspend(std::coroutine_handle<P> h) {
        state_ = std::make_shared<typename Completion<T>::State>();
        state_->waiter = h;
        state_->executor = h.promise().executor;
        state_->door = state_->executor->door();
        token_ = h.promise().token;
        Completion<T> completion(state_);
        auto abort = std::make_shared<Abort>();
        auto aborted = std::make_shared<std::atomic<bool>>(false);
        auto abortLock = std::make_shared<std::mutex>();
        cancelled_ = h.promise().token.onCancel([completion, abort, aborted, abortLock] {
            if (!completion.fail(std::make_exception_ptr(Cancelled()))) return;
            std::lock_guard guard(*abortLock);
            aborted->store(true);
            if (*abort) (*abort)();
        });
        // Started even when the token was already cancelled, so that what the operation
        // owns (a stream, a request) learns of it through its abort.
        Abort a = start_(completion, *state_->executor);
        std::lock_guard guard(*abortLock);
        if (aborted->load()) {
            if (a) a();
        } else {
            *abort = std::move(a);
        }
    }
    auto await_resume() {
        cancelled_.reset();
        // Ended just before the task was cancelled, with its resumption on its way: the
        // task is going away and must not go on with the outcome.
        if (token_.cancelled()) throw Cancelled();
        std::lock_guard guard(state_->lock);
        if (state_->outcome.index() == 2) std::rethrow_exception(std::get<2>(state_->outcome));
        if constexpr (!std::is_void_v<T>) return std::move(std::get<1>(state_->outcome));
    }

private:
    Start start_;
    std::shared_ptr<typename Completion<T>::State> state_;
    std::unique_ptr<CancelToken::Registration> cancelled_;
    CancelToken token_;
};

// Waits for a span of the executor's clock (virtual under tests); cancellable.
Async<void> sleep(Executor::Duration span);

// Moves the rest of the task to another executor (for example onto a worker thread and
// back). The task's later resumptions all happen there.
struct SwitchTo {
    Executor& target;
    bool await_ready() const noexcept { return false; }
    template <detail::KitPromise P>
    void await_suspend(std::coroutine_handle<P> h) {
        h.promise().executor = &target;
        target.post(Resumption{h});
    }
    void await_resume() const noexcept {}
};
inline SwitchTo switchTo(Executor& target) { return SwitchTo{target}; }

// The running task's cancel token and executor, for work it hands elsewhere.
struct CurrentToken {
    CancelToken token;
    bool await_ready() const noexcept { return false; }
    template <detail::KitPromise P>
    bool await_suspend(std::coroutine_handle<P> h) noexcept {
        token = h.promise().token;
        return false;
    }
    CancelToken await_resume() const { return token; }
};
inline CurrentToken currentToken() { return {}; }

struct CurrentExecutor {
    Executor* executor = nullptr;
    bool await_ready() const noexcept { return false; }
    template <detail::KitPromise P>
    bool await_suspend(std::coroutine_handle<P> h) noexcept {
        executor = h.promise().executor;
        return false;
    }
    Executor& await_resume() const { return *executor; }
};
inline CurrentExecutor currentExecutor() { return {}; }

}  // namespace korvel::app
