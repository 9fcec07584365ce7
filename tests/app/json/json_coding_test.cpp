/*
 * Exercises the JSON coder on a sample record that mixes a renamed key, an enum, nested records, a
 * string map and optionals. The key tables and the enum's names below are all the coder is told
 * about these types, and the tests drive them through `encode` and `decode`. The first tests cover
 * what passes: a round trip, then text with extra and null members. The later ones cover refusals,
 * where a `CodingError` carries the path to the offending value.
 */
#include "app/json/coding.h"

#include <array>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace json = korvel::app::json;

namespace {

enum class SampleMode { fixed, follow };

struct SampleBand {
    double frequency = 0;
    std::optional<double> q;
};

struct SampleSettings {
    bool autoPreamp = false;
    std::int32_t pauseS = 0;
    SampleMode mode = SampleMode::fixed;
    std::vector<SampleBand> bands;
    std::map<std::string, bool> enabled;  // keyed by plugin id or setting name
    std::optional<std::string> note;
};

}  // namespace

// The names must be specialised before the key table that uses the enum. They match by exact case:
// "Fixed" is refused below, while "fixed" reads.
template <>
struct json::EnumNames<SampleMode> {
    static constexpr std::array names = {std::pair{SampleMode::fixed, "fixed"}, std::pair{SampleMode::follow, "follow"}};
};
namespace korvel::app::json {
KORVEL_APP_KEYS(SampleBand, key("frequency", &T::frequency), key("q", &T::q));
// Members are written in the order listed here, which the expected text in the first test depends
// on.
KORVEL_APP_KEYS(SampleSettings,
    key("auto_preamp", &T::autoPreamp), key("pause_s", &T::pauseS), key("mode", &T::mode), key("bands", &T::bands),
    key("enabled", &T::enabled), key("note", &T::note));
}  // namespace korvel::app::json

TEST(JsonCoding, RecordsUseTheirKeyTableAndMapKeysPassUnchanged) {
    SampleSettings s;
    s.autoPreamp = true;
    s.pauseS = 3;
    s.mode = SampleMode::follow;
    s.bands.push_back({1000.0, 0.7});
    // An empty optional leaves its key out altogether, so this band is written as
    // {"frequency":50.0} with no "q":null.
    s.bands.push_back({50.0, std::nullopt});
    // The map sorts its keys, so "camelCaseKey" is written before "personal-autoeq". Its spelling
    // also shows that map keys are data and are not turned into snake case.
    s.enabled = {{"advanced.level_match", true}, {"personal-autoeq", false}, {"camelCaseKey", true}};
    std::string text = json::encode(s);
    EXPECT_EQ(text,
              R"({"auto_preamp":true,"pause_s":3,"mode":"follow","bands":[{"frequency":1000.0,"q":0.7},)"
              R"({"frequency":50.0}],"enabled":{"advanced.level_match":true,"camelCaseKey":true,)"
              R"("personal-autoeq":false}})");

    SampleSettings back = json::decode<SampleSettings>(text);
    EXPECT_EQ(back.enabled, s.enabled);
    EXPECT_EQ(back.pauseS, 3);
    ASSERT_EQ(back.bands.size(), 2u);
    EXPECT_EQ(back.bands[0].q, 0.7);
    EXPECT_EQ(back.bands[1].q, std::nullopt);
    EXPECT_EQ(back.note, std::nullopt);
}

TEST(JsonCoding, ReadingIgnoresUnknownKeysAndTakesNullAsNone) {
    auto s = json::decode<SampleSettings>(
        R"({"auto_preamp":false,"pause_s":0,"mode":"fixed","bands":[{"frequency":1,"q":null}],"enabled":{},)"
        R"("note":null,"later_field":[1,2]})");
    EXPECT_EQ(s.bands[0].frequency, 1.0);  // an integer JSON number reads as a float
    EXPECT_EQ(s.bands[0].q, std::nullopt);
    EXPECT_EQ(s.note, std::nullopt);
}

