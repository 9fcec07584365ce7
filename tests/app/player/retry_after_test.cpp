// A service's Retry-After, read and clamped in one place.
#include <gtest/gtest.h>

#include "app/player/retry_after.h"

using korvel::app::waitInPlace;
using namespace std::chrono_literals;

// Readable numbers are clamped to 1000–10000 ms: "0.5" and "-3" rise to 1000, "120" drops to
// 10000, and "9.9999" gives 9999, cut off, not rounded up. An unreadable or absent header gives
// 2000, not a bound.
TEST(RetryAfter, AWaitInPlaceTakesFractionsWithinOneToTenSeconds) {
    struct Row {
        std::optional<std::string_view> header;
        std::chrono::milliseconds wait;
    };
    const Row rows[] = {
        {"0.5", 1000ms},  {"1", 1000ms},     {"3.25", 3250ms}, {" 7 ", 7000ms},       {"9.9999", 9999ms},
        {"120", 10'000ms}, {"-3", 1000ms},   {"nan", 2000ms},  {"", 2000ms},          {"1e400", 2000ms},
        {"2s", 2000ms},   {"Wed, 21 Oct 2015 07:28:00 GMT", 2000ms}, {std::nullopt, 2000ms},
    };
    for (const auto& row : rows) EXPECT_EQ(waitInPlace(row.header), row.wait) << row.header.value_or("(none)");
}
