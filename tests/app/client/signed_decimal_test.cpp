#include "app/client/signed_decimal.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "app/client/event_stream.h"
#include "app/client/zov_client.h"

using namespace korvel::app;

namespace {

// The id an event gets from its "id: " line.
std::optional<std::int64_t> eventId(const std::string& text) {
    EventParser parser;
    parser.line("id: " + text);
    auto event = parser.line("data: {}");
    return event ? event->id : std::optional<std::int64_t>(-1234);
}

}  // namespace

// A revision reaches the application in two places, the header and the event id; a value
// that one of them took and the other refused would make the store judge the same
// revision fresh on one road and stale on the other.
TEST(SignedDecimal, TheRevisionHeaderAndTheEventIdReadEveryTextAlike) {
    constexpr auto largest = std::numeric_limits<std::int64_t>::max();
    constexpr auto smallest = std::numeric_limits<std::int64_t>::min();
    struct Case {
        std::string text;
        std::optional<std::int64_t> value;
    } cases[] = {
        {"5", 5},
        {"+5", 5},
        {"-5", -5},
        {"007", 7},
        {"-0", 0},
        {"9223372036854775807", largest},
        {"-9223372036854775808", smallest},
        {"+-5", std::nullopt},
        {"-+5", std::nullopt},
        {"--5", std::nullopt},
        {"++5", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"", std::nullopt},
        {" 5", std::nullopt},
        {"5 ", std::nullopt},
        {"5a", std::nullopt},
        {"0x10", std::nullopt},
        {"1e3", std::nullopt},
        {"9223372036854775808", std::nullopt},
        {"-9223372036854775809", std::nullopt},
        {"99999999999999999999999", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(signedDecimal(c.text), c.value) << '"' << c.text << '"';
        EXPECT_EQ(parseRevision(c.text), c.value) << "Korvel-Revision: \"" << c.text << '"';
        EXPECT_EQ(eventId(c.text), c.value) << "id: \"" << c.text << '"';
    }
}
