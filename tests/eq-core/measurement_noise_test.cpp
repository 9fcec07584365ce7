// The room measurement's periodic noise: its level and peaks, its lines (the same at
// 44.1 and 48 kHz, pink, nothing between them), and finding where in its period a
// recording starts. The lines are read with direct sums, not with the FFT that made them.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "eq-core/measurement_noise.h"

namespace korvel::eq {
namespace {
namespace measurement_noise_test {

// The noise's content at `hz`, by a direct sum over `repeats` periods.
std::complex<double> at(const std::vector<float>& period, double rate, double hz, std::size_t repeats = 1) {
    std::complex<double> sum;
    for (std::size_t i = 0; i < repeats * period.size(); ++i)
        sum += static_cast<double>(period[i % period.size()]) *
               std::polar(1.0, -2 * std::numbers::pi * hz * static_cast<double>(i) / rate);
    return sum / static_cast<double>(repeats * period.size());
}

TEST(MeasurementNoise, OnePeriodIsPinkLinesThatAreTheSameAtEveryRate) {
    const auto at48 = measurement_noise::one_period(48000), at44 = measurement_noise::one_period(44100);
    ASSERT_EQ(at48.size(), 128000u);
    ASSERT_EQ(at44.size(), 117600u);
    EXPECT_TRUE(measurement_noise::one_period(0).empty());
    EXPECT_TRUE(measurement_noise::one_period(std::nan("")).empty());
    // The kept period is the same period, made once for a rate.
    EXPECT_EQ(*measurement_noise::kept_period(48000), at48);
    EXPECT_EQ(measurement_noise::kept_period(48000), measurement_noise::kept_period(48000));
    EXPECT_TRUE(measurement_noise::kept_period(0)->empty());
    double squares = 0, peak = 0;
    for (float x : at48) squares += static_cast<double>(x) * x, peak = std::max(peak, std::abs(static_cast<double>(x)));
    const double rms = std::sqrt(squares / static_cast<double>(at48.size()));
    EXPECT_NEAR(rms, measurement_noise::kRms, 0.001);
    EXPECT_LT(20 * std::log10(peak / rms), 7.0) << "peaks stay low";

    const double l100 = std::norm(at(at48, 48000, 100.125)), l1000 = std::norm(at(at48, 48000, 1000.125));
    EXPECT_NEAR(10 * std::log10(l100 / l1000), 10.0, 0.01) << "a tenth of the power at ten times the frequency";
    EXPECT_LT(std::norm(at(at48, 48000, 1000.3125, 2)), l1000 * 1e-6) << "nothing between the lines";
    EXPECT_LT(std::norm(at(at48, 48000, 10.125)), l1000 * 1e-6) << "nothing below 15 Hz";
    for (double hz : {30.0, 1000.125, 9000.0}) {
        const auto a = at(at48, 48000, hz), b = at(at44, 44100, hz);
        EXPECT_NEAR(std::abs(a - b) / std::abs(a), 0.0, 0.01) << hz << " Hz";
    }
}

TEST(MeasurementNoise, FindsWhereInItsPeriodARecordingStarts) {
    const auto noise = measurement_noise::one_period(48000);
    const std::size_t n = noise.size();
    struct Case {
        std::size_t offset;
        float sign;
    };
    for (const Case& c : {Case{0, 1}, Case{12345, 1}, Case{n - 1, 1}, Case{70000, -1}}) {
        std::vector<float> heard(n);
        for (std::size_t i = 0; i < n; ++i) heard[i] = c.sign * 0.01f * noise[(i + c.offset) % n];
        EXPECT_EQ(measurement_noise::offset_of(heard, 48000), c.offset);
    }
    EXPECT_EQ(measurement_noise::offset_of(std::vector<float>(n - 1), 48000), 0u) << "not one period";
}

}  // namespace measurement_noise_test
}  // namespace
}  // namespace korvel::eq
