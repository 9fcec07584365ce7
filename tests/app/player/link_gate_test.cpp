// The gate of a catalogue's searches: a bound on searches at once with waiters served
// oldest first, a failing search that frees its slot, and the bucket that lets a burst
// start back to back and holds the next one until the virtual clock has moved on.
#include <gtest/gtest.h>

#include <deque>

#include "app/player/links/link_gate.h"
#include "app/runtime/virtual_executor.h"

namespace korvel::app {
namespace {
namespace link_gate_test {

// Searches that run until the test ends them.
struct HeldSearches {
    std::vector<int> started;
    std::map<int, Completion<int>> open;
    std::vector<int> ended;

    Task<void> search(LinkGate& gate, int n) {
        auto work = gate.run<int>([this, n] { return body(n); });
        try {
            ended.push_back(co_await std::move(work));
        } catch (const std::runtime_error&) {
            ended.push_back(-n);
        }
    }
    Task<int> body(int n) {
        started.push_back(n);
        co_return co_await Async<int>([this, n](Completion<int> done, Executor&) -> Async<int>::Abort {
            open.emplace(n, done);
            return {};
        });
    }
    void finish(int n) { open.at(n).resolve(n); }
    void fail(int n) { open.at(n).fail(std::make_exception_ptr(std::runtime_error("search failed"))); }
};

TEST(LinkGates, HoldSearchesPastTheLimitAndServeWaitersOldestFirst) {
    VirtualExecutor main;
    LinkGate gate(2, 1, Executor::Duration::zero());
    HeldSearches searches;
    for (int n = 1; n <= 10; ++n) spawn(main, searches.search(gate, n));
    main.runUntilIdle();
    EXPECT_EQ(searches.started, (std::vector<int>{1, 2}));
    EXPECT_EQ(gate.running(), 2);
    EXPECT_EQ(gate.waiting(), 8u);

    searches.fail(2);  // a failure frees its slot like a success
    main.runUntilIdle();
    EXPECT_EQ(searches.started, (std::vector<int>{1, 2, 3}));
    for (int n : {1, 3, 4, 5, 6, 7, 8, 9}) {
        searches.finish(n);
        main.runUntilIdle();
    }
    EXPECT_EQ(searches.started, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    EXPECT_EQ(gate.running(), 1);
    searches.finish(10);
    main.runUntilIdle();
    EXPECT_EQ(gate.running(), 0);
    EXPECT_EQ(gate.waiting(), 0u);
    EXPECT_EQ(searches.ended, (std::vector<int>{-2, 1, 3, 4, 5, 6, 7, 8, 9, 10}));
    // Unpaced: the bucket is never touched.
    EXPECT_EQ(gate.credit(), 1.0);
}

TEST(LinkGates, LetABurstThroughAndHoldTheNextUntilCreditComesBack) {
    VirtualExecutor main;
    const auto interval = std::chrono::milliseconds(450);
    LinkGate gate(20, 8, interval);
    HeldSearches searches;
    for (int n = 1; n <= 10; ++n) spawn(main, searches.search(gate, n));
    main.runUntilIdle();
    EXPECT_EQ(searches.started.size(), 8u);
    main.advance(interval);
    EXPECT_EQ(searches.started.size(), 9u);
    main.advance(interval);
    EXPECT_EQ(searches.started.size(), 10u);
    for (int n = 1; n <= 10; ++n) searches.finish(n);
    main.runUntilIdle();
    // A long rest fills the bucket to its size and no further.
    main.advance(std::chrono::hours(1));
    for (int n = 11; n <= 19; ++n) spawn(main, searches.search(gate, n));
    main.runUntilIdle();
    EXPECT_EQ(searches.started.size(), 18u);
}

}  // namespace link_gate_test
}  // namespace
}  // namespace korvel::app
