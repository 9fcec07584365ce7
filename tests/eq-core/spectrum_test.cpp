/*
 * Checks a spectrum analyser that turns one frame of samples into a dB level per frequency band.
 * Most tests build a 96-band analyser at 48 kHz, feed it a sine placed on a chosen FFT bin and
 * read the band holding that bin. Band 95 covers bins 3176 to 3412, so the tone at bin 3300 lands
 * there. An analyser carries its levels from one call to the next, so the order of calls matters
 * and unrelated readings use separate analysers.
 */
#include "eq-core/spectrum.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <thread>
#include <utility>
#include <vector>

namespace korvel::eq::spectrum {
namespace {

using Edge = std::pair<std::size_t, std::size_t>;

// A full-scale sine at `bin` (fractional bins allowed) of an 8192-point frame.
std::vector<float> sine_at_bin(double bin) {
    // The 8192.0 below must equal this length, or the tone lands on another bin.
    std::vector<float> samples(Analyzer::fft_length);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<float>(
            std::sin(2.0 * std::numbers::pi * bin * static_cast<double>(i) / 8192.0));
    }
    return samples;
}

TEST(SpectrumAnalyzer, BandEdgesAt48kHzWith96Bands) {
    Analyzer analyzer(96, 48000.0);
    const auto edges = analyzer.edges();
    ASSERT_EQ(edges.size(), 96u);
    const std::vector<Edge> first(edges.begin(), edges.begin() + 5);
    EXPECT_EQ(first, (std::vector<Edge>{{3, 4}, {4, 5}, {4, 5}, {4, 5}, {5, 6}}));
    EXPECT_EQ(edges.back(), (Edge{3176, 3413}));
    for (const auto& [lo, hi] : edges) {
        EXPECT_LT(lo, hi);
        EXPECT_LE(hi, Analyzer::bin_count);
    }
}

TEST(SpectrumAnalyzer, BandsAboveNyquistOfALowRateReadTheNyquistBin) {
    Analyzer analyzer(96, 32000.0);
    const auto edges = analyzer.edges();
    // 20 kHz lies above 16 kHz: the top bands collapse onto the last bin.
    EXPECT_EQ(edges.back(), (Edge{4096, 4097}));
    // Both top bands hold the single bin 4096, which at 32 kHz is 4096 * 32000 / 8192 = 16,000 Hz.
    EXPECT_EQ(edges[94], (Edge{4096, 4097}));
    // A signal with all its energy at Nyquist: +1, -1, +1, ...
    std::vector<float> nyquist(Analyzer::fft_length);
    for (std::size_t i = 0; i < nyquist.size(); ++i) nyquist[i] = i % 2 == 0 ? 0.5f : -0.5f;
    const auto levels = analyzer.analyze(nyquist);
    EXPECT_GT(levels.back(), -10.0);
    EXPECT_EQ(levels[94], levels.back());
}

TEST(SpectrumAnalyzer, SilenceStaysAtTheFloor) {
    Analyzer analyzer(96, 48000.0);
    const std::vector<float> silence(Analyzer::fft_length, 0.0f);
    // Repeated calls show that the fall between calls does not carry a level below the floor.
    for (int call = 0; call < 3; ++call) {
        for (double level : analyzer.analyze(silence)) EXPECT_EQ(level, -120.0);
    }
    // Fewer samples than a frame (here none) read as silence.
    for (double level : analyzer.analyze({})) EXPECT_EQ(level, -120.0);
}

TEST(SpectrumAnalyzer, SineOnABinReadsZeroDbAndHalfwayReadsTheHannScallopLoss) {
    Analyzer on_bin(96, 48000.0);
    const auto on = on_bin.analyze(sine_at_bin(3300.0));
    EXPECT_NEAR(on[95], 0.0, 0.001);

    // Hann window half a bin off centre: sinc(1/2) / (1 - 1/4) = (2/pi) / 0.75.
    const double scallop_db = 20.0 * std::log10((2.0 / std::numbers::pi) / 0.75);
    ASSERT_NEAR(scallop_db, -1.42, 0.005);
    // A new analyser is needed: after the 0 dB reading above, the old one would still be falling
    // and read about -0.36 instead of -1.42.
    Analyzer halfway(96, 48000.0);
    const auto half = halfway.analyze(sine_at_bin(3300.5));
    EXPECT_NEAR(half[95], scallop_db, 0.01);
}

TEST(SpectrumAnalyzer, LevelsRiseAtOnceAndFallAQuarterOfTheWayPerCall) {
    Analyzer analyzer(96, 48000.0);
    const auto loud = sine_at_bin(3300.0);
    const std::vector<float> silence(Analyzer::fft_length, 0.0f);
    const double loud_db = analyzer.analyze(loud)[95];
    // The fall is a quarter of the remaining distance in dB: from 0 dB the calls read -30, -52.5,
    // -69.4 and -82.0.
    for (int k = 1; k <= 4; ++k) {
        const double level = analyzer.analyze(silence)[95];
        EXPECT_NEAR(level, -120.0 + std::pow(0.75, k) * (loud_db + 120.0), 1e-9) << "call " << k;
    }
    EXPECT_NEAR(analyzer.analyze(loud)[95], loud_db, 1e-9);
}

TEST(SpectrumAnalyzer, BandsSharingABinReportTheSameLevel) {
    Analyzer analyzer(96, 48000.0);
    const auto levels = analyzer.analyze(sine_at_bin(4.0));
    EXPECT_NEAR(levels[1], 0.0, 0.05);
    // Bands 1 to 3 all have the edges {4, 5}, so their levels match exactly, not just nearly.
    EXPECT_EQ(levels[1], levels[2]);
    EXPECT_EQ(levels[2], levels[3]);
}

TEST(SpectrumAnalyzer, AnalyzersMadeOnSeveralThreadsAtOnceAgree) {
    // FFT plans are made under one lock; each thread then runs its own.
    const auto tone = sine_at_bin(3300.0);
    // Sized before the threads start, so each thread writes its own element and nothing
    // reallocates.
    std::vector<double> top(4);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < top.size(); ++t) {
        // `t` is copied because the loop goes on changing it; the rest is captured by reference
        // and outlives the threads, which are joined below.
        threads.emplace_back([&, t] {
            Analyzer analyzer(96, 48000.0);
            top[t] = analyzer.analyze(tone)[95];
        });
    }
    for (auto& thread : threads) thread.join();
    for (double level : top) EXPECT_EQ(level, top[0]);
}

}  // namespace
}  // namespace korvel::eq::spectrum
