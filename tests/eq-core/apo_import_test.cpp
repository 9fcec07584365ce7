/*
 * Checks how parse() turns APO text, or a Filter Settings file, into a preset, and what it says
 * when it refuses. The tests feed it small texts and compare the resulting bands field by field,
 * or compare the exact error message through parse_error(). Order matters to several of them: the
 * line count is checked before any line is looked at, a Channel line applies to the filters after
 * it, and an invalid filter is reported with its own line. read_number(), which decides what
 * counts as a number, is also tested by itself.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "eq-core/apo.h"
#include "tests/support/fixture.h"

namespace korvel::eq::apo {
namespace {
namespace apo_import_test {

// Bandwidth in octaves of a Q, from the textbook relation.
double octaves(double q) { return 2.0 / std::log(2.0) * std::asinh(1.0 / (2.0 * q)); }

// Gives "(parsed)" when nothing is thrown, so a text that is wrongly accepted fails the comparison
// with its expected message.
std::string parse_error(std::string_view text, std::size_t channels = 2) {
    try {
        parse(text, channels);
    } catch (const Error& e) {
        return e.what();
    }
    return "(parsed)";
}

TEST(ApoImport, AutoEqParametricFileGivesItsTenBands) {
    const std::string text = zov::testing::fixture("autoeq/Sennheiser HD 650 ParametricEQ.txt");
    const Preset preset = parse(text, 2);
    EXPECT_EQ(preset.global, 0.0);  // the preamp line is not read
    struct Row {
        BandType type;
        double frequency, gain, q;
    };
    // Corner-frequency shelves (LSC, HSC) keep their frequency.
    const std::vector<Row> expected = {
        {BandType::LowShelf, 105, 6.4, 0.70}, {BandType::Peak, 8865, 4.9, 1.30},
        {BandType::Peak, 121, -3.1, 0.50},    {BandType::Peak, 37, 0.7, 3.76},
        {BandType::Peak, 3159, -1.5, 3.89},   {BandType::HighShelf, 10000, -2.1, 0.70},
        {BandType::Peak, 1220, -1.2, 2.53},   {BandType::Peak, 2048, 1.1, 3.26},
        {BandType::Peak, 584, 0.4, 1.15},     {BandType::Peak, 5316, -1.0, 6.00},
    };
    ASSERT_EQ(preset.bands.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const Band& band = preset.bands[i];
        SCOPED_TRACE("band " + std::to_string(i));
        EXPECT_EQ(band.type, expected[i].type);
        EXPECT_FALSE(band.bypass);
        EXPECT_EQ(band.frequency, expected[i].frequency);
        EXPECT_EQ(band.gain, expected[i].gain);
        EXPECT_EQ(band.q, expected[i].q);
        // The file gives only Q; the bandwidth is filled in from it, so Q 0.70 becomes about 1.917
        // octaves.
        EXPECT_NEAR(band.bandwidth, octaves(expected[i].q), 1e-12);
        EXPECT_FALSE(band.channels.has_value());
    }
}

TEST(ApoImport, AcceptedFilterForms) {
    struct Row {
        const char* line;
        BandType type;
        bool bypass;
        double frequency, gain;
        std::optional<double> q;
        double bandwidth;  // NaN: from q
    };
    const double nan = std::nan("");
    // The shelf figures can be worked out by hand. For 6 dB, A = 10^(6/40) = 1.4125 and A + 1/A =
    // 2.1205. Q 0.7 gives 1/S = (1/0.49 - 2)/2.1205 + 1 = 1.01925, and the corner lies a factor
    // 10^(6/80 * 1.01925) = 1.19246 away: up to 119.246 Hz for the low shelf, down to 83.860 Hz
    // for the high one. At 0 dB the factor is 1. Slope 0.9 gives 1/Q^2 = 2.1205 * (1/0.9 - 1) + 2
    // = 2.2356, so Q is 0.66881.
    const std::vector<Row> rows = {
        {"Filter 1: ON PK Fc 1000 Hz Gain 3 dB Q 1.41", BandType::Peak, false, 1000, 3, 1.41, nan},
        {"Filter: ON pk Fc 1000 Hz Gain -3 dB Q 2", BandType::Peak, false, 1000, -3, 2, nan},
        {"Filter 2: OFF PK Fc 50 Hz Gain -4 dB Q 2", BandType::Peak, true, 50, -4, 2, nan},
        {"Filter 7: ON PK Fc 1000 Hz Gain 3 dB BW Oct 0.5", BandType::Peak, false, 1000, 3, {}, 0.5},
        {"Filter 9  :  ON  PK  Fc  250.5  Hz  Gain  +1.5e0  dB  Q  .7", BandType::Peak, false, 250.5, 1.5, 0.7, nan},
        {"Filter 1: ON PK Fc 1000 Hz Gain 3 dB Q 1 # bass", BandType::Peak, false, 1000, 3, 1, nan},
        {"Filter1: ON PK Fc 100. Hz Gain 0 dB Q 1", BandType::Peak, false, 100, 0, 1, nan},
        {"Filter 1: ON LSC Fc 105 Hz Gain 6.1 dB Q 0.70", BandType::LowShelf, false, 105, 6.1, 0.70, nan},
        {"Filter 1: ON HSC Fc 8000 Hz Gain -2 dB Q 0.7", BandType::HighShelf, false, 8000, -2, 0.7, nan},
        {"Filter 1: ON LSC Fc 105 Hz Gain 6 dB BW Oct 2", BandType::LowShelf, false, 105, 6, {}, 2},
        // Centre-frequency shelves given a Q move to their corner; without width they
        // take the slope-0.9 Q and stay where they are.
        {"Filter 1: ON LS Fc 100 Hz Gain 6 dB Q 0.7", BandType::LowShelf, false, 119.24595188036243, 6, 0.7, nan},
        {"Filter 1: ON HSQ Fc 100 Hz Gain 6 dB Q 0.7", BandType::HighShelf, false, 83.86028911096992, 6, 0.7, nan},
        {"Filter 1: ON LS Fc 100 Hz Gain 0 dB Q 0.7", BandType::LowShelf, false, 100, 0, 0.7, nan},
        {"Filter 1: ON LS Fc 100 Hz Gain 6 dB", BandType::LowShelf, false, 100, 6, 0.6688089099801692, nan},
        {"Filter 1: ON HS Fc 100 Hz Gain 6 dB", BandType::HighShelf, false, 100, 6, 0.6688089099801692, nan},
        // Pass filters: Butterworth without width; their gain is never read.
        {"Filter 1: ON HP Fc 80 Hz", BandType::HighPass, false, 80, 0, 0.7071067811865476, nan},
        {"Filter 1: ON LPQ Fc 18000 Hz Q 0.5", BandType::LowPass, false, 18000, 0, 0.5, nan},
        {"Filter 1: ON HPQ Fc 30 Hz BW Oct 1.5", BandType::HighPass, false, 30, 0, {}, 1.5},
        {"Filter 1: ON LP Fc 5000 Hz Gain nonsense dB Q 1", BandType::LowPass, false, 5000, 0, 1, nan},
        {"Filter 1: ON BP Fc 500 Hz Q 3", BandType::BandPass, false, 500, 0, 3, nan},
        {"Filter 1: ON NO Fc 60 Hz BW Oct 0.2", BandType::Notch, false, 60, 0, {}, 0.2},
        {"Filter 1: ON NOTCH Fc 50 Hz Gain 5 dB Q 10", BandType::Notch, false, 50, 0, 10, nan},
        {"Filter 1: ON BP Fc 500 Hz Gain 5 dB BW Oct 1", BandType::BandPass, false, 500, 0, {}, 1},
        // A Q outside the bandwidth range keeps its bandwidth clamped to 0.05 ... 5.
        {"Filter 1: ON PK Fc 1000 Hz Gain 1 dB Q 0.15", BandType::Peak, false, 1000, 1, 0.15, 5.0},
        {"Filter 1: ON PK Fc 1000 Hz Gain 1 dB Q 35", BandType::Peak, false, 1000, 1, 35, 0.05},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        const Preset preset = parse(row.line, 2);
        ASSERT_EQ(preset.bands.size(), 1u);
        const Band& band = preset.bands[0];
        EXPECT_EQ(band.type, row.type);
        EXPECT_EQ(band.bypass, row.bypass);
        // The moved shelf corners are computed, so the tolerance scales with the frequency.
        EXPECT_NEAR(band.frequency, row.frequency, 1e-9 * row.frequency);
        EXPECT_EQ(band.gain, row.gain);
        if (row.q) {
            ASSERT_TRUE(band.q.has_value());
            EXPECT_NEAR(*band.q, *row.q, 1e-12);
        } else {
            EXPECT_FALSE(band.q.has_value());
        }
        // A row with NaN here must have a Q to work the width out from. The last two rows name the
        // clamped value instead: Q 0.15 would be 5.54 octaves and becomes 5, Q 35 would be 0.041
        // and becomes 0.05.
        const double bandwidth = std::isnan(row.bandwidth) ? octaves(*row.q) : row.bandwidth;
        EXPECT_NEAR(band.bandwidth, bandwidth, 1e-12);
        EXPECT_FALSE(band.channels.has_value());
    }
}

TEST(ApoImport, ChannelLinesSelectTheFollowingFilters) {
    const Preset preset = parse(
        "Channel: L\n"
        "Filter 1: ON PK Fc 100 Hz Gain 1 dB Q 1\n"
        "Filter 2: ON PK Fc 200 Hz Gain 1 dB Q 1\n"
        "Channel: all\n"
        "Filter 3: ON PK Fc 300 Hz Gain 1 dB Q 1\n"
        "Channel: R\n"
        "Filter 4: ON PK Fc 400 Hz Gain 1 dB Q 1\n"
        "Channel: R L\n"
        "Filter 5: ON PK Fc 500 Hz Gain 1 dB Q 1\n"
        "Channel: ALL\n"
        "Filter 6: ON PK Fc 600 Hz Gain 1 dB Q 1\n",
        2);
    using Channels = std::optional<std::vector<std::size_t>>;
    // A Channel line holds until the next one. Naming both sides gives absent channels, just like
    // all. ALL works in capitals, although a small l is refused further down.
    const std::vector<Channels> expected = {std::vector<std::size_t>{0}, std::vector<std::size_t>{0}, std::nullopt,
                                            std::vector<std::size_t>{1}, std::nullopt, std::nullopt};
    ASSERT_EQ(preset.bands.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(preset.bands[i].channels, expected[i]) << i;
}

TEST(ApoImport, CommentsBlankLinesPreambleAndLineEndings) {
    // Carriage returns are dropped with the line feed, and the last line needs no line end. A
    // filter of type None gives no band whether ON or OFF, and what follows the type isn't read,
    // or "Fc whatever" would be refused.
    const Preset preset = parse(
        "# heading\r\n"
        "\r\n"
        "Preamp: -6.2 dB\r\n"
        "   # only a comment\r\n"
        "Filter 1: ON PK Fc 1000 Hz Gain 3 dB Q 1.41\r\n"
        "Filter 2: ON None\r\n"
        "Filter 3: OFF NONE Fc whatever",
        2);
    ASSERT_EQ(preset.bands.size(), 1u);
    EXPECT_EQ(preset.global, 0.0);
    EXPECT_EQ(preset.bands[0].q, 1.41);
}

TEST(ApoImport, FilterSettingsFileSkipsItsOtherLines) {
    // The heading, found after blank lines and indentation, changes the rules: lines such as
    // "Notes:" would be refused as unsupported directives in a plain text but are passed over
    // here. The filter lines follow the usual rules, so None gives no band and an LS without a
    // width is accepted.
    const Preset preset = parse(
        "\n\n  Filter Settings file\n"
        "\n"
        "Room EQ V5.20\n"
        "Dated: Mar 3, 2024 10:15:00 AM\n"
        "Notes:\n"
        "Equaliser: Generic\n"
        "Filter  1: ON  PK       Fc   63.0 Hz  Gain  -5.0 dB  Q  4.00\n"
        "Filter  2: ON  LS       Fc   80.0 Hz  Gain   2.0 dB\n"
        "Filter 21: OFF None\n",
        2);
    ASSERT_EQ(preset.bands.size(), 2u);
    EXPECT_EQ(preset.bands[0].frequency, 63.0);
    EXPECT_EQ(preset.bands[1].type, BandType::LowShelf);
}

TEST(ApoImport, RefusalsNameTheLine) {
    const std::string syntax = " syntax: expected Fc <Hz> Hz Gain <dB> dB Q <Q> (Q or BW Oct required)";
    struct Row {
        std::string text;
        std::string message;
    };
    // Lines are counted from 1, bands from 0. Directives, ON/OFF and the Q keyword must match in
    // case; filter types needn't, and are quoted as typed. A number too large for a double reads
    // as infinity and is refused as an invalid filter, not as an invalid number. A text without
    // filters is reported at its last line: two comments and an empty line make three, since the
    // final line feed opens no fourth. 262145 spaces are 256 * 1024 + 1 bytes, refused without a
    // line number.
    const std::vector<Row> rows = {
        {"Filter 1 ON PK Fc 1000 Hz Gain 3 dB Q 1", "line 1: expected Filter: or Filter N:"},
        {"\nPreamp : -3 dB", "line 2: unsupported directive \"Preamp \""},
        {"preamp: -3 dB", "line 1: unsupported directive \"preamp\""},
        {"filter 1: ON PK Fc 1000 Hz Gain 3 dB Q 1", "line 1: unsupported directive \"filter 1\""},
        {"GraphicEQ: 20 0; 30 1", "line 1: unsupported directive \"GraphicEQ\""},
        {"Include: other.txt", "line 1: unsupported directive \"Include\""},
        {"Device: \"tab\there\": x", "line 1: unsupported directive \"Device\""},
        {"\xEF\xBB\xBFPreamp: -3 dB\nFilter 1: ON PK Fc 1000 Hz Gain 3 dB Q 1",
         "line 1: unsupported directive \"\\u{feff}Preamp\""},
        {"Pre\"amp\\\x01: x", "line 1: unsupported directive \"Pre\\\"amp\\\\\\u{1}\""},
        {"Filter A: ON PK Fc 1000 Hz Gain 3 dB Q 1", "line 1: invalid filter number \"A\""},
        {"Filter 1: ON", "line 1: expected ON/OFF and filter type"},
        {"Filter 1:", "line 1: expected ON/OFF and filter type"},
        {"Filter 1: on PK Fc 1000 Hz Gain 3 dB Q 1", "line 1: expected ON or OFF"},
        {"Filter 1: ON XX Fc 1000 Hz", "line 1: unsupported filter type XX"},
        {"Filter 1: ON pk Fc 1000 Hz Gain 3 dB", "line 1: unsupported pk" + syntax},
        {"Filter 1: ON PK Fc 1000 Hz", "line 1: unsupported PK" + syntax},
        {"Filter 1: ON LS Fc 100 Hz Gain 3 dB BW Oct 1", "line 1: unsupported LS" + syntax},
        {"Filter 1: ON PK Fc 1000 Hz Gain 3 dB q 1", "line 1: unsupported PK" + syntax},
        {"Filter 1: ON BP Fc 1000 Hz", "line 1: unsupported BP" + syntax},
        {"Filter 1: ON LSC Fc 100 Hz Gain 3 dB", "line 1: unsupported LSC" + syntax},
        {"Filter 1: ON PK Fc 1,5 Hz Gain 3 dB Q 1", "line 1: invalid number \"1,5\""},
        {"Filter 1: ON PK Fc 1000 Hz Gain 3 dB Q 1e", "line 1: invalid number \"1e\""},
        {"Filter 1: ON PK Fc 1_000 Hz Gain 3 dB Q 1", "line 1: invalid number \"1_000\""},
        {"Filter 1: ON PK Fc . Hz Gain 3 dB Q 1", "line 1: invalid number \".\""},
        {"Filter 1: ON PK Fc 1000 Hz Gain x dB Q 1", "line 1: invalid number \"x\""},
        {"Filter 1: ON PK Fc 30000 Hz Gain 3 dB Q 1", "line 1: invalid filter: Frequency { band: 0, value: 30000.0 }"},
        {"Filter 1: ON PK Fc 100 Hz Gain 3 dB Q 1\nFilter 2: ON PK Fc inf Hz Gain 3 dB Q 1",
         "line 2: invalid filter: Frequency { band: 1, value: inf }"},
        {"Filter 1: ON PK Fc 100 Hz Gain NaN dB Q 1", "line 1: invalid filter: Gain { band: 0, value: NaN }"},
        {"Filter 1: ON PK Fc 100 Hz Gain 3 dB Q 50", "line 1: invalid filter: Q { band: 0, value: 50.0 }"},
        {"Filter 1: ON PK Fc 100 Hz Gain 3 dB BW Oct 6.5",
         "line 1: invalid filter: Bandwidth { band: 0, value: 6.5 }"},
        {"Filter 1: ON PK Fc 100 Hz Gain 3 dB Q 1e400", "line 1: invalid filter: Q { band: 0, value: inf }"},
        {"Channel:", "line 1: expected L, R or all"},
        {"Channel: C", "line 1: unsupported channel \"C\": use L, R or all"},
        {"Channel: l", "line 1: unsupported channel \"l\": use L, R or all"},
        {"", "line 1: no filters found"},
        {"# one\n# two\n\n", "line 3: no filters found"},
        {"Filter 1: OFF None\nPreamp: 1 dB", "line 2: no filters found"},
        {std::string(262145, ' '), "text is over 256 KiB"},
    };
    // Only the first 80 characters go into the failure message, as one row is over 256 KiB long.
    for (const Row& row : rows) EXPECT_EQ(parse_error(row.text), row.message) << row.text.substr(0, 80);
}

TEST(ApoImport, ChannelIndicesAreCheckedAgainstTheChannelCount) {
    // R is index 1, which a single channel doesn't have. The refusal names the filter's line, not
    // the Channel line that chose it.
    EXPECT_EQ(parse_error("Channel: R\nFilter 1: ON PK Fc 100 Hz Gain 3 dB Q 1", 1),
              "line 2: invalid filter: Channel { band: 0, value: 1 }");
}

TEST(ApoImport, BandAndLineLimits) {
    const std::string filter = "Filter: OFF PK Fc 100 Hz Gain 1 dB Q 1\n";
    std::string hundred;
    // These filters are OFF: bypassed bands count towards the limit of 100 as well.
    for (int i = 0; i < 100; ++i) hundred += filter;
    EXPECT_EQ(parse(hundred, 2).bands.size(), 100u);
    EXPECT_EQ(parse_error(hundred + filter), "line 101: invalid filter: TooManyBands(101)");

    // 10,000 lines are read; one more is refused before any filter is looked at.
    std::string lines = filter;
    for (int i = 1; i < 10000; ++i) lines += "\n";
    EXPECT_EQ(parse(lines, 2).bands.size(), 1u);
    EXPECT_EQ(parse_error("Nonsense\n" + lines), "line 10001: over 10000 lines");
    // A last line without a line feed counts too.
    EXPECT_EQ(parse_error(lines + "x"), "line 10001: over 10000 lines");
}

TEST(ApoImport, NumberReading) {
    struct Row {
        const char* word;
        std::optional<double> value;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // An empty optional means the word is not a number. Overflow is no such case: 1e400 gives
    // infinity, 1e-400 gives zero, and a zero with a huge exponent stays zero. A leading blank,
    // hexadecimal and nan(1), which strtod would take, are refused.
    const std::vector<Row> rows = {
        {"1", 1.0},       {"+1.5", 1.5},      {"-.5", -0.5},   {"1.", 1.0},       {"2E3", 2000.0},
        {"2e+3", 2000.0}, {"2e-3", 0.002},    {"INF", inf},    {"-Infinity", -inf}, {"1e400", inf},
        {"-1e400", -inf}, {"1e-400", 0.0},    {"0e999999999999", 0.0},
        {"", std::nullopt}, {"+", std::nullopt}, {"1,5", std::nullopt}, {" 1", std::nullopt},
        {"0x10", std::nullopt}, {"1e", std::nullopt}, {"e5", std::nullopt}, {"infinit", std::nullopt},
        {"1.5.", std::nullopt}, {"nan(1)", std::nullopt},
    };
    for (const Row& row : rows) EXPECT_EQ(read_number(row.word), row.value) << row.word;
    // NaN equals nothing, itself included, so it can't be a row of the table.
    EXPECT_TRUE(std::isnan(read_number("NaN").value()));
}

}  // namespace apo_import_test
}  // namespace
}  // namespace korvel::eq::apo
