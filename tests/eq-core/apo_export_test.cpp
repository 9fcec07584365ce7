/*
 * Checks both ways a preset is written as APO text: as parametric filter lines and as a single
 * GraphicEQ curve. Helpers build bands and export settings, turn a refusal into its message and
 * strip a text down to its filter lines, so that tests can compare whole strings. Two tests also
 * read the text back with parse() and look at its curve at 48 kHz, because the export may rewrite
 * a band, for instance a shelf's bandwidth as a Q, as long as it sounds the same. The preamp is
 * written but not read back, so the round trip adds it by hand.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "eq-core/apo.h"

namespace korvel::eq::apo {
namespace {
namespace apo_export_test {

// Without q the band is described by its bandwidth. Absent channels mean every channel, while an
// empty list means none; several tests rely on that difference.
Band make(BandType type, double frequency, double gain, std::optional<double> q, double bandwidth = 1.0,
          std::optional<std::vector<std::size_t>> channels = {}) {
    Band band;
    band.type = type;
    band.frequency = frequency;
    band.gain = gain;
    band.q = q;
    band.bandwidth = bandwidth;
    band.channels = std::move(channels);
    return band;
}

ExportInfo info(std::string name = "Test") { return ExportInfo{std::move(name), "1.2.3", Source{}, false}; }

std::string export_error(const Preset& preset, bool graphic_eq = false) {
    try {
        // The text itself is dropped. If nothing is thrown the placeholder below is returned, so a
        // refusal that no longer happens shows up as a string mismatch.
        graphic_eq ? export_graphic_eq(preset, info()) : export_parametric(preset, info());
    } catch (const Error& e) {
        return e.what();
    }
    return "(exported)";
}

// The filter lines of a text (Channel lines included), without heading and preamp.
std::vector<std::string> body(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        // Each line must end in a line feed, the last one too: without it find gives npos, and
        // npos + 1 wraps round to the start of the text.
        const std::size_t end = text.find('\n', start);
        const std::string line = text.substr(start, end - start);
        if (!line.starts_with("#") && !line.starts_with("Preamp")) lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

TEST(ApoExport, NumbersKeepSevenSignificantDigits) {
    struct Row {
        double x;
        const char* text;
    };
    const std::vector<Row> rows = {
        {1000, "1000"},          {63.5, "63.5"},        {1 / std::sqrt(2.0), "0.7071068"}, {-3.25, "-3.25"},
        {12345.678, "12345.68"}, {0.000001234, "0.000001234"}, {0, "0"},                  {-0.0, "0"},
        {1234567.5, "1234568"},  {1234568.5, "1234568"},  // exact ties go to the even digit
        {-0.00000001, "-0.00000001"}, {99999999, "99999999"}, {9.9999996, "10"},
        {std::nan(""), "0"},     {std::numeric_limits<double>::infinity(), "0"},
    };
    // Seven digits limit the fraction, not the whole part: 12345.678 has room for two decimals and
    // gives 12345.68, while 99999999 keeps its eight digits. Trailing zeros go, so 9.9999996
    // rounds to 10.000000 and is written 10. No exponent is used, negative zero loses its sign,
    // and NaN and infinity become 0.
    for (const Row& row : rows) EXPECT_EQ(number(row.x), row.text) << row.x;
}

TEST(ApoExport, ChannelLabels) {
    using Channels = std::optional<std::vector<std::size_t>>;
    const std::vector<std::pair<Channels, std::optional<std::string>>> rows = {
        {std::nullopt, "all"}, {std::vector<std::size_t>{0, 1}, "all"}, {std::vector<std::size_t>{1, 0, 3}, "all"},
        {std::vector<std::size_t>{0}, "L"}, {std::vector<std::size_t>{1}, "R"}, {std::vector<std::size_t>{2}, std::nullopt},
        {std::vector<std::size_t>{}, std::nullopt},
    };
    // A set holding both 0 and 1 counts as all, in either order and with further channels beside
    // them. A set with neither, such as {2} or the empty one, has no label.
    for (const auto& [channels, label] : rows) {
        Band band;
        band.channels = channels;
        EXPECT_EQ(channel(band), label);
    }
}

// parse() refuses a text without filters, so an empty preset gets a 0 dB bell to stay importable.
// The line feed in the name becomes a space; otherwise the rest of the name would start a line of
// its own outside the comment.
TEST(ApoExport, EmptyPresetStillImports) {
    Preset preset;
    preset.global = -1.5;
    const std::string text = export_parametric(preset, info("Flat\nline"));
    EXPECT_EQ(text,
              "# Flat line, exported by korvel 1.2.3\n"
              "Preamp: -1.5 dB\n"
              "# No filters: a 0 dB bell, which changes nothing\n"
              "Filter 1: ON PK Fc 1000 Hz Gain 0 dB Q 1\n");
    const Preset back = parse(text, 2);
    ASSERT_EQ(back.bands.size(), 1u);
    EXPECT_EQ(back.bands[0].type, BandType::Peak);
    EXPECT_EQ(back.bands[0].gain, 0.0);
}

// The width is written as given, Q or BW Oct, except for shelves, which get a Q worked out at 48
// kHz. For one octave at 100 Hz the textbook 1.414214 is corrected by w/sin w, with w =
// 2*pi*100/48000 = 0.01309, to 1.414172. Pass, band-pass and notch lines leave the gain out. Three
// bands come out OFF: the bypassed one, the one at 23520 Hz, which is already too high to be
// played, and the one on no channel.
TEST(ApoExport, FilterLines) {
    Preset preset;
    preset.bands = {
        make(BandType::Peak, 1000, -3.5, 1.41),
        make(BandType::Peak, 12.345, 0, std::nullopt, 0.5),
        make(BandType::LowShelf, 100, 6, std::nullopt, 1.0),
        make(BandType::HighShelf, 8000, -2, 0.7),
        make(BandType::LowPass, 18000, 5, std::nullopt, 1.9),
        make(BandType::HighPass, 30, 0, 0.5),
        make(BandType::BandPass, 500, 3, 3.0),
        make(BandType::Notch, 60, 0, std::nullopt, 0.2),
        make(BandType::Peak, 23520, 3, 1.0),
        make(BandType::Peak, 2000, 3, 1.0, 1.0, std::vector<std::size_t>{}),
    };
    preset.bands[3].bypass = true;
    EXPECT_EQ(body(export_parametric(preset, info())),
              (std::vector<std::string>{
                  "Filter 1: ON PK Fc 1000 Hz Gain -3.5 dB Q 1.41",
                  "Filter 2: ON PK Fc 12.3450 Hz Gain 0 dB BW Oct 0.5",
                  "Filter 3: ON LSC Fc 100 Hz Gain 6 dB Q 1.414172",
                  "Filter 4: OFF HSC Fc 8000 Hz Gain -2 dB Q 0.7",
                  "Filter 5: ON LPQ Fc 18000 Hz BW Oct 1.9",
                  "Filter 6: ON HPQ Fc 30 Hz Q 0.5",
                  "Filter 7: ON BP Fc 500 Hz Q 3",
                  "Filter 8: ON NO Fc 60 Hz BW Oct 0.2",
                  "Filter 9: OFF PK Fc 23520 Hz Gain 3 dB Q 1",
                  "Filter 10: OFF PK Fc 2000 Hz Gain 3 dB Q 1",
              }));
}

TEST(ApoExport, ChannelLinesOnlyWhenSomeBandIsOneSided) {
    Preset both;
    both.bands = {make(BandType::Peak, 100, 1, 1.0), make(BandType::Peak, 200, 1, 1.0, 1.0, std::vector<std::size_t>{0, 1})};
    for (const auto& line : body(export_parametric(both, info()))) EXPECT_FALSE(line.starts_with("Channel")) << line;

    // A single one-sided band is enough to bring in Channel lines, since each of them holds until
    // the next. One is written only where the label changes, so filters 1 and 2 share theirs. The
    // band on no channel has no label of its own and goes out under all, switched OFF.
    Preset mixed = both;
    mixed.bands.push_back(make(BandType::Peak, 300, 1, 1.0, 1.0, std::vector<std::size_t>{1}));
    mixed.bands.push_back(make(BandType::Peak, 400, 1, 1.0, 1.0, std::vector<std::size_t>{}));
    mixed.bands.push_back(make(BandType::Peak, 500, 1, 1.0, 1.0, std::vector<std::size_t>{0}));
    EXPECT_EQ(body(export_parametric(mixed, info())),
              (std::vector<std::string>{
                  "Channel: all",
                  "Filter 1: ON PK Fc 100 Hz Gain 1 dB Q 1",
                  "Filter 2: ON PK Fc 200 Hz Gain 1 dB Q 1",
                  "Channel: R",
                  "Filter 3: ON PK Fc 300 Hz Gain 1 dB Q 1",
                  "Channel: all",
                  "Filter 4: OFF PK Fc 400 Hz Gain 1 dB Q 1",
                  "Channel: L",
                  "Filter 5: ON PK Fc 500 Hz Gain 1 dB Q 1",
              }));
}

TEST(ApoExport, ExportThenImportPlaysTheSameAt48kHz) {
    Preset preset;
    preset.global = -4.2;
    preset.bands = {
        make(BandType::Peak, 1234.5678, 4.321, 2.345),
        make(BandType::Peak, 87.6, -7.25, std::nullopt, 0.777),
        make(BandType::LowShelf, 105.5, 6.4, 0.7),
        make(BandType::LowShelf, 250, -3, std::nullopt, 1.3),
        make(BandType::HighShelf, 9876.5, 2.5, std::nullopt, 0.9),
        make(BandType::LowPass, 17000, 0, std::nullopt, 1.5),
        make(BandType::HighPass, 25.5, 0, 0.6),
        make(BandType::BandPass, 3000, 0, std::nullopt, 4.0),
        make(BandType::Notch, 50, 0, 8.0),
        make(BandType::Peak, 23600, 6, 1.0),
        make(BandType::Peak, 4000, 5, 1.0, 1.0, std::vector<std::size_t>{}),
        make(BandType::Peak, 300, 3, 1.5, 1.0, std::vector<std::size_t>{0}),
        make(BandType::Peak, 600, -3, 1.5, 1.0, std::vector<std::size_t>{1}),
        make(BandType::Peak, 900, 2, 1.5, 1.0, std::vector<std::size_t>{0, 1}),
    };
    const Preset back = parse(export_parametric(preset, info()), 2);
    ASSERT_EQ(back.bands.size(), preset.bands.size());
    EXPECT_EQ(back.global, 0.0);

    std::vector<double> grid;
    // 401 points spaced evenly in pitch, from 10 Hz to 10 * 2390 = 23900 Hz, so the band at 23600
    // Hz, which isn't played, lies inside the range.
    for (int i = 0; i <= 400; ++i) grid.push_back(10.0 * std::pow(2390.0, i / 400.0));
    for (std::size_t ch = 0; ch < 2; ++ch) {
        const auto ours = preset.curve_db(ch, grid, false, 48000.0);
        const auto theirs = back.curve_db(ch, grid, false, 48000.0);
        for (std::size_t i = 0; i < grid.size(); ++i) {
            ASSERT_NEAR(theirs[i] + preset.global, ours[i], 0.01) << "channel " << ch << " at " << grid[i] << " Hz";
        }
    }
    // What changes in the bands themselves.
    EXPECT_TRUE(back.bands[3].q.has_value());           // a shelf given by bandwidth comes back with a Q
    EXPECT_EQ(back.bands[5].gain, 0.0);                 // pass filters carry no gain
    EXPECT_TRUE(back.bands[9].bypass);                  // not played at 48 kHz
    EXPECT_TRUE(back.bands[10].bypass);                 // on no channel
    EXPECT_FALSE(back.bands[10].channels.has_value());
    EXPECT_EQ(back.bands[11].channels, (std::vector<std::size_t>{0}));
    EXPECT_EQ(back.bands[12].channels, (std::vector<std::size_t>{1}));
    EXPECT_FALSE(back.bands[13].channels.has_value());
}

TEST(ApoExport, GraphicPresetIsWrittenAsItsRealisedBells) {
    // Graphic sliders: +6 dB at 1 kHz (the sixth slider), the rest flat; only eight bands
    // stored, the missing two count as 0 dB.
    Preset sliders;
    // A slider is known by its place in the list: the stored 100 Hz is ignored and index 5 comes
    // out at 1000 Hz, as the centres below show.
    for (int i = 0; i < 8; ++i) sliders.bands.push_back(make(BandType::Peak, 100, i == 5 ? 6.0 : 0.0, std::nullopt, 1.5));
    ExportInfo graphic = info();
    graphic.source.graphic = true;
    const std::string text = export_parametric(sliders, graphic);
    EXPECT_NE(text.find("\n# Graphic EQ sliders as the bells korvel plays at 48 kHz\nPreamp: 0 dB\n"), std::string::npos);
    const Preset back = parse(text, 2);
    ASSERT_EQ(back.bands.size(), 10u);
    const std::vector<double> centres = {32, 64, 125, 250, 500, 1000, 2000, 4000, 8000, 16000};
    for (std::size_t i = 0; i < 10; ++i) {
        EXPECT_EQ(back.bands[i].type, BandType::Peak);
        EXPECT_EQ(back.bands[i].frequency, centres[i]);
    }
    // The solved bells meet the slider at its centre.
    const std::vector<double> at = {1000.0, 4000.0};
    // Neighbouring bells overlap, so the slider values can't simply be used as their gains; what
    // has to match is the sum, 6 dB at 1 kHz and 0 dB at 4 kHz.
    const auto level = back.curve_db(0, at, false, 48000.0);
    EXPECT_NEAR(level[0], 6.0, 0.05);
    EXPECT_NEAR(level[1], 0.0, 0.05);

    const std::string line = export_graphic_eq(sliders, graphic);
    EXPECT_NE(line.find("; 977 "), std::string::npos);
}

TEST(ApoExport, Refusals) {
    Preset wide_shelf;
    wide_shelf.bands = {make(BandType::LowShelf, 100, 6, std::nullopt, 8.0)};
    // Eight octaves at 100 Hz work out at Q 0.0627, below the 0.1 that korvel allows. Bands are
    // numbered from 1 in export messages, but from 0 in the importer's.
    const std::string wide = "band 1: a 8-octave shelf at 100 Hz needs Q 6.274e-2 in APO, under korvel's 0.1: "
                             "give it a Q to export it";
    EXPECT_EQ(export_error(wide_shelf), wide);
    wide_shelf.bands[0].bypass = true;  // the Q test comes first
    EXPECT_EQ(export_error(wide_shelf), wide);

    // A gain that cannot be written: APO would play a 0 dB bell where we play none.
    Preset unwritable;
    unwritable.bands = {make(BandType::Peak, 100, 1, 1.0), make(BandType::Peak, 1000, std::nan(""), 1.0)};
    EXPECT_EQ(export_error(unwritable),
              "band 2: APO would play it up to 120.0 dB from what korvel plays at 48 kHz (korvel doesn't play "
              "bands at or above 23520 Hz): move it lower to export it");

    Preset left;
    left.bands = {make(BandType::Peak, 100, 1, 1.0), make(BandType::Peak, 200, 1, 1.0, 1.0, std::vector<std::size_t>{0})};
    EXPECT_EQ(export_error(left, true),
              "GraphicEQ has one curve for both channels: this preset has bands on one channel");
}

TEST(ApoExport, GraphicEqLine) {
    Preset flat;
    flat.global = 3.0;
    const std::string plain = export_graphic_eq(flat, info());
    // Frequencies are whole hertz and levels have one decimal. 127 points need 126 separators, and
    // a preset without bands repeats its preamp at each point.
    ASSERT_TRUE(plain.starts_with("GraphicEQ: 20 3.0; 21 3.0; "));
    EXPECT_TRUE(plain.ends_with("; 19871 3.0\n"));
    EXPECT_EQ(std::count(plain.begin(), plain.end(), ';'), 126);

    ExportInfo automatic = info();
    automatic.auto_preamp = true;
    const std::string leveled = export_graphic_eq(flat, automatic);
    EXPECT_EQ(leveled.find("3.0"), std::string::npos);
    EXPECT_TRUE(leveled.ends_with("; 19871 0.0\n"));

    // A +6 dB bell at 1 kHz under automatic preamp peaks at 0 dB or below, never -0.0.
    Preset bell;
    bell.bands = {make(BandType::Peak, 1000, 6, 4.0)};
    const std::string bell_text = export_graphic_eq(bell, automatic);
    EXPECT_EQ(bell_text.find("-0.0"), std::string::npos);
    double highest = -1e9;
    std::size_t points = 0;
    for (std::size_t at = std::string("GraphicEQ: ").size(); at < bell_text.size();) {
        // The last point has no separator after it: find gives npos, and the minimum cuts the text
        // just before its final line feed. Then end + 2 lies past the size and ends the loop.
        const std::size_t end = std::min(bell_text.find("; ", at), bell_text.size() - 1);
        const std::string point = bell_text.substr(at, end - at);  // "<Hz> <dB>"
        highest = std::max(highest, std::stod(point.substr(point.find(' ') + 1)));
        ++points;
        at = end + 2;
    }
    EXPECT_EQ(points, 127u);
    EXPECT_LE(highest, 0.0);
    EXPECT_NE(bell_text.find("20 -5."), std::string::npos);  // far from the bell: about -6 dB
}

}  // namespace apo_export_test
}  // namespace
}  // namespace korvel::eq::apo
