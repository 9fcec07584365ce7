/*
 * Checks the limits a preset must keep, the texts that report a breach, the bandwidth derived from
 * a Q, and the JSON form of a preset. The validation tests start from bands that pass, spoil one
 * or more values and compare the whole text of the fault returned. When several values are wrong,
 * the text also shows which check runs first. The JSON tests read a preset out of a larger record,
 * write it back and compare the two, then collect the messages of refused input.
 */
#include "eq-core/preset.h"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "base/json.h"

namespace korvel::eq {
namespace {
namespace preset_test {

// Both optionals stay empty, so a case that needs a Q or a channel list sets it afterwards.
Band peak(double frequency, double gain, double bandwidth = 1.0) {
    return Band{BandType::Peak, false, frequency, gain, bandwidth, std::nullopt, std::nullopt};
}

// "ok" is this helper's own word for no fault. With the default of two channels, only indices 0
// and 1 pass.
std::string verdict(const Preset& preset, std::size_t channels = 2) {
    auto fault = preset.validate(channels);
    return fault ? fault->text() : "ok";
}

// The bandwidth stored beside a Q is the octave distance between the section's half-power
// points, 2 log2 of the root of x^2 - x/Q - 1 = 0, held within what a preset accepts.
TEST(BoundedBandwidth, HalfPowerWidthWithinThePresetsRange) {
    // The positive root is x = (1/Q + sqrt(1/Q^2 + 4)) / 2. For Q = 1.41 that is about 1.4156, and
    // 2 log2 of it gives about 1.003 octaves.
    const auto halfPower = [](double q) { return 2.0 * std::log2((1.0 / q + std::sqrt(1.0 / (q * q) + 4.0)) / 2.0); };
    // These widths run from about 1.89 octaves down to 0.14, inside the accepted range, so the
    // formula is compared without either limit taking part.
    for (double q : {0.71, 1.41, 2.87, 10.0}) EXPECT_NEAR(bounded_bandwidth(q), halfPower(q), 1e-12) << q;
    EXPECT_NEAR(bounded_bandwidth(1.41), 1.0, 0.005);  // the editor's new bell: one octave
    EXPECT_EQ(bounded_bandwidth(0.1), kMaxBandwidthOctaves);   // 6.7 octaves wide
    EXPECT_EQ(bounded_bandwidth(40.0), kMinBandwidthOctaves);  // 0.036 octaves
    // NaN has to pass through: held to a limit, it would become a bandwidth that looks valid.
    EXPECT_TRUE(std::isnan(bounded_bandwidth(std::numeric_limits<double>::quiet_NaN())));
}

TEST(PresetValidate, TableOfLimitsAndTheirTexts) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Each case gets its own copy of four bands that pass, so its verdict comes from its change
    // alone.
    auto with = [](auto change) {
        Preset p{0.0, {peak(100, 0), peak(1000, 0), peak(5000, 0), peak(10000, 0)}};
        change(p);
        return p;
    };
    // The text is compared in full, which fixes the zero-based band index and the number format
    // too: 30 reads 30.0 and 0.00001 reads 1e-5.
    struct Case {
        Preset preset;
        const char* expected;
    };
    const Case cases[] = {
        {Preset{}, "ok"},
        {with([](Preset& p) { p.global = 24; }), "ok"},
        {with([](Preset& p) { p.global = -24; }), "ok"},
        {with([](Preset& p) { p.global = 24.5; }), "Global(24.5)"},
        {with([](Preset& p) { p.global = 30; }), "Global(30.0)"},
        {with([&](Preset& p) { p.global = nan; }), "Global(NaN)"},
        {with([](Preset& p) { p.bands[2].frequency = 5; }), "Frequency { band: 2, value: 5.0 }"},
        {with([](Preset& p) { p.bands[0].frequency = 9.99; }), "Frequency { band: 0, value: 9.99 }"},
        {with([](Preset& p) { p.bands[0].frequency = 10; p.bands[1].frequency = 24000; }), "ok"},
        {with([](Preset& p) { p.bands[1].frequency = 24000.5; }), "Frequency { band: 1, value: 24000.5 }"},
        {with([](Preset& p) { p.bands[1].frequency = INFINITY; }), "Frequency { band: 1, value: inf }"},
        {with([](Preset& p) { p.bands[0].gain = -80; }), "Gain { band: 0, value: -80.0 }"},
        {with([](Preset& p) { p.bands[0].gain = -72; p.bands[1].gain = 72; p.bands[1].type = BandType::LowPass; }), "ok"},
        {with([](Preset& p) { p.bands[1].bandwidth = 6.5; }), "Bandwidth { band: 1, value: 6.5 }"},
        {with([](Preset& p) { p.bands[1].bandwidth = 0.0; }), "Bandwidth { band: 1, value: 0.0 }"},
        {with([](Preset& p) { p.bands[1].bandwidth = 0.05; p.bands[2].bandwidth = 5; }), "ok"},
        {with([](Preset& p) { p.bands[3].q = 50; }), "Q { band: 3, value: 50.0 }"},
        {with([](Preset& p) { p.bands[3].q = 0.00001; }), "Q { band: 3, value: 1e-5 }"},
        {with([](Preset& p) { p.bands[3].q = 40; p.bands[2].q = 0.1; }), "ok"},
        // q in range does not excuse a bandwidth out of range.
        {with([](Preset& p) { p.bands[3].q = 40; p.bands[3].bandwidth = 0.0361; }), "Bandwidth { band: 3, value: 0.0361 }"},
        {with([](Preset& p) { p.bands[3].q = 2; p.bands[3].bandwidth = 6; }), "Bandwidth { band: 3, value: 6.0 }"},
        // Order inside a band: frequency, gain, q, bandwidth.
        {with([](Preset& p) { p.bands[0].frequency = 5; p.bands[0].gain = 100; }), "Frequency { band: 0, value: 5.0 }"},
        {with([](Preset& p) { p.bands[0].gain = 100; p.bands[0].q = 50; }), "Gain { band: 0, value: 100.0 }"},
        {with([](Preset& p) { p.bands[0].q = 50; p.bands[0].bandwidth = 9; }), "Q { band: 0, value: 50.0 }"},
        // Bypassed bands are checked too; earlier bands are reported first.
        {with([](Preset& p) { p.bands[1].bypass = true; p.bands[1].frequency = 5; p.bands[2].gain = 99; }),
         "Frequency { band: 1, value: 5.0 }"},
        {with([](Preset& p) { p.bands[0].channels = std::vector<std::size_t>{2}; }), "Channel { band: 0, value: 2 }"},
        {with([](Preset& p) { p.bands[1].channels = std::vector<std::size_t>{0, 3, 5}; }), "Channel { band: 1, value: 3 }"},
        {with([](Preset& p) {
             p.bands[0].channels = std::vector<std::size_t>{0};
             p.bands[1].channels = std::vector<std::size_t>{1};
             p.bands[2].channels = std::vector<std::size_t>{0, 1};
             // An empty channel list is accepted, as is a band with no list at all.
             p.bands[3].channels = std::vector<std::size_t>{};
         }),
         "ok"},
    };
    for (const Case& c : cases) EXPECT_EQ(verdict(c.preset), c.expected) << c.expected;
}

TEST(PresetValidate, BandCountComesFirst) {
    Preset hundred{0.0, std::vector<Band>(100, peak(1000, 3))};
    EXPECT_EQ(verdict(hundred), "ok");
    // Global, frequency and gain are out of range here as well, so the verdict shows that the
    // count is checked before them.
    Preset too_many{30.0, std::vector<Band>(101, peak(5, 100))};
    EXPECT_EQ(verdict(too_many), "TooManyBands(101)");
}

TEST(PresetValidate, ChannelCountIsTheCallers) {
    Preset p{0.0, {peak(1000, 0)}};
    // Index 5 exists among eight channels (0 to 7) but not among two, so the same preset gets two
    // verdicts.
    p.bands[0].channels = std::vector<std::size_t>{5};
    EXPECT_EQ(verdict(p, 8), "ok");
    EXPECT_EQ(verdict(p, 2), "Channel { band: 0, value: 5 }");
}

TEST(PresetJson, ReadsFromARecordsMembersAndWritesBack) {
    // The record's id and name are passed over. The first band is an object without a bypass,
    // which is written back as false; the second is an array in the order type, bypass, frequency,
    // gain, bandwidth.
    json::Value record = json::parse(R"({"id": "x", "name": "Mine", "global": -2,
        "bands": [{"type": 0, "frequency": 1000, "gain": 3, "bandwidth": 1}, [4, false, 80, 0, 1.5]]})");
    Preset preset = preset_from_members(record);
    EXPECT_EQ(preset.global, -2.0);
    ASSERT_EQ(preset.bands.size(), 2u);
    EXPECT_EQ(preset.bands[1].type, BandType::HighPass);
    // An empty q or channel list leaves no key in the output, not even a null.
    EXPECT_EQ(json::write(preset_to_json(preset)),
              R"({"global":-2.0,"bands":[{"type":0,"bypass":false,"frequency":1000.0,"gain":3.0,"bandwidth":1.0},)"
              R"({"type":4,"bypass":false,"frequency":80.0,"gain":0.0,"bandwidth":1.5}]})");