TEST(JsonCoding, RefusalsNameTheProblemAndThePlace) {
    // Supplies three members and ends in a comma, so each case adds just `pause_s` and `bands` and
    // has a single thing wrong with it.
    const std::string ok_head = R"({"auto_preamp":false,"mode":"fixed","enabled":{},)";
    // The range cases sit around a 32-bit integer: 3e9 is integral but above 2147483647, and
    // -2147483649 is one below the minimum.
    struct Case {
        std::string text;
        std::string message;
    } cases[] = {
        {R"({"pause_s":1})", "missing key `auto_preamp` at the top"},
        {ok_head + R"("pause_s":1,"bands":[{"q":1}]})", "missing key `frequency` at bands[0]"},
        {ok_head + R"("pause_s":1.5,"bands":[]})", "expected an integer, found floating point at pause_s"},
        {ok_head + R"("pause_s":3e9,"bands":[]})", "integer out of range at pause_s"},
        {ok_head + R"("pause_s":-2147483649,"bands":[]})", "integer out of range at pause_s"},
        {ok_head + R"("pause_s":"1","bands":[]})", "expected an integer, found string at pause_s"},
        {ok_head + R"("pause_s":true,"bands":[]})", "expected an integer, found boolean at pause_s"},
        {R"({"auto_preamp":1,"pause_s":1,"mode":"fixed","enabled":{},"bands":[]})",
         "expected a Boolean, found integer at auto_preamp"},
        {R"({"auto_preamp":true,"pause_s":1,"mode":"Fixed","enabled":{},"bands":[]})",
         "unknown value \"Fixed\" at mode"},
        {ok_head + R"("pause_s":1,"bands":{}})", "expected an array, found object at bands"},
        {R"({"auto_preamp":true,"pause_s":1,"mode":"fixed","enabled":{"tone":null},"bands":[]})",
         "expected a Boolean, found null at enabled.tone"},
        {"[1,", "the reply is not JSON: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            json::decode<SampleSettings>(c.text);
            ADD_FAILURE() << "read";
        } catch (const json::CodingError& e) {
            // Only the start is compared, because the last case's message goes on with the
            // parser's own words after the colon.
            EXPECT_EQ(std::string(e.what()).substr(0, c.message.size()), c.message);
        }
    }
}

TEST(JsonCoding, IntegersComeOnlyFromIntegralNumbers) {
    EXPECT_EQ(json::decode<std::int64_t>("3.0"), 3);
    EXPECT_EQ(json::decode<std::int64_t>("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(json::decode<std::uint64_t>("18446744073709551615"), std::numeric_limits<std::uint64_t>::max());
    // This is 2^63, one more than the signed maximum. 9.3e18 below is also past it, but written as
    // a float.
    EXPECT_THROW(json::decode<std::int64_t>("9223372036854775808"), json::CodingError);
    EXPECT_THROW(json::decode<std::int64_t>("9.3e18"), json::CodingError);
    EXPECT_THROW(json::decode<std::uint32_t>("-1"), json::CodingError);
    // Tiny but not zero, so it must be refused and not rounded to 0.
    EXPECT_THROW(json::decode<std::int64_t>("1e-300"), json::CodingError);
    EXPECT_THROW(json::decode<std::int8_t>("128"), json::CodingError);
}

TEST(JsonCoding, NonFiniteNumbersAreNeverWritten) {
    // A null reaches the daemon as "clear this setting": NaN must fail, not become null.
    SampleSettings s;
    s.bands.push_back({100.0, std::nullopt});
    // The bad value is in the second band, so the path has to count elements and say bands[1].
    s.bands.push_back({200.0, std::numeric_limits<double>::quiet_NaN()});
    try {
        json::encode(s);
        ADD_FAILURE() << "written";
    } catch (const json::CodingError& e) {
        EXPECT_STREQ(e.what(), "NaN cannot be sent at bands[1].q");
    }
    EXPECT_THROW(json::encode(std::map<std::string, double>{{"gain", INFINITY}}), json::CodingError);
    EXPECT_THROW(json::encode(std::vector<float>{-INFINITY}), json::CodingError);
}
