/*
 * Checks the log's time stamp and its per-key rate limit at instants handed in, so neither test
 * waits or reads a clock. The stamp test sets the process's time zone to UTC and puts it back
 * before it ends.
 */
#include "zov/log.h"

#include <stdlib.h>
#include <time.h>

#include <gtest/gtest.h>

namespace zov::log {
namespace {

TEST(LogStamp, FormatsLocalTimeWithMilliseconds) {
    const char* saved = getenv("TZ");
    // Copied because setenv may overwrite the text getenv points to.
    std::string old = saved ? saved : "";
    setenv("TZ", "UTC", 1);
    tzset();
    // 2026-01-02T09:05:03Z: 20455 days after 1970-01-01, plus 9 h 5 min 3 s.
    const std::time_t seconds = 20455LL * 86400 + 9 * 3600 + 5 * 60 + 3;
    EXPECT_EQ(stamp_at(seconds, 7'999'999), "2026-01-02T09:05:03.007");
    EXPECT_EQ(stamp_at(0, 0), "1970-01-01T00:00:00.000");
    EXPECT_EQ(stamp_at(-5, 123'000'000), "1970-01-01T00:00:00.000");  // before 1970: the epoch
    if (saved) {
        setenv("TZ", old.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
}

TEST(LogDue, LetsOneLinePerKeyThroughEachSecond) {
    using namespace std::chrono_literals;
    const auto start = std::chrono::steady_clock::time_point(1000s);
    EXPECT_TRUE(due_at("test volume source", start));
    EXPECT_FALSE(due_at("test volume source", start + 900ms));
    EXPECT_TRUE(due_at("test other key", start + 900ms));
    // The refusal at 900 ms did not restart the wait, or this line would be held back too.
    EXPECT_TRUE(due_at("test volume source", start + 1000ms));
    EXPECT_FALSE(due_at("test volume source", start + 1999ms));
    EXPECT_TRUE(due_at("test volume source", start + 2000ms));
}

}  // namespace
}  // namespace zov::log
