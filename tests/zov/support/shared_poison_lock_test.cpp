#include "zov/support/shared_poison_lock.h"

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

namespace zov {
namespace {
namespace shared_poison_lock_test {

using namespace std::chrono_literals;

// A generous bound for a wait that must end; only a deadlock reaches it.
constexpr auto kHang = 30s;

TEST(SharedPoisonLock, ReadersComeInWhileTheWriterSavesAndTheNextWriterWaitsForTheSwap) {
    SharedPoisonLock<int> value(1);
    auto writer = value.lock();
    std::atomic<bool> second_writer_in{false};
    std::future<int> second;
    {
        auto readers = writer.let_readers_in();
        // A reader sees the committed value while the writer works beside it.
        auto read = std::async(std::launch::async, [&] { return *value.read(); });
        ASSERT_EQ(read.wait_for(kHang), std::future_status::ready);
        EXPECT_EQ(read.get(), 1);
        // Another writer waits: it must build on what this one swaps in.
        second = std::async(std::launch::async, [&] {
            auto guard = value.lock();
            second_writer_in = true;
            return *guard *= 10;
        });
        EXPECT_FALSE(second_writer_in.load());
    }
    EXPECT_FALSE(second_writer_in.load());
    *writer = 2;
    writer.release();
    ASSERT_EQ(second.wait_for(kHang), std::future_status::ready);
    EXPECT_EQ(second.get(), 20);
    EXPECT_EQ(*value.read(), 20);
}

TEST(SharedPoisonLock, AWriterLeavingByAnExceptionPoisonsItAndAReaderDoesNot) {
    SharedPoisonLock<int> value(1);
    try {
        auto reader = value.read();
        throw std::runtime_error("a reader panics");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(value.poisoned());
    try {
        auto guard = value.lock();
        auto readers = guard.let_readers_in();
        throw std::runtime_error("the save panics");
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE(value.poisoned());
    EXPECT_THROW(value.lock(), Poisoned);
    EXPECT_THROW(value.read(), Poisoned);
    EXPECT_EQ(*value.lock_even_poisoned(), 1);
}

}  // namespace shared_poison_lock_test
}  // namespace
}  // namespace zov
