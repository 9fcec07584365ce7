#include "app/runtime/task.h"

#include <atomic>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "app/runtime/unless_cancelled.h"
#include "app/runtime/virtual_executor.h"
#include "app/runtime/worker_executor.h"
#include "app/support/log.h"

using namespace korvel::app;
using namespace std::chrono_literals;

namespace {

Task<int> later(std::vector<std::string>& trace, Executor::Duration span, int value) {
    co_await sleep(span);
    trace.push_back("woke " + std::to_string(value));
    co_return value;
}

Task<void> sum(std::vector<std::string>& trace, int& out) {
    int a = co_await later(trace, 2s, 1);
    int b = co_await later(trace, 3s, 2);
    out = a + b;
}

}  // namespace

TEST(Task, SleepsFollowVirtualTime) {
    VirtualExecutor main;
    std::vector<std::string> trace;
    int out = 0;
    Job job = spawn(main, sum(trace, out));
    EXPECT_TRUE(trace.empty());  // nothing runs inside spawn
    main.runUntilIdle();
    main.advance(1999ms);
    EXPECT_TRUE(trace.empty());
    main.advance(1ms);
    EXPECT_EQ(trace, (std::vector<std::string>{"woke 1"}));
    main.advance(3s);
    EXPECT_EQ(out, 3);
    EXPECT_TRUE(job.done());
    EXPECT_EQ(main.timers(), 0u);
}

TEST(Task, CancellingWakesTheSleepAndUnwinds) {
    VirtualExecutor main;
    std::vector<std::string> trace;
    bool unwound = false;
    auto body = [&]() -> Task<void> {
        struct Flag {
            bool& set;
            ~Flag() { set = true; }
        } flag{unwound};
        co_await sleep(1h);
        trace.push_back("not reached");
    };
    Job job = spawn(main, body());
    main.runUntilIdle();
    EXPECT_EQ(main.timers(), 1u);
    job.cancel();
    main.runUntilIdle();
    EXPECT_TRUE(job.done());
    EXPECT_TRUE(unwound);
    EXPECT_TRUE(trace.empty());
    EXPECT_EQ(job.failure(), std::nullopt);  // a cancelled task did not fail
    EXPECT_EQ(main.timers(), 0u);             // and its timer is gone

    // A task cancelled before its first step never sleeps.
    Job early = spawn(main, body());
    early.cancel();
    main.runUntilIdle();
    EXPECT_TRUE(early.done());
    EXPECT_EQ(main.timers(), 0u);
}

// A spawned task cancelled before its first step still begins (what it settles at its
// end must be settled) and meets Cancelled at its first wait; through unlessCancelled
// nothing of it runs, and one not cancelled runs whole.
TEST(Task, UnlessCancelledBeginsNothingOfATaskCancelledBeforeItsFirstStep) {
    VirtualExecutor main;
    std::vector<std::string> trace;
    auto body = [&trace](std::string name) -> Task<void> {
        trace.push_back(name + " began");
        co_await sleep(1s);
        trace.push_back(name + " woke");
    };
    Job plain = spawn(main, body("plain"));
    Job kept = spawn(main, unlessCancelled(body("kept")));
    Job runs = spawn(main, unlessCancelled(body("runs")));
    plain.cancel();
    kept.cancel();
    main.runUntilIdle();
    main.advance(1s);
    EXPECT_EQ(trace, (std::vector<std::string>{"plain began", "runs began", "runs woke"}));
    for (const Job& job : {plain, kept, runs}) {
        EXPECT_TRUE(job.done());
        EXPECT_EQ(job.failure(), std::nullopt);
    }
    EXPECT_EQ(main.timers(), 0u);
}

TEST(Task, ErrorsReachTheAwaiterAndEndAJobInTheLog) {
    VirtualExecutor main;
    std::vector<std::string> lines;
    auto previous = setLogSink([&](std::string_view line) { lines.emplace_back(line); });
    auto failing = []() -> Task<int> {
        co_await sleep(1s);
        throw std::runtime_error("zov went away");
    };
    std::string caught;
    auto outer = [&]() -> Task<void> {
        try {
            co_await failing();
        } catch (const std::runtime_error& e) {
            caught = e.what();
        }
        co_await failing();
    };
    Job job = spawn(main, outer());
    main.advance(2s);
    setLogSink(previous);
    EXPECT_EQ(caught, "zov went away");
    EXPECT_TRUE(job.done());
    EXPECT_EQ(job.failure(), "zov went away");
    EXPECT_EQ(lines, (std::vector<std::string>{"korvel: a task ended with an error: zov went away"}));
}

