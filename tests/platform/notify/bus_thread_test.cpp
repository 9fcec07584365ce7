#include "platform/notify/bus_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace korvel::platform::notify {
namespace {

TEST(BusThread, RunsPostedJobsOnItsOwnThreadInOrder) {
    BusThread loop(8);
    ASSERT_EQ(loop.openLoop(), std::nullopt);
    loop.start();
    std::promise<std::thread::id> ran;
    std::vector<int> order;
    for (int i = 0; i < 3; ++i) loop.post([&order, i] { order.push_back(i); });
    loop.post([&ran] { ran.set_value(std::this_thread::get_id()); });
    auto where = ran.get_future();
    ASSERT_EQ(where.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_NE(where.get(), std::this_thread::get_id());
    loop.stop();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
}

// Ending must not be a job of the bounded queue: with the queue full, a stop that waited its
// turn there would be dropped and the owner would wait for the thread for ever.
TEST(BusThread, EndsWhileItsQueueIsFullAndAJobStillRuns) {
    BusThread loop(1);
    ASSERT_EQ(loop.openLoop(), std::nullopt);
    loop.start();
    std::promise<void> entered, release;
    auto released = release.get_future().share();
    loop.post([&entered, released] {
        entered.set_value();
        released.wait();
    });
    entered.get_future().wait();
    std::atomic<int> later{0};
    loop.post([&later] { ++later; });  // fills the queue
    loop.post([&later] { ++later; });  // dropped: past the bound
    std::thread releaser([&release] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        release.set_value();
    });
    auto stopped = std::async(std::launch::async, [&loop] { loop.stop(); });
    EXPECT_EQ(stopped.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the loop's thread never ended";
    releaser.join();
    stopped.wait();
    EXPECT_LE(later.load(), 1);
}

TEST(BusThread, AFailedBusLeavesNothingOpenAndStoppingANeverStartedLoopIsNothing) {
    BusThread loop(1);
    ASSERT_EQ(loop.openLoop(), std::nullopt);
    sd_bus* bus = reinterpret_cast<sd_bus*>(1);
    EXPECT_LT(loop.attach(&bus, std::string("unix:path=/nonexistent/korvel-no-bus"), false), 0);
    EXPECT_EQ(bus, nullptr);
    EXPECT_EQ(loop.bus(), nullptr);
    loop.stop();
}

}  // namespace
}  // namespace korvel::platform::notify
