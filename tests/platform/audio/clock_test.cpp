/*
 * Checks timed waits on channels against a clock that moves only when the test moves it. A
 * receiver thread enlists with the clock, and settle() lets the test go on once that thread has
 * acted on what was sent or on the new time, so no test sleeps or guesses. The last tests cover a
 * channel whose receiver is gone, and the wall clock.
 */
#include "platform/audio/channel.h"
#include "platform/audio/clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

namespace korvel::audio {
namespace {
namespace clock_test {

using namespace std::chrono_literals;
using Ch = Channel<int>;

// A thread that receives once with a timeout on the manual clock and reports how
// the receive ended.
struct Receiver {
    ManualClock& clock;
    Ch::Receiver rx;
    std::atomic<int> outcome{-1};  // -1 still waiting, else Ch::Outcome
    std::atomic<int> value{0};
    std::thread thread;

    Receiver(ManualClock& c, Ch::Receiver r, Nanos timeout) : clock(c), rx(std::move(r)) {
        auto deadline = clock.now() + timeout;
        // The capture is evaluated on the creating thread, so the clock knows of the new thread
        // before it runs; the thread then reports its own arrival.
        thread = std::thread([this, deadline, enlisted = clock.enlist()]() mutable {
            enlisted.arrive();
            auto [how, message] = rx.receive_until(deadline);
            if (message) value = *message;
            // Stored after the value, so whoever sees the message outcome also sees the value that
            // came with it.
            outcome = static_cast<int>(how);
        });
    }
    // Joins without ending the wait, so a test must bring a message, a timeout or a disconnection
    // before the receiver goes out of scope.
    ~Receiver() { thread.join(); }
};

TEST(ManualClock, TimedWaitEndsExactlyWhenTheClockReachesItsDeadline) {
    ManualClock clock;
    auto [tx, rx] = Ch::make(clock);
    auto start = clock.now();
    {
        Receiver r(clock, std::move(rx), 100ms);
        clock.settle();
        EXPECT_EQ(r.outcome, -1);
        EXPECT_EQ(clock.next_deadline(), start + 100ms);
        // One millisecond short of the deadline must wake nobody; together with the step to 100 ms
        // this pins the exact edge.
        clock.set(start + 99ms);
        clock.settle();
        EXPECT_EQ(r.outcome, -1) << "woke before its deadline";
        clock.set(start + 100ms);
        clock.settle();
        EXPECT_EQ(r.outcome, static_cast<int>(Ch::Outcome::timeout));
    }
    EXPECT_EQ(clock.now(), start + 100ms);
}

TEST(ManualClock, MessageAndDisconnectionEndAWaitWithoutTimeMoving) {
    ManualClock clock;
    {
        auto [tx, rx] = Ch::make(clock);
        Receiver r(clock, std::move(rx), 1h);
        clock.settle();
        tx.send(7);
        clock.settle();
        EXPECT_EQ(r.outcome, static_cast<int>(Ch::Outcome::message));
        EXPECT_EQ(r.value, 7);
    }
    {
        auto [tx, rx] = Ch::make(clock);
        Receiver r(clock, std::move(rx), 1h);
        clock.settle();
        auto copy = tx;
        tx.reset();
        clock.settle();
        EXPECT_EQ(r.outcome, -1) << "a copy of the sender still holds the channel open";
        copy.reset();
        clock.settle();
        EXPECT_EQ(r.outcome, static_cast<int>(Ch::Outcome::disconnected));
    }
}

TEST(ManualClock, AHoldDeliversEverythingSentMeanwhileInOneWake) {
    ManualClock clock;
    auto [tx, rx] = Ch::make(clock);
    std::atomic<int> seen{-1};  // messages the receiver found on its one wake
    std::thread thread([&, enlisted = clock.enlist()]() mutable {
        enlisted.arrive();
        auto [how, message] = rx.receive_until(clock.now() + 1h);
        // The timed receive takes the first message and the loop drains the other two, giving 3.
        // Waking at the first send could give a smaller count.
        int count = message ? 1 : 0;
        while (rx.try_receive().second) ++count;
        seen = count;
    });
    clock.settle();
    clock.hold();
    // While the clock is held, the woken receiver may not run, so settling is refused with an
    // exception.
    EXPECT_THROW(clock.settle(), std::logic_error);
    for (int i = 0; i < 3; ++i) tx.send(i);
    clock.release();
    clock.settle();
    thread.join();
    EXPECT_EQ(seen, 3);
}

TEST(Channel, SendToAGoneReceiverIsDroppedAndSaysSo) {
    RealClock clock;
    auto [tx, rx] = Ch::make(clock);
    EXPECT_TRUE(tx.send(1));
    { auto gone = std::move(rx); }
    EXPECT_FALSE(tx.send(2));
}

TEST(ManualClock, WallClockJumpsAloneAndTimeNeverRunsBackwards) {
    ManualClock clock;
    auto now = clock.now();
    auto wall = clock.wall_ns();
    clock.jump_wall(3s);
    EXPECT_EQ(clock.now(), now);
    EXPECT_EQ(clock.wall_ns(), wall + 3'000'000'000);
    // A time before the present is ignored, so now() keeps its value.
    clock.set(now - 1s);
    EXPECT_EQ(clock.now(), now);
}

}  // namespace clock_test
}  // namespace
}  // namespace korvel::audio
