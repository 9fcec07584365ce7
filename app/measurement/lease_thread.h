#pragma once
// The thread a room run renews its test-signal lease on. The daemon lets the signal
// run 80 ms past the last renewal, so a renewal may not wait behind the main thread's
// work (a window drawing, a long layout), nor behind the application's other requests
// on their shared network thread: each run gets a network thread of its own
// (`Network::own`) for its one renewal task, whose pauses, exchanges and answers all
// run there, and ends it with the run.
//
// Main thread (the run's executor), except where a member says otherwise. Tests on
// virtual time pass a maker that answers the run's own executor, so that the renewal
// keeps the test's clock; then nothing is waited for in the destructor.

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "app/client/network.h"
#include "app/runtime/executor.h"
#include "app/runtime/task.h"

namespace korvel::app {

class LeaseThread {
public:
    // Makes the executor the renewal runs on; none gives a network thread of the run's
    // own, named "room-lease".
    using Maker = std::function<std::shared_ptr<Executor>()>;

    explicit LeaseThread(const Maker& make = {});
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
    std::shared_ptr<Network> network_;  // the run's own, unless a maker was given
    std::shared_ptr<Executor> executor_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
    Job job_;
};

}  // namespace korvel::app
