/*
 * Checks the band type: its numeric codes, the conversion between Q and bandwidth, equality, and
 * reading from and writing to JSON. read() and refusal() run a text through the JSON parser and
 * then band_from_json(), giving either a band or the error text. Written JSON is compared as exact
 * text, so member order and number format are part of what the tests fix. The type member holds
 * the same codes that band_type_from_code() accepts, so renumbering a type would change the
 * meaning of stored bands.
 */
#include "eq-core/band.h"

#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "base/json.h"

namespace korvel::eq {
namespace {
namespace band_test {

Band read(const std::string& text) { return band_from_json(json::parse(text)); }

// Catches json::Error alone; another exception leaves the helper and fails the test.
std::string refusal(const std::string& text) {
    try {
        read(text);
    } catch (const json::Error& e) {
        return e.what();
    }
    return "(accepted)";
}

TEST(BandType, CodesConvertBothWaysAndOthersAreUnknown) {
    for (unsigned c : {0u, 3u, 4u, 5u, 6u, 9u, 10u}) {
        auto type = band_type_from_code(c);
        ASSERT_TRUE(type.has_value()) << c;
        EXPECT_EQ(code(*type), c);
    }
    // The codes have gaps, so a range check isn't enough: 7 and 8 lie between valid ones.
    for (unsigned c : {1u, 2u, 7u, 8u, 11u, 255u}) EXPECT_FALSE(band_type_from_code(c).has_value()) << c;
    EXPECT_EQ(unknown_band_type(7), "unknown band type 7");
}

// Independent reference: the bandwidth of a second-order section of quality Q is the
// octave distance between its -3 dB points relative to the centre, 2*log2 of the root
// of x^2 - x/Q - 1 = 0.
TEST(QToBandwidth, MatchesHalfPowerPointsOfTheResonance) {
    for (double q : {0.5, 1.0, 1.0 / std::sqrt(2.0), 4.0, 20.0}) {
        // The positive root is the upper -3 dB point as a ratio to the centre; the lower one is
        // its reciprocal, which is why the logarithm is doubled. For Q 1 the root is (1 + sqrt
        // 5)/2 = 1.618, and 2*log2 of that is 1.3885.
        double upper = (1.0 / q + std::sqrt(1.0 / (q * q) + 4.0)) / 2.0;  // f_hi/f0
        double expected = 2.0 * std::log2(upper);
        EXPECT_NEAR(q_to_bandwidth(q), expected, 1e-12) << q;
        EXPECT_NEAR(bandwidth_to_q(q_to_bandwidth(q)), q, 1e-12 * q);
    }
    EXPECT_NEAR(q_to_bandwidth(1.0), 1.3885, 5e-5);
    EXPECT_NEAR(q_to_bandwidth(1.0 / std::sqrt(2.0)), 1.9000, 5e-5);
}

TEST(BandJson, ObjectReadsWithDefaultsAndWritesBackFiveMembers) {
    // The missing bypass reads as false, and the unknown name is skipped although its value is
    // nested. Absent q and channels are left out when writing, and a whole frequency gains a .0,
    // so 1000 goes out as 1000.0.
    Band band = read(R"({"type": 0, "frequency": 1000, "gain": -3.5, "bandwidth": 1, "name": {"x": [1]}})");
    EXPECT_EQ(band.type, BandType::Peak);
    EXPECT_FALSE(band.bypass);
    EXPECT_EQ(band.frequency, 1000.0);
    EXPECT_FALSE(band.q.has_value());
    EXPECT_FALSE(band.channels.has_value());
    EXPECT_EQ(json::write(band_to_json(band)),
              R"({"type":0,"bypass":false,"frequency":1000.0,"gain":-3.5,"bandwidth":1.0})");
    EXPECT_EQ(band, read(R"({"type": 0, "frequency": 1000.0, "gain": -3.5, "bandwidth": 1.0})"));
}

TEST(BandJson, FullBandRoundTrips) {
    Band band{BandType::HighShelf, true, 8000.5, 4.25, 0.7, 1.2, std::vector<std::size_t>{1}};
    EXPECT_EQ(json::write(band_to_json(band)),
              R"({"type":10,"bypass":true,"frequency":8000.5,"gain":4.25,"bandwidth":0.7,"q":1.2,"channels":[1]})");
    EXPECT_EQ(band_from_json(json::parse(json::write(band_to_json(band)))), band);
}

TEST(BandJson, NullQAndChannelsAreAbsent) {
    // Null counts as absent for these two; a null bypass or frequency is refused below.
    Band band = read(R"({"type": 4, "frequency": 80, "gain": 0, "bandwidth": 1, "q": null, "channels": null})");
    EXPECT_FALSE(band.q.has_value());
    EXPECT_FALSE(band.channels.has_value());
}

TEST(BandJson, ArrayFormTakesMembersInDeclaredOrder) {
    // Five members are enough and leave q and channels absent; all seven can be given. Lengths 3
    // and 8 are refused below.
    Band band = read("[4, false, 80, 0, 1.5]");
    EXPECT_EQ(band.type, BandType::HighPass);
    EXPECT_EQ(band.frequency, 80.0);
    EXPECT_EQ(band.bandwidth, 1.5);
    EXPECT_FALSE(band.q.has_value());
    Band full = read("[9, true, 100, 3, 1, 0.7, [0]]");
    EXPECT_EQ(full.q, 0.7);
    EXPECT_EQ(full.channels, std::vector<std::size_t>{0});
}

TEST(BandJson, RefusalsNameTheProblem) {
    struct Case {
        const char* text;
        const char* expected;  // a part of the error text
    };
    // With several members missing, the first in declared order is named: without type and
    // frequency, it is type. 256 is already refused as an integer, while 11 gets as far as the
    // type lookup. 3.0 is refused although its value is whole.
    const Case cases[] = {
        {R"({"type": 7, "frequency": 1, "gain": 0, "bandwidth": 1})", "unknown band type 7"},
        {R"({"type": 11, "frequency": 1, "gain": 0, "bandwidth": 1})", "unknown band type 11"},
        {R"({"type": 1, "frequency": 1, "gain": 0, "bandwidth": 1})", "unknown band type 1"},
        {R"({"type": 3.0, "frequency": 1, "gain": 0, "bandwidth": 1})", "`type`"},
        {R"({"type": "3", "frequency": 1, "gain": 0, "bandwidth": 1})", "`type`"},
        {R"({"type": -1, "frequency": 1, "gain": 0, "bandwidth": 1})", "`type`"},
        {R"({"type": 256, "frequency": 1, "gain": 0, "bandwidth": 1})", "integer `256`"},
        {R"({"type": 0, "bypass": null, "frequency": 1, "gain": 0, "bandwidth": 1})", "`bypass`"},
        {R"({"type": 0, "frequency": null, "gain": 0, "bandwidth": 1})", "`frequency`"},
        {R"({"type": 0, "frequency": 1, "gain": 0, "bandwidth": 1, "channels": [0, -1]})", "`channels`"},
        {R"({"type": 0, "frequency": 1, "gain": 0, "bandwidth": 1, "channels": [0.5]})", "`channels`"},
        {R"({"type": 0, "frequency": 1, "gain": 0, "q": 2})", "missing field `bandwidth`"},
        {R"({"frequency": 1, "gain": 0, "bandwidth": 1})", "missing field `type`"},
        {R"({"gain": 0, "bandwidth": 1})", "missing field `type`"},
        {R"({"type": 0, "gain": 0})", "missing field `frequency`"},
        {R"({"type": 0, "gain": 1, "gain": 0, "frequency": 1, "bandwidth": 1})", "duplicate field `gain`"},
        {"[4, false, 80]", "invalid length 3"},
        {"[4, false, 80, 0, 1, null, null, 1]", "invalid length 8"},
        {"\"peak\"", "invalid type: string"},
    };
    for (const Case& c : cases) EXPECT_NE(refusal(c.text).find(c.expected), std::string::npos) << c.text << " -> " << refusal(c.text);
}

TEST(BandEquality, ChannelsAbsentDiffersFromAllChannels) {
    Band a{BandType::Peak, false, 100, 1, 1, std::nullopt, std::nullopt};
    Band b = a;
    // On two channels this covers the same channels as leaving them out, yet it compares unequal:
    // equality looks at what is stored, not at its effect.
    b.channels = std::vector<std::size_t>{0, 1};
    EXPECT_NE(a, b);
    Band c = a;
    c.q = 1.0;
    EXPECT_NE(a, c);
    EXPECT_EQ(a, Band(a));
}

}  // namespace band_test
}  // namespace
}  // namespace korvel::eq
