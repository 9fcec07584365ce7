// The response curves the application draws: one band's level against the RBJ cookbook
// evaluated here independently, the grid, graphic realisation, channel totals, the daemon's
// plugin curves brought onto the grid, and the stages' names.
#include <gtest/gtest.h>

#include <cmath>

#include "app/store/curve_functions.h"
#include "app/store/curves.h"
#include "tests/support/cookbook.h"

using namespace korvel::app;

namespace {

std::vector<double> one(std::uint8_t type, double frequency, double gain, double q, double at, double rate = 48000) {
    std::vector<double> out(1, 123.0);
    eq_band_response_db(type, false, &at, out.data(), 1, frequency, gain, 1.0, q, rate);
    return out;
}

Band bell(double frequency, double gain, std::optional<std::vector<std::int64_t>> channels = std::nullopt) {
    Band b;
    b.frequency = frequency;
    b.gain = gain;
    b.bandwidth = 1;
    b.q = 1.41;
    b.channels = std::move(channels);
    return b;
}

}  // namespace

TEST(CurveFunctions, APeakReadsAsTheCookbookSaysAndUnknownShapesAreFlat) {
    for (double at : {20.0, 250.0, 999.0, 1000.0, 4000.0, 15000.0})
        EXPECT_NEAR(one(0, 1000, 6, 1.41, at)[0], korvel::testing::cookbook_peak_db(1000, 6, 1.41, at, 48000), 1e-9)
            << at;
    for (std::uint8_t code : {1, 2, 7, 8, 11, 255}) EXPECT_EQ(one(code, 1000, 6, 1.41, 1000)[0], 0.0) << int(code);
    for (std::uint8_t code : {3, 4, 5, 6}) EXPECT_GT(std::abs(one(code, 1000, 0, 1.41, 700)[0]), 0.01) << int(code);
    EXPECT_EQ(one(0, 30000, 6, 1.41, 1000)[0], 0.0);  // above 0.49 of the rate: nothing
    EXPECT_EQ(one(0, 1000, 6, 0, 700), one(0, 1000, 6, -1, 700));  // no Q: the bandwidth governs
    // A notch read at its very centre stays finite, far below everything else.
    const double centre = one(6, 1000, 0, 1.41, 1000)[0];
    EXPECT_TRUE(std::isfinite(centre));
    EXPECT_LT(centre, -200);
    double untouched = 5;
    eq_band_response_db(0, false, nullptr, &untouched, 0, 1000, 6, 1, 1.41, 48000);
    EXPECT_EQ(untouched, 5);
    EXPECT_EQ(eq_graphic_octaves(), 1.5);
}

TEST(CurveFunctions, TheGraphicSolverLeavesBandsAboveTheLimitAtZero) {
    double targets[10] = {};
    double gains[10];
    eq_graphic_solve(targets, false, gains, 48000);
    for (double g : gains) EXPECT_EQ(g, 0.0);
    for (double& t : targets) t = 6;
    eq_graphic_solve(targets, false, gains, 32000);
    EXPECT_EQ(gains[9], 0.0);  // 16 kHz is not below 0.49 of 32 kHz
    EXPECT_NE(gains[0], 0.0);
}

TEST(Curves, TheGridRunsFromTwentyHertzToTwentyKilohertzInEqualLogSteps) {
    const auto& f = Curves::frequencies();
    ASSERT_EQ(f.size(), 240u);
    EXPECT_DOUBLE_EQ(f[0], 20);
    EXPECT_NEAR(f[239], 20000, 1e-9);
    EXPECT_DOUBLE_EQ(f[119], 20 * std::pow(1000.0, 119.0 / 239.0));
    for (auto [hz, index] : {std::pair{20.0, 0}, {5.0, 0}, {20000.0, 239}, {40000.0, 239}, {-1.0, 0}})
        EXPECT_EQ(Curves::index(hz), index) << hz;
}