TEST(Task, AsyncCompletesFromAnotherThreadAndResumesOnTheTasksExecutor) {
    VirtualExecutor main;
    WorkerExecutor worker("test-worker");
    std::thread::id resumedOn;
    int got = 0;
    auto body = [&]() -> Task<void> {
        got = co_await Async<int>([&](Completion<int> done, Executor&) -> Async<int>::Abort {
            worker.post([done] { done.resolve(41); done.resolve(7); });  // the first completion wins
            return {};
        });
        resumedOn = std::this_thread::get_id();
        co_await switchTo(worker);
        EXPECT_TRUE(worker.isCurrent());
        co_await switchTo(main);
        ++got;
    };
    Job job = spawn(main, body());
    ASSERT_TRUE(main.runUntil([&] { return job.done(); }));
    EXPECT_EQ(got, 42);
    EXPECT_EQ(resumedOn, std::this_thread::get_id());
}

// What a test waits for is often set by another thread with nothing posted to the
// executor: the wait ends on it all the same, long before its hour is up (a wait that
// woke only on posts would sit the hour out, past the test's time-out).
TEST(Task, RunUntilEndsOnAConditionSetWithoutAPost) {
    VirtualExecutor main;
    std::atomic<bool> set{false};
    std::atomic<int> asked{0};
    std::thread other([&] {
        while (asked.load() == 0) std::this_thread::yield();  // once the wait found it unset
        set = true;
    });
    EXPECT_TRUE(main.runUntil(
        [&] {
            ++asked;
            return set.load();
        },
        std::chrono::hours(1)));
    other.join();
    EXPECT_FALSE(main.runUntil([] { return false; }, 1ms)) << "a condition never met ends the wait at its deadline";
}

TEST(Task, CancellingAnAsyncWaitCallsItsAbort) {
    VirtualExecutor main;
    bool aborted = false;
    std::optional<Completion<int>> pending;
    bool cancelled = false;
    auto body = [&]() -> Task<void> {
        try {
            co_await Async<int>([&](Completion<int> done, Executor&) -> Async<int>::Abort {
                pending.emplace(done);
                return [&] { aborted = true; };
            });
        } catch (const Cancelled&) {
            cancelled = true;
        }
    };
    Job job = spawn(main, body());
    main.runUntilIdle();
    job.cancel();
    EXPECT_TRUE(aborted);
    EXPECT_FALSE(pending->resolve(1));  // too late: the wait already ended
    main.runUntilIdle();
    EXPECT_TRUE(cancelled);
    EXPECT_TRUE(job.done());
}

// A reply that comes in on another thread after the executor of the task that waited for
// it has gone (a test's own, at its end) resumes nothing and touches nothing of that
// executor: the freed executor is never posted to.
TEST(Task, ACompletionThatComesAfterItsExecutorIsGoneIsDropped) {
    std::optional<Completion<int>> pending;
    bool resumed = false;
    {
        auto main = std::make_unique<VirtualExecutor>();
#if defined(__SANITIZE_ADDRESS__)
        __lsan::ScopedDisabler frames;  // the task is left waiting for good, its frames with it
#endif
        auto body = [&]() -> Task<void> {
            co_await Async<int>([&](Completion<int> done, Executor&) -> Async<int>::Abort {
                pending.emplace(done);
                return nullptr;
            });
            resumed = true;
        };
        spawn(*main, body());
        main->runUntilIdle();
        ASSERT_TRUE(pending);
    }
    WorkerExecutor network("test-network");
    std::atomic<bool> answered{false};
    std::atomic<bool> won{false};
    network.post([&] {
        won = pending->resolve(7);
        answered = true;
    });
    while (!answered) std::this_thread::yield();
    EXPECT_TRUE(won);
    EXPECT_FALSE(resumed);
}

TEST(Task, AWaitThatEndedJustBeforeItsTaskWasCancelledResumesCancelled) {
    // The value came and the task's resumption is on its way when its owner goes (and
    // cancels it): the task must not go on with what it owned.
    VirtualExecutor main;
    std::optional<Completion<int>> pending;
    std::optional<int> got;
    bool cancelled = false;
    auto body = [&]() -> Task<void> {
        try {
            got = co_await Async<int>([&](Completion<int> done, Executor&) -> Async<int>::Abort {
                pending.emplace(done);
                return nullptr;
            });
        } catch (const Cancelled&) {
            cancelled = true;
        }
    };
    Job job = spawn(main, body());
    main.runUntilIdle();
    EXPECT_TRUE(pending->resolve(7));  // the resumption is posted, not run
    job.cancel();
    main.runUntilIdle();
    EXPECT_FALSE(got);
    EXPECT_TRUE(cancelled);
    EXPECT_TRUE(job.done());
}

TEST(CancelToken, ChildrenFollowTheirParentOnly) {
    CancelToken parent;
    CancelToken child = parent.child();
    CancelToken grandchild = child.child();
    int calls = 0;
    auto registration = grandchild.onCancel([&] { ++calls; });
    child.cancel();
    EXPECT_FALSE(parent.cancelled());
    EXPECT_TRUE(grandchild.cancelled());
    parent.cancel();
    EXPECT_EQ(calls, 1);
    auto late = parent.onCancel([&] { ++calls; });  // already cancelled: runs at once
    EXPECT_EQ(calls, 2);
    EXPECT_THROW(parent.check(), Cancelled);
}