    json::Value out = json::Value::object();
    out["id"] = "x";
    // The members go into an object that already holds another key, and reading that object must
    // give an equal preset.
    write_preset_members(preset, out);
    EXPECT_EQ(preset_from_members(out), preset);
    EXPECT_EQ(json::write(preset_to_json(Preset{})), R"({"global":0.0,"bands":[]})");
}

TEST(PresetJson, Refusals) {
    auto refusal = [](const char* text) -> std::string {
        try {
            // Parsing and reading both happen inside the try, so a refusal by either comes back as
            // text. An exception of another type would escape and fail the test.
            preset_from_members(json::parse(text));
        } catch (const json::Error& e) {
            return e.what();
        }
        return "(accepted)";
    };
    EXPECT_EQ(refusal(R"({"global": 0})"), "missing field `bands`");
    // Both fields are absent here, and global is the one named.
    EXPECT_EQ(refusal(R"({"name": "x"})"), "missing field `global`");
    EXPECT_EQ(refusal(R"({"global": 0, "bands": []})"), "(accepted)");
    // A null is refused although the key is present; only the field's name in the message is
    // checked, not its wording.
    EXPECT_NE(refusal(R"({"global": null, "bands": []})").find("`global`"), std::string::npos);
    EXPECT_NE(refusal(R"({"global": 0, "bands": null})").find("`bands`"), std::string::npos);
    EXPECT_EQ(refusal(R"({"global": 0, "bands": [{"type": 2, "frequency": 1, "gain": 0, "bandwidth": 1}]})"),
              "unknown band type 2");
    EXPECT_EQ(refusal(R"({"global": 0, "global": 1, "bands": []})"), "duplicate field `global`");
}

}  // namespace preset_test
}  // namespace
}  // namespace korvel::eq
