/*
 * Checks that saturate turns any floating-point value into the integer type asked for by dropping
 * the fraction, holding to the nearest bound and giving 0 for NaN.
 */
#include "base/saturate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

using korvel::saturate;

TEST(Saturate, ClampsTruncatesAndZeroesNaN) {
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(saturate<std::int32_t>(std::nan("")), 0);
    EXPECT_EQ(saturate<std::int32_t>(1e10), INT32_MAX);
    EXPECT_EQ(saturate<std::int32_t>(-1e10), INT32_MIN);
    EXPECT_EQ(saturate<std::int32_t>(2147483647.9), INT32_MAX);
    EXPECT_EQ(saturate<std::int32_t>(-2147483648.9), INT32_MIN);
    EXPECT_EQ(saturate<std::int32_t>(-2.9), -2);
    EXPECT_EQ(saturate<std::int32_t>(2.9), 2);
    EXPECT_EQ(saturate<std::uint32_t>(-1.0), 0u);
    EXPECT_EQ(saturate<std::uint32_t>(-0.5), 0u);
    EXPECT_EQ(saturate<std::uint8_t>(255.99), 255);
    EXPECT_EQ(saturate<std::uint8_t>(256.0), 255);
    EXPECT_EQ(saturate<std::int64_t>(9.3e18), INT64_MAX);
    // INT64_MAX has no exact double; converted, it rounds up to this value, so 2^63 itself must
    // already count as out of range.
    EXPECT_EQ(saturate<std::int64_t>(9223372036854775808.0), INT64_MAX);  // 2^63
    EXPECT_EQ(saturate<std::int64_t>(-9223372036854775808.0), INT64_MIN);
    EXPECT_EQ(saturate<std::uint64_t>(inf), UINT64_MAX);
    // This is 2^64 - 2048, still in range, so it must pass through unchanged instead of being
    // clamped.
    EXPECT_EQ(saturate<std::uint64_t>(18446744073709549568.0), 18446744073709549568ull);  // largest double below 2^64
    EXPECT_EQ(saturate<std::int64_t>(-inf), INT64_MIN);
    EXPECT_EQ(saturate<std::int16_t>(40000.0f), INT16_MAX);
}
