#include "app/wire/first_outcome.h"

namespace korvel::app {

void FirstOutcome::end(std::exception_ptr failure) {
    if (limit) limit->cancel();
    if (done) {
        if (failure)
            done->fail(failure);
        else
            done->resolve();
    }
    done.reset();
}

namespace {

Task<void> runStep(std::shared_ptr<FirstOutcome> outcome, std::function<Task<void>()> step) {
    try {
        co_await step();
    } catch (...) {
        outcome->end(std::current_exception());
        co_return;
    }
    outcome->end();
}

Task<void> waitLimit(std::shared_ptr<FirstOutcome> outcome, Executor::Duration limit) {
    try {
        co_await sleep(limit);
    } catch (const Cancelled&) {
        co_return;  // the step ended first
    }
    if (outcome->request) outcome->request->cancel();
    outcome->end(std::make_exception_ptr(TimedOut()));
}

}  // namespace

Task<void> bounded(std::function<Task<void>()> step, Executor::Duration limit) {
    auto outcome = std::make_shared<FirstOutcome>();
    // Made before it is awaited: g++ 12 destroys the arguments of a call inside a
    // `co_await` expression twice.
    Async<void> waiting([outcome, step = std::move(step), limit](Completion<void> done, Executor& executor) {
        outcome->done = done;
        outcome->request = spawn(executor, runStep(outcome, step));
        outcome->limit = spawn(executor, waitLimit(outcome, limit));
        // The caller was cancelled: it is already released with `Cancelled`; stop the step
        // and report, on the executor, like the others.
        return std::function<void()>([outcome, &executor] {
            executor.post([outcome] {
                if (outcome->request) outcome->request->cancel();
                outcome->end(std::make_exception_ptr(Cancelled()));
            });
        });
    });
    co_await waiting;
}

}  // namespace korvel::app
