#include "plugins/limiter/limiter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "tests/plugins/limiter/signals.h"

namespace korvel_limiter::limiter {
namespace {
namespace limiter_test {

using testing::db;
using testing::true_peak_8x;

constexpr double kCeilingDb = -1.0;

// Runs interleaved stereo (or any channel count) through a stage, frame by frame.
std::vector<double> run(Limiter& stage, std::vector<double> signal, std::size_t channels,
                        std::vector<double>* gains = nullptr) {
    for (std::size_t i = 0; i + channels <= signal.size(); i += channels) {
        const double g = stage.tick(&signal[i], channels);
        if (gains) gains->push_back(g);
    }
    return signal;
}

std::vector<double> channel(const std::vector<double>& interleaved, std::size_t channels,
                            std::size_t k) {
    std::vector<double> out;
    for (std::size_t i = k; i < interleaved.size(); i += channels) out.push_back(interleaved[i]);
    return out;
}

bass::Bass bass_module(bool on, double fs, double cap_db = 6.0) {
    return bass::Bass(on, 2, cap_db, fs, kCeiling);
}

TEST(LimiterStage, SizesAtCommonRates) {
    struct Row {
        double fs;
        std::size_t hold;
        std::uint32_t latency;
    };
    // 2 ms rounded up, plus 6, less the interpolator's 24 frames; never below one frame.
    for (const Row& row : {Row{8000, 1, 24}, Row{44100, 71, 94}, Row{48000, 78, 101},
                           Row{96000, 174, 197}}) {
        Limiter stage(2, row.fs);
        EXPECT_EQ(stage.hold_frames(), row.hold) << row.fs;
        EXPECT_EQ(stage.latency(), row.latency) << row.fs;
    }
}

TEST(LimiterStage, LatencyAndHistoryAt48kWithAndWithoutDynamicBass) {
    // 3 x 78 + 71, plus ln(1e-30) / ln(e^(-1/4800)) = 331 572.25 rounded up.
    Limiter bare(2, 48000);
    EXPECT_EQ(bare.latency(), 101u);
    EXPECT_EQ(bare.history_frames(), 331878u);

    Limiter off(2, 48000);
    off.install_bass(bass_module(false, 48000));
    EXPECT_EQ(off.latency(), 101u);
    EXPECT_EQ(off.history_frames(), 331878u);

    // Bass on adds its 144-frame delay, its 150 ms release (69.0776 x 7200 = 497 358.4)
    // and its 50 ms meter fall (69.0776 x 2400 = 165 786.1), each rounded up.
    Limiter on(2, 48000);
    on.install_bass(bass_module(true, 48000));
    EXPECT_EQ(on.latency(), 245u);
    EXPECT_EQ(on.history_frames(), 331878u + 144u + 497359u + 165787u);
}

TEST(LimiterStage, SilenceComesOutDelayedAtUnityGain) {
    Limiter stage(2, 48000);
    std::vector<double> gains;
    const auto out = run(stage, std::vector<double>(2 * 500, 0.0), 2, &gains);
    for (double s : out) ASSERT_EQ(s, 0.0);
    for (double g : gains) ASSERT_EQ(g, 1.0);
}

TEST(LimiterStage, LoneFullScaleSampleLeavesAtExactlyTheCeiling) {
    Limiter stage(2, 48000);
    const std::size_t delay = 101;
    std::vector<double> in(2 * 200000, 0.0);
    in[0] = 1.0;  // channel 0, first frame
    std::vector<double> gains;
    const auto out = run(stage, in, 2, &gains);

    for (std::size_t f = 0; f < delay; ++f) EXPECT_EQ(out[2 * f], 0.0);
    EXPECT_EQ(out[2 * delay], 0.8912509381337456);
    EXPECT_EQ(out[2 * delay + 1], 0.0);
    for (std::size_t f = delay + 1; f < 400; ++f) EXPECT_EQ(out[2 * f], 0.0);

    // The gain comes down over the hold before the sample leaves (it never rises while
    // falling), then recovers monotonically and snaps to exactly 1.
    // The sample is judged from 24 frames on (a frame earlier, as the interpolated points
    // just before it), so the gain starts down at frame 23 and has all of the hold to fall.
    EXPECT_EQ(gains[22], 1.0);
    for (std::size_t f = 23; f <= delay; ++f) EXPECT_LT(gains[f], gains[f - 1]) << f;
    for (std::size_t f = delay + 1; f < gains.size(); ++f) {
        ASSERT_GE(gains[f], gains[f - 1]) << f;
        ASSERT_LE(gains[f], 1.0) << f;
    }
    // 100 ms release: 1/e of the dip is left 100 ms after the hold ends; home within 4 s.
    const double dip = 1.0 - kCeiling;
    const double after_100ms = 1.0 - gains[delay + 4800 + 78];
    EXPECT_NEAR(after_100ms / dip, std::exp(-1.0), 0.02);
    EXPECT_EQ(gains.back(), 1.0);
}

// A sine at a quarter of the rate, 45 degrees off its crest: every sample is 0.707 of
// the crest, so a sample-peak limiter would let its 0 dBFS crests through untouched.
TEST(LimiterStage, InterSamplePeaksOfAQuarterRateSineAreHeldAtTheCeiling) {
    const double fs = 48000;
    Limiter stage(2, fs);
    const std::size_t frames = 6000;
    std::vector<double> in(2 * frames, 0.0);
    for (std::size_t f = 1000; f < 4000; ++f) {  // a 62.5 ms burst amid silence
        const double s = std::sin(std::numbers::pi / 2 * static_cast<double>(f) + std::numbers::pi / 4);
        in[2 * f] = s;
        in[2 * f + 1] = -s;
    }
    EXPECT_GE(db(true_peak_8x(channel(in, 2, 0))), 0.0);  // the abrupt edges overshoot

    const auto out = run(stage, in, 2);
    // The 48-tap detector reads a quarter-rate crest 0.0095 dB low (its passband ripple
    // there), so crests may sit that far above -1 dBFS; nothing more gets through.
    constexpr double kDetectorRippleDb = 0.01;
    for (std::size_t k = 0; k < 2; ++k) {
        const double peak_db = db(true_peak_8x(channel(out, 2, k)));
        EXPECT_LE(peak_db, kCeilingDb + kDetectorRippleDb) << k;
        EXPECT_GT(peak_db, kCeilingDb - 0.05) << k;
    }
    // The samples themselves sit near 0.707 x 0.891 = 0.63 (a little lower while the gain
    // recovers from the overshoot of the burst's onset).
    EXPECT_NEAR(std::fabs(out[2 * 3900]), 0.63, 0.006);
}

TEST(LimiterStage, SignalWhoseTruePeakIsTheCeilingPassesUntouched) {
    // Crests on the samples at exactly the ceiling; the test is strictly greater.
    Limiter stage(1, 48000);
    // A 20 ms raised-cosine fade-in keeps the onset free of overshoot.
    std::vector<double> in(3000);
    for (std::size_t f = 0; f < in.size(); ++f) {
        const double fade = f < 960 ? 0.5 - 0.5 * std::cos(std::numbers::pi * f / 960.0) : 1.0;
        in[f] = fade * kCeiling * std::cos(std::numbers::pi / 2 * f);
    }
    std::vector<double> gains;
    const auto out = run(stage, in, 1, &gains);
    for (std::size_t f = 101; f < in.size(); ++f) ASSERT_EQ(out[f], in[f - 101]) << f;
    for (double g : gains) ASSERT_EQ(g, 1.0);
}

TEST(LimiterStage, LoudMixedSignalNeverExceedsTheCeilingWithOrWithoutDynamicBass) {
    // Bass plus treble at +4 dB, with a slow swell: the kind of music that hits a limiter.
    const double fs = 48000;
    const std::size_t frames = 9000;
    std::vector<double> in(2 * frames);
    for (std::size_t f = 0; f < frames; ++f) {
        const double t = static_cast<double>(f) / fs;
        const double swell = 0.6 + 0.4 * std::sin(2 * std::numbers::pi * 3 * t);
        const double bass = 1.2 * std::sin(2 * std::numbers::pi * 55 * t);
        const double treble = 0.4 * std::sin(2 * std::numbers::pi * 7000 * t + 1.0);
        in[2 * f] = swell * (bass + treble);
        in[2 * f + 1] = swell * (bass - treble);
    }
    for (bool bass_on : {false, true}) {
        Limiter stage(2, fs);
        stage.install_bass(bass_module(bass_on, fs, 6.0));
        const auto out = run(stage, in, 2);
        for (std::size_t k = 0; k < 2; ++k)
            EXPECT_LE(db(true_peak_8x(channel(out, 2, k))), kCeilingDb + 0.01) << bass_on << k;
    }
}

TEST(LimiterStage, ReplacementAtTheSameRateContinuesSeamlessly) {
    const double fs = 48000;
    std::vector<double> in(2 * 4000);
    for (std::size_t i = 0; i < in.size(); ++i) in[i] = 1.3 * std::sin(0.01 * static_cast<double>(i));

    Limiter whole(2, fs);
    const auto expected = run(whole, in, 2);

    Limiter first(2, fs);
    std::vector<double> head(in.begin(), in.begin() + 2 * 1500);
    std::vector<double> tail(in.begin() + 2 * 1500, in.end());
    auto out = run(first, head, 2);
    Limiter second(2, fs);
    second.inherit_state(first);
    const auto rest = run(second, tail, 2);
    out.insert(out.end(), rest.begin(), rest.end());
    EXPECT_EQ(out, expected);
}

TEST(LimiterStage, ReplacementAtAnotherRateStartsFresh) {
    std::vector<double> in(2 * 400, 0.5);
    Limiter old(2, 48000);
    run(old, in, 2);
    for (bool bass_on : {false, true}) {
        Limiter fresh(2, 44100);
        fresh.install_bass(bass::Bass(bass_on, 2, 0.0, 44100, kCeiling));
        fresh.inherit_state(old);
        const auto out = run(fresh, in, 2);
        const std::size_t silent = 94 + (bass_on ? 132 : 0);
        for (std::size_t i = 0; i < 2 * silent; ++i) ASSERT_EQ(out[i], 0.0) << bass_on << i;
        EXPECT_EQ(out[2 * silent], 0.5) << bass_on;
    }
}

TEST(LimiterStage, OddFramesAndNonFiniteSamples) {
    Limiter stage(2, 48000);
    // A longer frame: the extra sample is neither delayed nor scaled.
    double wide[3] = {0.25, -0.25, 7.0};
    stage.tick(wide, 3);
    EXPECT_EQ(wide[2], 7.0);
    EXPECT_EQ(wide[0], 0.0);
    // A shorter frame touches only its own channel.
    double narrow[2] = {0.5, 9.0};
    stage.tick(narrow, 1);
    EXPECT_EQ(narrow[1], 9.0);
    // NaN does not count as a peak: the gain stays at unity and the NaN passes through.
    double nan_frame[2] = {std::numeric_limits<double>::quiet_NaN(), 0.1};
    EXPECT_EQ(stage.tick(nan_frame, 2), 1.0);
    std::vector<double> gains;
    double frame[2];
    bool nan_seen = false;
    for (int f = 0; f < 200; ++f) {
        frame[0] = frame[1] = 0.0;
        gains.push_back(stage.tick(frame, 2));
        nan_seen = nan_seen || std::isnan(frame[0]);
    }
    EXPECT_TRUE(nan_seen);
    for (double g : gains) EXPECT_EQ(g, 1.0);
}

}  // namespace limiter_test
}  // namespace
}  // namespace korvel_limiter::limiter