TEST(Curves, ChannelTotalsHoldTheBandsThatApplyToThem) {
    Preset p;
    p.bands = {bell(100, 6), bell(1000, 6, std::vector<std::int64_t>{1}), bell(5000, 6, std::vector<std::int64_t>{}),
               bell(10000, 6)};
    p.bands[3].bypass = true;
    p.global = -20;  // no part of the totals
    const PresetCurves c = Curves::preset(p, 48000, false);
    ASSERT_EQ(c.bands.size(), 4u);
    const int at1k = Curves::index(1000);
    EXPECT_NEAR(c.channels[1][at1k] - c.channels[0][at1k], c.bands[1][at1k], 1e-12);
    EXPECT_NEAR(c.channels[0][at1k], c.bands[0][at1k], 1e-12);  // the empty list counts nowhere
    for (double v : c.bands[3]) EXPECT_EQ(v, 0.0);
    // The name and the preamp leave the cached curves as they are; a band change does not.
    p.name = "Renamed";
    p.global = 3;
    EXPECT_EQ(Curves::preset(p, 48000, false), c);
    p.bands[0].gain = 3;
    EXPECT_NE(Curves::preset(p, 48000, false), c);
}

TEST(Curves, AGraphicPresetOfTenBandsPlaysItsSolvedGainsAtTheGraphicWidth) {
    Preset p;
    p.kind = Kind::graphic;
    for (double hz : {32, 64, 125, 250, 500, 1000, 2000, 4000, 8000, 16000}) {
        p.bands.push_back(bell(hz, 4));
        p.bands.back().q.reset();  // the graphic width governs
    }
    const auto bands = Curves::realized(p, 48000, false);
    for (const Band& b : bands) EXPECT_EQ(b.bandwidth, 1.5);
    const auto totals = Curves::preset(p, 48000, false).channels[0];
    // The sliders are met at their centres (the grid's point nearest 1 kHz is 1031 Hz).
    EXPECT_NEAR(totals[Curves::index(1000)], 4, 0.3);
    p.bands.pop_back();
    EXPECT_EQ(Curves::realized(p, 48000, false), p.bands);  // nine bands play as they are
}

TEST(Curves, PluginCurvesComeOntoTheGridAndWrongLengthsAreDropped) {
    ResponseCurve reply;
    reply.frequencies = {100, 1000};
    reply.correction = ResponseCorrection{"hp", {{0, 10}}};
    reply.plugins = std::vector<PluginCurve>{{"tone", {0, 10}, std::vector<double>{1, 1}}, {"short", {1}, std::nullopt}};
    const auto curves = Curves::plugins(reply);
    ASSERT_EQ(curves.size(), 2u);
    EXPECT_EQ(curves[0].id, "correction");
    EXPECT_FALSE(curves[0].right);
    const auto& grid = Curves::frequencies();
    for (std::size_t i = 0; i < grid.size(); ++i) {
        const double expected = grid[i] < 100 ? 0 : grid[i] > 1000 ? 10 : 10 * std::log10(grid[i] / 100);
        EXPECT_NEAR(curves[0].db[i], expected, 1e-9) << grid[i];
    }
    EXPECT_EQ(Curves::sum(curves, 1)[0], 1.0);  // the tone's right channel, the correction's db
    EXPECT_TRUE(Curves::changesSound(curves));
    EXPECT_FALSE(Curves::changesSound({{"quiet", std::vector<double>(240, 0.1), std::nullopt}}));
    reply.frequencies = {100};
    EXPECT_TRUE(Curves::plugins(reply).empty());
}

TEST(Curves, StagesAreNamedForPeople) {
    for (auto [id, name] : {std::pair{"loudness", "Loudness Compensation"}, {"dac-sync", "RER Odud"},
                            {"personal-autoeq", "Personal Autoeq"}, {"linear-phase", "Linear Phase"},
                            {"correction", "Correction"}})
        EXPECT_EQ(Curves::pluginName(id), name);
    EXPECT_FALSE(Curves::names({{"tone", std::vector<double>(240, 0.0), std::nullopt}}));
}
