#pragma once
// The thread a room run renews its test-signal lease on. The daemon lets the signal
// run 80 ms past the last renewal, so a renewal may not wait behind the main thread's
// work (a window drawing, a long layout): each run gets a thread of its own for its one
// renewal task, and ends it with the run.
//
// Main thread (the run's executor), except where a member says otherwise. Tests on
// virtual time pass a maker that answers the run's own executor, so that the renewal
// keeps the test's clock; then nothing is waited for in the destructor.

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "app/runtime/executor.h"
#include "app/runtime/task.h"

namespace korvel::app {

class LeaseThread {
public:
    using Maker = std::function<std::shared_ptr<Executor>()>;
    // A new thread of its own, named "room-lease".
    static std::shared_ptr<Executor> own();

    explicit LeaseThread(const Maker& make);
    // Cancels the renewal, waits until it has ended (at most 2 s; it ends as soon as its
    // thread runs again) and stops the thread: no renewal outlives its run.
    ~LeaseThread();
    LeaseThread(const LeaseThread&) = delete;
    LeaseThread& operator=(const LeaseThread&) = delete;

    // Starts the renewal on the thread; once.
    void start(Task<void> renewal);
    bool started() const { return job_.valid(); }
    // Any thread.
    void cancel() const { job_.cancel(); }
    // Ends once the renewal has ended (at once when it never started or already ended).
    Async<void> ended();

private:
    struct State {
        std::mutex lock;
        std::condition_variable finished;
        bool running = false;                 // guarded by lock
        std::optional<Completion<void>> waiter;  // guarded by lock
    };
    std::shared_ptr<Executor> executor_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
    Job job_;
};

}  // namespace korvel::app
