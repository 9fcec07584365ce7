// The boot-time clock's timers fire through the Qt event loop, and a cancelled one never
// fires.
#include <algorithm>
#include <ctime>

#include <QCoreApplication>
#include <gtest/gtest.h>

#include "app/runtime/continuous_clock.h"
#include "tests/zov/korveld/daemon_process.h"

using namespace korvel::app;

TEST(BootTimeClock, ReadsTheSuspendCountingClockAndFiresItsTimersUnlessCancelled) {
    BootTimeClock clock;
    timespec boot{};
    ::clock_gettime(CLOCK_BOOTTIME, &boot);
    // Read before now(), so it is a lower bound; 12 s and 500000000 ns make 12.5.
    const double before = static_cast<double>(boot.tv_sec) + static_cast<double>(boot.tv_nsec) / 1e9;
    EXPECT_GE(clock.now(), before);

    std::vector<int> fired;
    clock.after(0.05, [&] { fired.push_back(2); });
    auto cancel = clock.after(0.01, [&] { fired.push_back(99); });
    clock.after(0.0, [&] { fired.push_back(1); });
    // Cancelled before the event loop runs, so the timer has had no chance to fire.
    cancel();
    ASSERT_TRUE(korvel::testing::eventually([&] {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // The cancelled timer was due before the 0.05 s one, so if it still fired, 99 would
        // normally be in the list by now.
        return fired.size() >= 2;
    }));
    // Sorting leaves the firing order unchecked.
    std::sort(fired.begin(), fired.end());
    EXPECT_EQ(fired, (std::vector<int>{1, 2}));
}
