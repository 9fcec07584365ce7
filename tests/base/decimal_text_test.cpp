/*
 * Reads one table of texts as three integer types and compares each reading with its own column,
 * where none means the text is refused. The rows sit on both sides of each type's limits, followed
 * by malformed texts that all three types refuse.
 */
#include "base/decimal_text.h"

#include <cstdint>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace {

using korvel::decimal_number;

// The 64-bit signed reading is checked with the application's revisions; here the
// narrower types the daemon reads: each keeps its own range, and only a signed one
// takes a minus.
TEST(DecimalNumber, EachTypeTakesItsOwnRangeAndOnlySignedOnesAMinus) {
    // For example, 2147483648 is one past the signed 32-bit maximum: none in the first column, a
    // value in the other two. "-0" is zero for the signed type, yet the unsigned ones refuse it
    // for its sign alone.
    struct Case {
        std::string text;
        std::optional<std::int64_t> as_i32;
        std::optional<std::uint64_t> as_u32;
        std::optional<std::uint64_t> as_u64;
    } cases[] = {
        {"0", 0, 0u, 0u},
        {"+7", 7, 7u, 7u},
        {"-7", -7, std::nullopt, std::nullopt},
        {"-0", 0, std::nullopt, std::nullopt},
        {"2147483647", 2147483647, 2147483647u, 2147483647u},
        {"2147483648", std::nullopt, 2147483648u, 2147483648u},
        {"-2147483648", -2147483648LL, std::nullopt, std::nullopt},
        {"-2147483649", std::nullopt, std::nullopt, std::nullopt},
        {"4294967295", std::nullopt, 4294967295u, 4294967295u},
        {"4294967296", std::nullopt, std::nullopt, 4294967296u},
        {"18446744073709551615", std::nullopt, std::nullopt, 18446744073709551615u},
        {"18446744073709551616", std::nullopt, std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt, std::nullopt},
        {"+", std::nullopt, std::nullopt, std::nullopt},
        {" 1", std::nullopt, std::nullopt, std::nullopt},
        {"1 ", std::nullopt, std::nullopt, std::nullopt},
        {"+-1", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto i32 = decimal_number<std::int32_t>(c.text);
        const auto u32 = decimal_number<std::uint32_t>(c.text);
        const auto u64 = decimal_number<std::uint64_t>(c.text);
        // The narrow reading is widened to the column's type only when there is one, so a refusal
        // stays none and can't pass for 0.
        EXPECT_EQ(i32 ? std::optional<std::int64_t>(*i32) : std::nullopt, c.as_i32) << '"' << c.text << '"';
        EXPECT_EQ(u32 ? std::optional<std::uint64_t>(*u32) : std::nullopt, c.as_u32) << '"' << c.text << '"';
        EXPECT_EQ(u64, c.as_u64) << '"' << c.text << '"';
    }
}

}  // namespace
