// The graph's arithmetic: where frequencies and levels are drawn, the dB range a preset
// needs and its glide, the named regions, and the preset curves against the DSP core's
// whole-preset response and the cookbook's own properties.
#include <cmath>
#include <functional>

#include <gtest/gtest.h>

#include "app/ui/graph/graph_scale.h"
#include "app/store/curves.h"
#include "eq-core/preset.h"

namespace korvel::app::ui {
namespace {
namespace graph_scale_test {

Band peak(double hz, double db, double octaves = 1) {
    Band b;
    b.frequency = hz;
    b.gain = db;
    b.bandwidth = octaves;
    return b;
}

// One band's curve on the grid, as the graph draws it.
std::vector<double> oneBand(const Band& band, double rateHz, bool matched) {
    Preset p;
    p.bands = {band};
    return Curves::computed(p, rateHz, matched).bands.front();
}

TEST(GraphScale, MapsFrequencyAndLevelToPoints) {
    const GraphScale s{QSizeF(600, 300), 12};
    struct Case {
        double hz, x;
    };
    for (auto [hz, x] : {Case{20, 0}, {200, 200}, {2000, 400}, {20000, 600}}) {
        EXPECT_NEAR(s.x(hz), x, 1e-9) << hz;
        EXPECT_NEAR(s.frequency(x), hz, 1e-9) << x;
    }
    struct Level {
        double db, y;
    };
    // Beyond twice the top a level is drawn at twice the top.
    for (auto [db, y] : {Level{12, 0}, {0, 150}, {-12, 300}, {24, -150}, {30, -150}, {-24, 450}, {-40, 450}})
        EXPECT_NEAR(s.y(db), y, 1e-9) << db;
    EXPECT_EQ(s.path(std::vector<double>(240, 0)).elementCount(), 240);
    EXPECT_EQ(s.path(std::vector<double>(10, 0)).elementCount(), 10);
    EXPECT_TRUE(s.path({}).isEmpty());
}

// A band's line starts where the band starts to stand: at its first point when it stands
// from 20 Hz on, else on the 0 dB line at the left edge; never at the top-left corner.
TEST(GraphScale, ABandsLineStartsAtItsFirstStandingPoint) {
    const GraphScale s{QSizeF(600, 300), 12};
    const std::size_t n = Curves::frequencies().size();
    struct Case {
        const char* what;
        std::vector<double> curve;
        QPointF start;
    };
    std::vector<double> fromStart(n, 0.0), later(n, 0.0);
    for (std::size_t j = 0; j < 20; ++j) fromStart[j] = -6.0 * (20.0 - static_cast<double>(j)) / 20.0;
    for (std::size_t j = 100; j < 120; ++j) later[j] = 3.0;
    for (const Case& c : {Case{"standing at 20 Hz", fromStart, QPointF(0, s.y(-6))},
                          Case{"standing in the middle", later, QPointF(0, 150)},
                          Case{"flat", std::vector<double>(n, 0.0), QPointF(0, 150)}}) {
        const QPainterPath line = s.line(c.curve);
        ASSERT_GT(line.elementCount(), 1) << c.what;
        const auto first = line.elementAt(0);
        EXPECT_TRUE(first.isMoveTo()) << c.what;
        EXPECT_NEAR(first.x, c.start.x(), 1e-9) << c.what;
        EXPECT_NEAR(first.y, c.start.y(), 1e-9) << c.what;
        for (int i = 1; i < line.elementCount(); ++i) EXPECT_TRUE(line.elementAt(i).isLineTo()) << c.what << " element " << i;
    }
}

TEST(GraphRange, TheTopFollowsThePeakBetween12And24Smoothly) {
    struct Case {
        double peak, top;
    };
    for (auto [peak, top] : {Case{0, 12}, {5, 12}, {7.5, 12}, {10, 12.78125}, {-10, 12.78125}, {12, 14.5}, {20, 22.46875},
                             {23.5, 24}, {40, 24}})
        EXPECT_DOUBLE_EQ(GraphRange::top(peak), top) << peak;
}

TEST(GraphRange, ThePeakCountsShapingBandsAndPlugins) {
    Preset lowPass;
    Band cut = peak(1000, 18);
    cut.type = 3;
    lowPass.bands = {cut};
    EXPECT_EQ(GraphRange::peak(lowPass, std::vector<std::vector<double>>(1, std::vector<double>(240, 0))), 0);
    Preset bypassed;
    bypassed.bands = {peak(1000, 9)};
    bypassed.bands[0].bypass = true;
    EXPECT_GE(GraphRange::peak(bypassed, Curves::preset(bypassed, 48000, false).bands), 9);
    Preset flat;
    std::vector<std::vector<double>> plugins{std::vector<double>(240, 0), std::vector<double>(240, -15)};
    EXPECT_DOUBLE_EQ(GraphRange::peak(flat, {}, &plugins), 15);
}

TEST(Glide, RisesWithoutOvershootAndRetargetsContinuously) {
    Glide g;
    g.retarget(24, 0, true);
    EXPECT_DOUBLE_EQ(g.value(0), 12);
    double last = 12;
    for (double t = 0.01; t < Glide::settling; t += 0.01) {
        const double v = g.value(t);
        EXPECT_GE(v, last);
        EXPECT_LE(v, 24);
        EXPECT_NEAR(v, 24 - 12 * std::exp(-Glide::omega * t) * (1 + Glide::omega * t), 1e-9);
        last = v;
    }
    EXPECT_EQ(g.value(Glide::settling), 24);
    // Retargeting mid-flight keeps the value where it is.
    const double at = g.value(0.1);
    g.retarget(12, 0.1, true);
    EXPECT_NEAR(g.value(0.1), at, 1e-9);
    g.retarget(18, 0.2, false);
    EXPECT_EQ(g.value(0.2), 18);
}

TEST(Region, NamesTheStretchAFrequencyFallsIn) {
    struct Case {
        double hz;
        const char* name;
    };
    for (auto [hz, name] : {Case{10, "Sub"}, {20, "Sub"}, {60, "Bass"}, {200, "Low Mids"}, {1000, "Mids"}, {10000, "Air"},
                            {25000, "Air"}, {NAN, "Sub"}})
        EXPECT_EQ(Region::containing(hz).name, name) << hz;
}

TEST(PresetCurves, APeakReadsItsGainAtItsFrequencyAndNothingFarAway) {
    const double centre = Curves::frequencies()[120];  // a grid point
    const auto curve = oneBand(peak(centre, 6), 48000, false);
    EXPECT_NEAR(curve[120], 6, 1e-9);
    EXPECT_NEAR(curve[0], 0, 0.05);
    // No shape for codes outside the accepted set; a notch at its centre stays finite.
    for (std::int64_t code : {1, 2, 7, 8, 11, 255, 300, -1}) {
        Band b = peak(1000, 6);
        b.type = code;
        for (double v : oneBand(b, 48000, false)) ASSERT_EQ(v, 0) << code;
    }
    Band notch = peak(centre, 0);
    notch.type = 6;
    for (double v : oneBand(notch, 48000, false)) EXPECT_TRUE(std::isfinite(v));
    EXPECT_EQ(Curves::frequencies().front(), 20);
    EXPECT_NEAR(Curves::frequencies().back(), 20000, 1e-9);
}

// The daemon's own response of the bands, on one channel (`alone`: the one band, on every
// channel).
std::vector<double> daemonCurve(const std::vector<Band>& bands, std::size_t channel, double rateHz, bool matched,
                                std::optional<std::size_t> alone = std::nullopt) {
    eq::Preset core;
    for (std::size_t i = 0; i < bands.size(); ++i) {
        if (alone && i != *alone) continue;
        const Band& b = bands[i];
        eq::Band c;
        c.type = static_cast<eq::BandType>(b.type);
        c.frequency = b.frequency;
        c.gain = b.gain;
        c.bandwidth = b.bandwidth;
        c.q = b.q;
        c.bypass = b.bypass;
        if (b.channels && !alone) c.channels = std::vector<std::size_t>(b.channels->begin(), b.channels->end());
        core.bands.push_back(c);
    }
    return core.curve_db(channel, Curves::frequencies(), matched, rateHz);
}

TEST(PresetCurves, TheTotalsAreTheDaemonsWholePresetResponse) {
    // The daemon's own cascade response per channel is the reference for the totals.
    Preset p;
    p.bands = {peak(80, 5), peak(1200, -7, 0.5), peak(9000, 4, 2)};
    p.bands[1].q = 2.5;
    p.bands[2].channels = std::vector<std::int64_t>{1};
    Band shelf = peak(300, 3);
    shelf.type = 9;
    p.bands.push_back(shelf);
    const auto curves = Curves::preset(p, 44100, true);
    for (std::size_t ch = 0; ch < 2; ++ch) {
        const auto reference = daemonCurve(p.bands, ch, 44100, true);
        for (std::size_t j = 0; j < reference.size(); ++j) ASSERT_NEAR(curves.channels[ch][j], reference[j], 1e-9) << ch << " " << j;
    }
}

// A drag asks for the curves of a preset one band away from the last one asked for, step
// after step: each answer is the daemon's response of that preset, band by band and in
// total, whatever changed since (a band's gain, frequency, channels or bypass, the rate,
// the design, a band added).
TEST(PresetCurves, EachStepOfADragIsTheDaemonsResponseOfThePresetThen) {
    Preset p;
    p.bands = {peak(80, 5), peak(1200, -7, 0.5), peak(9000, 4, 2), peak(300, 2)};
    double rate = 48000;
    bool matched = false;
    const struct Step {
        const char* what;
        std::function<void(Preset&)> change;
    } steps[] = {
        {"first", [](Preset&) {}},
        {"a gain", [](Preset& q) { q.bands[1].gain = -3; }},
        {"the same gain again", [](Preset& q) { q.bands[1].gain = 1.5; }},
        {"a frequency", [](Preset& q) { q.bands[1].frequency = 2000; }},
        {"another band", [](Preset& q) { q.bands[3].gain = -6; }},
        {"channels", [](Preset& q) { q.bands[2].channels = std::vector<std::int64_t>{1}; }},
        {"bypass", [](Preset& q) { q.bands[0].bypass = true; }},
        {"a band added", [](Preset& q) { q.bands.push_back(peak(5000, 3)); }},
        {"a gain after the add", [](Preset& q) { q.bands[4].gain = 7; }},
        {"the rate", [&](Preset&) { rate = 44100; }},
        {"the design", [&](Preset&) { matched = true; }},
        {"a gain after the design", [](Preset& q) { q.bands[2].gain = -2; }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.change(p);
        const auto curves = Curves::preset(p, rate, matched);
        ASSERT_EQ(curves.bands.size(), p.bands.size());
        for (std::size_t ch = 0; ch < 2; ++ch) {
            const auto reference = daemonCurve(p.bands, ch, rate, matched);
            for (std::size_t j = 0; j < reference.size(); ++j)
                ASSERT_NEAR(curves.channels[ch][j], reference[j], 1e-9) << "channel " << ch << " point " << j;
        }
        for (std::size_t b = 0; b < p.bands.size(); ++b) {
            const auto reference = daemonCurve(p.bands, 0, rate, matched, b);
            for (std::size_t j = 0; j < reference.size(); ++j)
                ASSERT_NEAR(curves.bands[b][j], reference[j], 1e-9) << "band " << b << " point " << j;
        }
    }
}

TEST(PresetCurves, AGraphicPresetMeetsItsSlidersAtTheCentres) {
    Preset g;
    g.kind = Kind::graphic;
    const double sliders[10] = {6, 4, 0, -3, -6, 0, 3, 5, 2, -4};
    const double centres[10] = {32, 64, 125, 250, 500, 1000, 2000, 4000, 8000, 16000};
    for (int i = 0; i < 10; ++i) g.bands.push_back(peak(centres[i], sliders[i], 1));
    const auto curves = Curves::preset(g, 48000, false);
    for (int i = 0; i < 10; ++i) EXPECT_NEAR(curves.channels[0][static_cast<std::size_t>(Curves::index(centres[i]))], sliders[i], 0.6) << centres[i];
}

}  // namespace graph_scale_test
}  // namespace
}  // namespace korvel::app::ui
