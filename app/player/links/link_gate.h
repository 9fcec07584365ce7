#pragma once
// The gate every search of one music catalogue passes: at most `limit` searches at once
// (later callers wait their turn, oldest first) and, with an interval, a token bucket that
// lets `burst` searches start back to back and then spaces starts `interval` apart. A
// caller that pauses for the bucket holds its slot meanwhile. The gate never fails; a
// body's failure reaches its caller unchanged and frees its slot like a success.
// Main thread only.

#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <optional>

#include "app/runtime/executor.h"
#include "app/runtime/task.h"

namespace korvel::app {

class LinkGate {
public:
    // The interval's zero turns pacing off.
    LinkGate(std::int64_t limit, double burst, Executor::Duration interval);

    template <class T>
    Task<T> run(std::function<Task<T>()> body) {
        co_await enter();
        co_await pace();
        std::exception_ptr failure;
        std::optional<T> value;
        try {
            Task<T> work = body();
            T got = co_await std::move(work);
            value.emplace(std::move(got));
        } catch (...) {
            failure = std::current_exception();
        }
        leave();
        if (failure) std::rethrow_exception(failure);
        co_return std::move(*value);
    }

    std::int64_t running() const { return running_; }
    std::size_t waiting() const { return waiting_.size(); }
    double credit() const { return credit_; }

private:
    Task<void> enter();
    Task<void> pace();
    // Hands the slot to the oldest caller still waiting, or gives it up.
    void leave();

    std::int64_t limit_;
    double burst_;
    Executor::Duration interval_;
    std::int64_t running_ = 0;
    std::deque<Completion<void>> waiting_;
    double credit_;
    std::optional<Executor::TimePoint> last_;
};

}  // namespace korvel::app
