// Threads kept for the next job: jobs one after another share a thread, and a job that
// waits for the next one gets a thread of its own.

#include "zov/support/kept_threads.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <thread>

namespace zov {
namespace {
namespace kept_threads_test {

using namespace std::chrono_literals;

TEST(KeptThreads, JobsOneAfterAnotherShareAThread) {
    // Kept for the whole process, as the daemon keeps its own: a kept thread still waits
    // on the pool when the process exits.
    static KeptThreads& threads = *new KeptThreads("kept-test", 1);
    std::set<std::thread::id> ran_on;
    for (int i = 0; i < 50; ++i) {
        std::promise<std::thread::id> done;
        auto ran = done.get_future();
        threads.run([&done] { done.set_value(std::this_thread::get_id()); });
        ASSERT_EQ(ran.wait_for(30s), std::future_status::ready);
        ran_on.insert(ran.get());
        // The next job comes once the thread waits again, as a drag's next write does.
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (threads.waiting() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    }
    EXPECT_EQ(threads.started(), 1u);
    EXPECT_EQ(ran_on.size(), 1u);
}

TEST(KeptThreads, AJobThatWaitsForTheNextGetsAThreadOfItsOwn) {
    // Kept for the whole process, as the daemon keeps its own: a kept thread still waits
    // on the pool when the process exits. A pool of this run's own, so that a run before
    // left no thread waiting on it.
    KeptThreads& threads = *new KeptThreads("kept-test", 1);
    std::promise<void> second_ran;
    std::promise<bool> first_saw;
    auto seen = first_saw.get_future();
    threads.run([&] { first_saw.set_value(second_ran.get_future().wait_for(30s) == std::future_status::ready); });
    threads.run([&] { second_ran.set_value(); });
    ASSERT_EQ(seen.wait_for(60s), std::future_status::ready);
    EXPECT_TRUE(seen.get());
    EXPECT_EQ(threads.started(), 2u);
}

}  // namespace kept_threads_test
}  // namespace
}  // namespace zov
