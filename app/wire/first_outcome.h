#pragma once
// One waiting caller released by whichever of several racing reports comes first, exactly
// once: a step against the daemon, its time limit and the caller's own cancellation.
// Everything here runs on one executor (the main thread's), so nothing takes a lock.

#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "app/client/http.h"
#include "app/runtime/task.h"

namespace korvel::app {

// The step did not end within its limit.
struct TimedOut : TransportError {
    TimedOut() : TransportError("The request timed out.") {}
};

class FirstOutcome {
public:
    std::optional<Completion<void>> done;  // the waiting caller, until the first report
    std::optional<Job> request;            // the task that runs the step
    std::optional<Job> limit;              // the task that waits out the limit

    // Reports a result (a null error is success): stops the limit's wait and releases the
    // caller with it, unless an earlier report did. Never fails.
    void end(std::exception_ptr failure = nullptr);
};

// Runs `step` on the calling task's executor and returns or throws the first of: its
// end, its error, `TimedOut` after `limit` (the step is then cancelled), or `Cancelled`
// when the calling task is cancelled (the step is then cancelled too).
Task<void> bounded(std::function<Task<void>()> step, Executor::Duration limit);

}  // namespace korvel::app
