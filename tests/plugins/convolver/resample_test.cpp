// The convolver's resampling checked against what libsoxr publishes for its very high
// quality: a pass band to 91.3 % of the lower Nyquist frequency with at most 0.01 dB of
// roll-off, and 28 bits of precision (some 170 dB of rejection in the stop band).

#include <cmath>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include "plugins/convolver/resample.h"

namespace korvel_convolver {
namespace {

std::vector<double> sine(double hz, double rate_hz, std::size_t n, double level) {
    std::vector<double> out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = level * std::sin(2 * std::numbers::pi * hz * double(i) / rate_hz);
    return out;
}

// The least-squares sinusoid at `hz` over `n` samples from `start`: its amplitude, and
// what is left once it is taken out, as an RMS level.
struct Fit {
    double amplitude = 0.0;
    double residual = 0.0;
};

Fit fit(const std::vector<double>& x, std::size_t start, std::size_t n, double hz, double rate_hz) {
    double ss = 0, cc = 0, sc = 0, xs = 0, xc = 0;
    for (std::size_t i = start; i < start + n; ++i) {
        const double w = 2 * std::numbers::pi * hz * double(i) / rate_hz;
        const double s = std::sin(w), c = std::cos(w);
        ss += s * s, cc += c * c, sc += s * c, xs += x[i] * s, xc += x[i] * c;
    }
    const double det = ss * cc - sc * sc;
    const double a = (xs * cc - xc * sc) / det, b = (xc * ss - xs * sc) / det;
    double left = 0;
    for (std::size_t i = start; i < start + n; ++i) {
        const double w = 2 * std::numbers::pi * hz * double(i) / rate_hz;
        const double e = x[i] - a * std::sin(w) - b * std::cos(w);
        left += e * e;
    }
    return {std::hypot(a, b), std::sqrt(left / double(n))};
}

double db(double ratio) { return 20 * std::log10(ratio); }

// 44.1 kHz to 48 kHz: a sine in the pass band comes out at its own frequency (nothing
// else is left beside a sinusoid of exactly that frequency) and its own level.
TEST(Resample, ASineInThePassBandKeepsItsFrequencyAndLevel) {
    for (double hz : {100.0, 1000.0, 10000.0, 20000.0}) {
        const std::vector<double> in = sine(hz, 44100.0, 44100, 0.5);
        const auto out = resample(in, 44100.0, 48000.0);
        ASSERT_TRUE(out) << hz;
        ASSERT_EQ(out->size(), 48000u);
        // The middle, away from the edges where the signal starts and stops.
        const Fit f = fit(*out, 8000, 32000, hz, 48000.0);
        EXPECT_NEAR(db(f.amplitude / 0.5), 0.0, 0.01) << hz << " Hz";
        EXPECT_LT(db(f.residual / 0.5), -120.0) << hz << " Hz";
    }
}

// 48 kHz to 44.1 kHz: a tone above the new Nyquist frequency is rejected, one below it
// kept.
TEST(Resample, AToneAboveTheLowerNyquistFrequencyIsRejected) {
    const auto kept = resample(sine(20000.0, 48000.0, 48000, 0.5), 48000.0, 44100.0);
    const auto rejected = resample(sine(23000.0, 48000.0, 48000, 0.5), 48000.0, 44100.0);
    ASSERT_TRUE(kept && rejected);
    EXPECT_NEAR(db(fit(*kept, 8000, 28000, 20000.0, 44100.0).amplitude / 0.5), 0.0, 0.01);
    double peak = 0;
    for (std::size_t i = 8000; i < 36000; ++i) peak = std::max(peak, std::fabs((*rejected)[i]));
    EXPECT_LT(db(peak / 0.5), -140.0);
}

// An impulse stays where it was in time: libsoxr's own delay is taken out, and the
// result is as long as the input's duration at the new rate.
TEST(Resample, AClickStaysInPlaceAndTheLengthFollowsTheRatio) {
    std::vector<double> click(4410, 0.0);
    click[1000] = 1.0;
    const auto out = resample(click, 44100.0, 48000.0);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->size(), resampled_length(4410, 44100.0, 48000.0));
    EXPECT_EQ(out->size(), 4800u);
    std::size_t peak = 0;
    for (std::size_t i = 0; i < out->size(); ++i)
        if (std::fabs((*out)[i]) > std::fabs((*out)[peak])) peak = i;
    // 1000 samples at 44.1 kHz are 1088.4 at 48 kHz.
    EXPECT_TRUE(peak == 1088 || peak == 1089) << peak;
    EXPECT_EQ(resample(click, 48000.0, 48000.0), click) << "the same rate leaves it as it is";
}

TEST(Resample, AStopAskedForGivesNothing) {
    const std::atomic<bool> stop{true};
    EXPECT_FALSE(resample(sine(1000.0, 8000.0, 160000, 0.5), 8000.0, 192000.0, &stop));
}

}  // namespace
}  // namespace korvel_convolver
