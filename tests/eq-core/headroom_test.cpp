/*
 * Checks the headroom calculations against answers that can be worked out by hand: the peak and
 * loudness of bands combined with stage curves, the reading and smoothing of those curves, and the
 * preamp drawn from a peak. Small builders make bells and constant curves whose levels are known
 * beforehand, and a separate filter formula confirms where a peak's edges lie. Stage curves are
 * linear factors on a grid of frequencies while bands are in dB, so many expected values convert
 * with 20 * log10. The tests share no state and can run in any order.
 */
#include "eq-core/headroom.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <vector>

namespace korvel::eq::headroom {
namespace {
namespace headroom_test {

constexpr double kPi = std::numbers::pi;

Band bell(double frequency, double gain, double q, std::optional<std::vector<std::size_t>> channels = {}) {
    Band band;
    band.type = BandType::Peak;
    band.frequency = frequency;
    band.gain = gain;
    band.q = q;
    band.bandwidth = 1.0;
    band.channels = std::move(channels);
    return band;
}

// The textbook (RBJ cookbook) peaking filter's level in dB, evaluated on the unit circle.
double cookbook_bell_db(double f0, double gain_db, double q, double f, double fs) {
    // The square root of the linear gain, because it enters twice: at f = f0 the ratio below
    // reduces to (alpha * a) / (alpha / a) = a * a. For 6 dB, a is 1.4125 and a * a is 1.995,
    // which is 6 dB again.
    const double a = std::pow(10.0, gain_db / 40.0);
    const double w0 = 2 * kPi * f0 / fs;
    const double alpha = std::sin(w0) / (2 * q);
    const std::complex<double> z1 = std::polar(1.0, -2 * kPi * f / fs);
    const std::complex<double> num = (1 + alpha * a) - 2 * std::cos(w0) * z1 + (1 - alpha * a) * z1 * z1;
    const std::complex<double> den = (1 + alpha / a) - 2 * std::cos(w0) * z1 + (1 - alpha / a) * z1 * z1;
    return 20 * std::log10(std::abs(num / den));
}

// `peak` and `typical` hold amplitudes but the two power curves hold squares, hence value * value.
// The last bin lies at (bins - 1) * step, so 2401 bins of 10 Hz end at 24000 Hz, half the 48 kHz
// rate used here.
Gain flat_gain(double value, double step, std::size_t bins) {
    Gain gain;
    gain.peak.assign(bins, value);
    gain.typical.assign(bins, value);
    gain.mid_power.assign(bins, value * value);
    gain.side_power.assign(bins, value * value);
    gain.step = step;
    return gain;
}

TEST(GoldenMax, FindsAnInteriorMaximumAndKeepsTheFirstPointOnTies) {
    const auto parabola = golden_max([](double x) { return 2.0 - (x - 3.0) * (x - 3.0); }, 0.0, 10.0);
    // The position is held less tightly than the value because a maximum is flat: 1e-8 away from
    // it the parabola drops by only 1e-16, which a double near 2.0 cannot show.
    EXPECT_NEAR(parabola.at, 3.0, 3e-8);
    EXPECT_NEAR(parabola.value, 2.0, 1e-12);

    const auto constant = golden_max([](double) { return 5.0; }, 0.0, 10.0);
    EXPECT_EQ(constant.value, 5.0);
    EXPECT_EQ(constant.at, 10.0 - 0.6180339887498949 * 10.0);  // the first interior point

    // Non-finite brackets end instead of spinning.
    const double inf = std::numeric_limits<double>::infinity();
    (void)golden_max([](double) { return 0.0; }, -inf, 1.0);
    (void)golden_max([](double) { return 0.0; }, std::nan(""), 1.0);
}

TEST(ChainPeak, FlatPresetPeaksAtItsGlobalFromTheLowestCandidate) {
    Preset preset;
    preset.global = -2.5;
    const ChainPeak peak = chain_peak(preset, {}, false, 2, 48000.0, false);
    EXPECT_EQ(peak.db, -2.5);
    // The curve is level, so the first candidate, 10 Hz, wins the tie and the 3 dB region spans
    // the whole grid. Its top must be the last 1/96-octave step below 24000 Hz, somewhere above
    // about 23827; the 1e-12 allows for rounding.
    EXPECT_EQ(peak.at, 10.0);
    EXPECT_EQ(peak.low, 10.0);
    EXPECT_LT(peak.high, 24000.0);
    EXPECT_GE(peak.high * std::pow(2.0, 1.0 / 96.0), 24000.0 * (1 - 1e-12));
    EXPECT_TRUE(peak.complete);
    EXPECT_EQ(chain_peak_db(preset, {}, false, 2, 48000.0, false), -2.5);
}

TEST(ChainPeak, SixDbBellPeaksAtItsCentreWithThreeDbEdges) {
    const double fs = 48000.0;
    Preset preset;
    preset.global = 1.0;
    preset.bands = {bell(1000.0, 6.0, 1.41)};
    for (bool matched : {false, true}) {
        SCOPED_TRACE(matched ? "matched" : "cookbook");
        const ChainPeak peak = chain_peak(preset, {}, false, 2, fs, matched);
        EXPECT_NEAR(peak.db, 7.0, 1e-6);
        EXPECT_NEAR(peak.at, 1000.0, 2.0);
        EXPECT_LT(peak.low, peak.at);
        EXPECT_GT(peak.high, peak.at);
        // The limit of 3.0 is the bell's own 6 dB less 3; the preset's global of 1 dB is left out
        // because the reference formula knows only the bell. That formula describes the cookbook
        // design, so the matched one is not compared.
        if (!matched) {
            // The edges are the last 1/96-octave steps still within 3 dB of the peak.
            const double step = std::pow(2.0, 1.0 / 96.0);
            EXPECT_GE(cookbook_bell_db(1000, 6, 1.41, peak.low, fs), 3.0);
            EXPECT_LT(cookbook_bell_db(1000, 6, 1.41, peak.low / step, fs), 3.0);
            EXPECT_GE(cookbook_bell_db(1000, 6, 1.41, peak.high, fs), 3.0);
            EXPECT_LT(cookbook_bell_db(1000, 6, 1.41, peak.high * step, fs), 3.0);
        }
    }
}

TEST(ChainPeak, ReportsTheChannelWithTheHighestPeak) {
    Preset preset;
    preset.bands = {bell(500.0, 3.0, 1.0, std::vector<std::size_t>{0}),
                    bell(4000.0, 8.0, 2.0, std::vector<std::size_t>{1})};
    // Channel 1 wins with its 8 dB. Adding the bands of both channels would lift the result by the
    // skirt of the 500 Hz bell. With a channel count of 1 only channel 0 remains, and with 0 there
    // is nothing to take a maximum of.
    const ChainPeak both = chain_peak(preset, {}, false, 2, 48000.0, false);
    EXPECT_NEAR(both.db, 8.0, 1e-6);
    EXPECT_NEAR(both.at, 4000.0, 8.0);
    const ChainPeak left_only = chain_peak(preset, {}, false, 1, 48000.0, false);
    EXPECT_NEAR(left_only.db, 3.0, 1e-6);
    EXPECT_NEAR(left_only.at, 500.0, 1.0);
    const ChainPeak none = chain_peak(preset, {}, false, 0, 48000.0, false);
    EXPECT_EQ(none.db, -std::numeric_limits<double>::infinity());
}

TEST(ChainPeak, StageCurvesAddToTheBands) {
    const double fs = 48000.0;
    // A stage that doubles a narrow region around 5 kHz (bins of 10 Hz).
    Gain bump = flat_gain(1.0, 10.0, 2401);
    // These bins cover 5000 to 5100 Hz. The bounds below reach one bin further on either side,
    // since a reading between two bins takes the larger neighbour.
    for (std::size_t k = 500; k <= 510; ++k) bump.peak[k] = 2.0;
    const std::vector<Gain> gains = {bump};
    const ChainPeak alone = chain_peak(Preset{}, gains, false, 2, fs, false);
    EXPECT_NEAR(alone.db, 20 * std::log10(2.0), 1e-9);
    EXPECT_GE(alone.at, 4990.0);
    EXPECT_LE(alone.at, 5110.0);

    // A bell and a flat stage gain: their dB add.
    Preset preset;
    preset.bands = {bell(1000.0, 6.0, 1.41)};
    const std::vector<Gain> flat = {flat_gain(2.0, 10.0, 2401)};
    EXPECT_NEAR(chain_peak_db(preset, flat, false, 2, fs, false), 6.0 + 20 * std::log10(2.0), 1e-6);

    // Gains on different grids multiply, read on the finest grid.
    const std::vector<Gain> two = {flat_gain(2.0, 10.0, 2401), flat_gain(1.5, 5.0, 4801)};
    EXPECT_NEAR(chain_peak_db(Preset{}, two, false, 2, fs, false), 20 * std::log10(3.0), 1e-9);
}

TEST(ChainPeak, TypicalSelectsTheTypicalCurves) {
    Gain gain = flat_gain(3.0, 10.0, 2401);
    gain.typical.assign(gain.typical.size(), 1.5);
    const std::vector<Gain> gains = {gain};
    EXPECT_NEAR(chain_peak_db(Preset{}, gains, false, 2, 48000.0, false), 20 * std::log10(3.0), 1e-9);
    EXPECT_NEAR(chain_peak_db(Preset{}, gains, true, 2, 48000.0, false), 20 * std::log10(1.5), 1e-9);
}

TEST(ChainPeak, DegenerateStageCurvesReadNothingOutOfRange) {
    // One curve has no bins and the others have steps that give no usable bin index when a
    // frequency is divided by them. For most of these calls no particular level is asked, just
    // that they return and the peak is not NaN.
    Gain empty;
    empty.step = 10.0;
    Gain zero_step = flat_gain(2.0, 0.0, 16);
    Gain nan_step = flat_gain(2.0, std::nan(""), 16);
    Gain negative_step = flat_gain(2.0, -5.0, 16);
    for (const Gain& g : {empty, zero_step, nan_step, negative_step}) {
        const std::vector<Gain> gains = {g};
        for (bool typical : {false, true}) {
            const ChainPeak peak = chain_peak(Preset{}, gains, typical, 2, 48000.0, false);
            EXPECT_FALSE(std::isnan(peak.db));
            (void)chain_loudness_db(Preset{}, gains, 2, false, 48000.0);
        }
        (void)g.at(1000.0);
        (void)g.mid_db(std::vector<double>{0.0, 1000.0, -1.0, std::nan("")});
    }
    EXPECT_EQ(empty.at(1000.0), 1.0);
}

TEST(GainCurve, ReadsBinsWithoutInterpolatingDownward) {
    Gain gain;
    gain.peak = {1.0, 3.0, 2.0, std::nan("")};
    gain.step = 100.0;
    EXPECT_EQ(gain.at(100.0), 3.0);   // on a bin
    EXPECT_EQ(gain.at(150.0), 3.0);   // between: the larger neighbour
    EXPECT_EQ(gain.at(250.0), 2.0);   // a NaN neighbour is ignored
    EXPECT_EQ(gain.at(-50.0), 1.0);   // below the grid: the first bin
    EXPECT_EQ(gain.at(std::nan("")), 1.0);
    EXPECT_TRUE(std::isnan(gain.at(1e9)));  // beyond the grid: the last bin, here NaN

    // The powers are 0, 10 and 20 dB, so 50 Hz reads 5 dB; interpolating the power itself would
    // give 5.5, or 7.4 dB. A frequency of 1000 Hz lies past the last bin and reads that bin.
    gain.mid_power = {1.0, 10.0, 100.0};
    const auto db = gain.mid_db(std::vector<double>{0.0, 50.0, 150.0, 1000.0});
    ASSERT_EQ(db.size(), 4u);
    EXPECT_NEAR(db[0], 0.0, 1e-12);
    EXPECT_NEAR(db[1], 5.0, 1e-12);  // linear in dB between bins
    EXPECT_NEAR(db[2], 15.0, 1e-12);
    EXPECT_NEAR(db[3], 20.0, 1e-12);
}

TEST(SmoothedGain, KeepsAConstantAndAveragesPowerOverItsWindow) {
    const std::vector<double> constant(500, 0.7);
    for (double v : smoothed_gain(constant, 7.5)) EXPECT_NEAR(v, 0.7, 1e-12);
    EXPECT_TRUE(smoothed_gain({}, 10.0).empty());

    // One loud bin at 1 kHz on a 10 Hz grid. At 1 kHz the window is half an ERB wide each
    // side: 12.35 * (1 + 4.37) = 66.3 Hz, bins 93 ... 107 (15 bins).
    std::vector<double> spike(300, 1.0);
    spike[100] = 4.0;
    const auto smoothed = smoothed_gain(spike, 10.0);
    // The mean is taken over squares: fourteen bins of 1 and one of 16 make 30 / 15 = 2, hence
    // 1.414.
    EXPECT_NEAR(smoothed[100], std::sqrt((14.0 + 16.0) / 15.0), 1e-12);

    for (double step : {0.0, std::nan(""), -3.0}) {
        EXPECT_EQ(smoothed_gain(spike, step).size(), spike.size());
    }
}

TEST(ChainLoudness, PowerAverageOverTheLogGrid) {
    Preset flat;
    flat.global = -4.0;
    EXPECT_NEAR(chain_loudness_db(flat, {}, 2, false, 48000.0), -4.0, 1e-9);

    Gain doubled_power = flat_gain(std::sqrt(2.0), 10.0, 2401);
    EXPECT_NEAR(chain_loudness_db(Preset{}, std::vector<Gain>{doubled_power}, 2, false, 48000.0),
                10 * std::log10(2.0), 1e-9);

    Gain mid_only = flat_gain(1.0, 10.0, 2401);
    mid_only.side_power.assign(2401, 0.0);  // cancels anti-phase input: 0.75 of the power stays
    EXPECT_NEAR(chain_loudness_db(Preset{}, std::vector<Gain>{mid_only}, 2, false, 48000.0),
                10 * std::log10(0.75), 1e-9);

    // One channel boosted by 6 dB everywhere, the other flat.
    Preset one_side;
    Band shelf;
    shelf.type = BandType::LowShelf;
    shelf.frequency = 24000.0 * 0.48;
    shelf.gain = 6.0;
    shelf.q = 0.7;
    shelf.channels = std::vector<std::size_t>{0};
    one_side.bands = {shelf};
    const double loudness = chain_loudness_db(one_side, {}, 2, false, 48000.0);
    EXPECT_GT(loudness, 0.0);
    // The bound is the power mean of one channel at 6 dB and one at 0, (3.98 + 1) / 2 = 2.49 or
    // 3.96 dB. The shelf falls away towards the top of the grid, so the result stays below it.
    EXPECT_LT(loudness, 10 * std::log10((1.0 + std::pow(10.0, 0.6)) / 2.0) + 1e-9);

    EXPECT_EQ(chain_loudness_db(flat, {}, 0, false, 48000.0), -std::numeric_limits<double>::infinity());
}

TEST(BandsCurve, LargestOverTheChannels) {
    Preset preset;
    preset.global = 1.0;
    // Opposite gains at one frequency: applied to a single channel they would cancel to the global
    // of 1 dB. Kept apart they give 1 + 6 = 7 and 1 - 6 = -5.
    preset.bands = {bell(1000.0, 6.0, 1.0, std::vector<std::size_t>{1}),
                    bell(1000.0, -6.0, 1.0, std::vector<std::size_t>{0})};
    const std::vector<double> at = {1000.0};
    EXPECT_NEAR(bands_curve(preset, at, 2, false, 48000.0)[0], 7.0, 1e-9);
    EXPECT_NEAR(bands_curve(preset, at, 1, false, 48000.0)[0], -5.0, 1e-9);
    EXPECT_EQ(bands_curve(preset, at, 0, false, 48000.0)[0], -std::numeric_limits<double>::infinity());
}

TEST(AutomaticPreamp, NegatedPeakRoundedDownToATenth) {
    struct Row {
        double peak_db, preamp_db;
    };
    // A peak of 3.04 needs -3.1, since -3.0 would leave 0.04 dB over. Peaks below 0 dB give no
    // boost, and the cut stops at -24 dB even for a peak of 30.
    for (const Row& row : std::vector<Row>{{3.04, -3.1}, {3.0, -3.0}, {2.96, -3.0}, {0.05, -0.1},
                                           {-2.0, 0.0}, {30.0, -24.0}, {0.0, 0.0}, {24.0, -24.0}}) {
        EXPECT_DOUBLE_EQ(automatic_preamp_db(row.peak_db), row.preamp_db) << row.peak_db;
    }

    Preset preset;
    preset.global = 5.0;  // excluded from the peak
    preset.bands = {bell(1000.0, 6.0, 1.41)};
    // Counting the global of 5 dB would give -11. After the bell is turned into a cut the curve
    // has nothing above 0 dB to make room for, so the preamp is 0.
    EXPECT_DOUBLE_EQ(automatic_preamp_db(preset, false, 48000.0), -6.0);
    preset.bands[0].gain = -6.0;
    EXPECT_EQ(automatic_preamp_db(preset, false, 48000.0), 0.0);
}

}  // namespace headroom_test
}  // namespace
}  // namespace korvel::eq::headroom
