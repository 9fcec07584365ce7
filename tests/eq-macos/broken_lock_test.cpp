#include "eq-macos/support/broken_lock.h"

#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <thread>

#include "eq-macos/supervisor/supervised.h"

namespace korvel::engine {
namespace {
namespace broken_lock_test {

TEST(BrokenLock, AHolderDyingByAnExceptionBreaksTheLockForEveryLaterTaker) {
    Guarded<int> guarded;
    {
        std::lock_guard lock(guarded.mutex);  // an ordinary holder leaves it whole
        guarded.value = 1;
    }
    EXPECT_FALSE(guarded.mutex.broken());

    std::thread dying([&] {
        try {
            std::lock_guard lock(guarded.mutex);
            guarded.value = 2;
            throw std::runtime_error("fatal");
        } catch (const std::runtime_error&) {
        }
    });
    dying.join();
    EXPECT_TRUE(guarded.mutex.broken());

    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_THROW({ std::lock_guard lock(guarded.mutex); }, BrokenLock);
        EXPECT_THROW({ std::unique_lock lock(guarded.mutex, std::try_to_lock); }, BrokenLock);
    }
}

TEST(BrokenLock, TakingItWhileAnotherExceptionIsInFlightDoesNotBreakIt) {
    // A lock taken and released whole inside a handler is not left by an exception.
    Guarded<int> guarded;
    try {
        throw std::runtime_error("outer");
    } catch (const std::runtime_error&) {
        std::lock_guard lock(guarded.mutex);
        guarded.value = 3;
    }
    EXPECT_FALSE(guarded.mutex.broken());
    struct Unwinding {
        Guarded<int>& g;
        ~Unwinding() {
            std::lock_guard lock(g.mutex);  // taken and freed during unwinding, not left by it
            g.value = 4;
        }
    };
    try {
        Unwinding u{guarded};
        throw std::runtime_error("unwind");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(guarded.mutex.broken());
    EXPECT_NO_THROW({ std::lock_guard lock(guarded.mutex); });
}

}  // namespace broken_lock_test
}  // namespace
}  // namespace korvel::engine
