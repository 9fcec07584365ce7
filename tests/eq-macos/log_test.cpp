#include "eq-macos/support/log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace korvel::engine {
namespace {
namespace log_test {

using namespace std::chrono_literals;

TEST(Log, StampsLocalTimeToTheMillisecond) {
    const char* old = std::getenv("TZ");
    std::string saved = old ? old : "";
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    // 2026-01-02T09:05:03Z is 1767344703 s after the epoch.
    EXPECT_EQ(log::stamp_at(1767344703, 7'000'000), "2026-01-02T09:05:03.007");
    EXPECT_EQ(log::stamp_at(-5, 0), "1970-01-01T00:00:00.000");
    if (old) ::setenv("TZ", saved.c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
}

TEST(Log, AKeyPassesAtMostOnceASecond) {
    // The keys' last passes are kept for the process: each run of the case has keys of
    // its own, so that a repeat does not meet the passes of the run before.
    static int run = 0;
    const std::string key = "test key " + std::to_string(++run), other = "other key " + std::to_string(run);
    auto t = std::chrono::steady_clock::time_point{} + 1000h;
    EXPECT_TRUE(log::due(key, t));
    EXPECT_FALSE(log::due(key, t + 900ms));
    EXPECT_TRUE(log::due(other, t + 900ms));
    EXPECT_TRUE(log::due(key, t + 1000ms));
    EXPECT_FALSE(log::due(key, t + 1999ms));
}

}  // namespace log_test
}  // namespace
}  // namespace korvel::engine
