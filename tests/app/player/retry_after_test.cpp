// A service's Retry-After, read and clamped in one place.
#include <gtest/gtest.h>

#include "app/player/retry_after.h"

using korvel::app::retryAfter;
using namespace std::chrono_literals;

TEST(RetryAfter, SecondsAreClampedAndAnythingElseWaitsTheUnsaidDelay) {
    struct Row {
        std::optional<std::string_view> header;
        std::chrono::seconds wait;
    };
    const Row rows[] = {
        {"7", 7s},       {" 12 ", 12s},     {"0", 1s},  {"30", 30s},
        {"31", 30s},     {"86400", 30s},    {"99999999999999999999999", 30s},
        {"-5", 5s},      {"1.5", 5s},       {"", 5s},   {"Wed, 21 Oct 2015 07:28:00 GMT", 5s},
        {std::nullopt, 5s},
    };
    for (const auto& row : rows) EXPECT_EQ(retryAfter(row.header), row.wait) << row.header.value_or("(none)");
}
