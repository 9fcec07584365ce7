#include "plugins/limiter/bass.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "plugins/limiter/limiter.h"
#include "tests/plugins/limiter/signals.h"

namespace korvel_limiter::bass {
namespace {
namespace bass_test {

using limiter::kCeiling;
using limiter::Limiter;
using testing::db;
using testing::max_second_difference;

constexpr double kFs = 48000;

double sine(double freq_hz, std::size_t frame, double amplitude = 1.0) {
    return amplitude * std::sin(2.0 * std::numbers::pi * freq_hz * static_cast<double>(frame) / kFs);
}

// A limiter delay line holding `frames` frames of a signal, oldest first.
struct Line {
    std::vector<double> samples;
    std::size_t channels;
    FrameLine view() const { return {samples, channels, 0}; }
};

TEST(DynamicBass, DelayIsThreeMillisecondsRounded) {
    struct Row {
        double fs;
        std::size_t frames;
    };
    for (const Row& row : {Row{44100, 132}, Row{48000, 144}, Row{96000, 288}, Row{100, 1},
                           Row{-5, 1}, Row{std::numeric_limits<double>::quiet_NaN(), 1}})
        EXPECT_EQ(delay_frames_for(row.fs), row.frames) << row.fs;
}

// A steady 20 Hz sine at full scale is nearly all bass (the 120 Hz low-pass passes
// 0.99961 of it), so the cut asked for is the one that brings its peak to the ceiling:
// -20 log10(1 - (1 - 0.89125) / 0.99961) = 1.0019 dB, unless the cap is lower.
TEST(DynamicBass, CutTakesTheBassExcessOutUpToTheCap) {
    const double bass_share = 1.0 / std::sqrt(1.0 + std::pow(20.0 / 120.0, 4));
    const double wanted_db = -20.0 * std::log10(1.0 - (1.0 - kCeiling) / bass_share);
    struct Row {
        double cap_db;
        double target_db;
    };
    for (const Row& row : {Row{0.0, 0.0}, Row{0.5, 0.5}, Row{6.0, wanted_db},
                           Row{std::numeric_limits<double>::quiet_NaN(), 0.0}}) {
        Bass module(true, 1, row.cap_db, kFs, kCeiling);
        double out_peak = 0.0;
        double highest_cut = 0.0;
        double highest_target = 0.0;
        for (std::size_t f = 0; f < 48000; ++f) {
            double x = sine(20, f);
            module.tick(&x, 1);
            highest_cut = std::max(highest_cut, module.cut_db());
            highest_target = std::max(highest_target, module.target_cut_db());
            if (f > 24000) out_peak = std::max(out_peak, std::fabs(x));
        }
        const double cap = std::isnan(row.cap_db) ? 0.0 : row.cap_db;
        EXPECT_LE(highest_target, cap) << row.cap_db;
        EXPECT_LE(highest_cut, cap) << row.cap_db;
        // The meters fall between the sine's crests, so the cut breathes a little.
        EXPECT_NEAR(highest_cut, row.target_db, 0.01) << row.cap_db;
        // The shelf is wide: at 20 Hz it cuts very nearly its whole amount, so the
        // uncapped cut brings the crests down to the ceiling.
        EXPECT_NEAR(db(out_peak), -row.target_db, 0.03) << row.cap_db;
    }
}

TEST(DynamicBass, WithoutACutTheModuleOnlyDelays) {
    // Treble over the ceiling (bass meter far below half the peak) and bass under it.
    for (double freq_hz : {5000.0, 60.0}) {
        const double amplitude = freq_hz > 1000 ? 1.0 : 0.8;
        Bass module(true, 2, 6.0, kFs, kCeiling);
        for (std::size_t f = 0; f < 4000; ++f) {
            double frame[2] = {sine(freq_hz, f, amplitude), -sine(freq_hz, f, amplitude)};
            module.tick(frame, 2);
            const double expected = f >= 144 ? sine(freq_hz, f - 144, amplitude) : 0.0;
            ASSERT_EQ(frame[0], expected) << freq_hz << " " << f;  // bit for bit
            ASSERT_EQ(frame[1], -expected) << freq_hz << " " << f;
        }
        EXPECT_EQ(module.cut_db(), 0.0);
    }
}

TEST(DynamicBass, NonFiniteInputCountsAsSilenceAndLeavesTheFiltersWorking) {
    auto run = [](bool poison) {
        Bass module(true, 2, 6.0, kFs, kCeiling);
        std::vector<double> out;
        for (std::size_t f = 0; f < 2000; ++f) {
            double frame[2] = {sine(30, f, 1.2), sine(30, f, 1.2)};
            if (f == 300) frame[0] = poison ? std::numeric_limits<double>::quiet_NaN() : 0.0;
            if (f == 301) frame[1] = poison ? std::numeric_limits<double>::infinity() : 0.0;
            module.tick(frame, 2);
            out.insert(out.end(), frame, frame + 2);
        }
        EXPECT_GT(module.cut_db(), 0.5);  // the cut still works after the bad samples
        return out;
    };
    const auto poisoned = run(true);
    for (double s : poisoned) ASSERT_TRUE(std::isfinite(s));
    EXPECT_EQ(poisoned, run(false));
}

// A module that was off and is now wanted on, at 48 kHz behind the limiter's 101-frame
// delay line: 43 frames of undelayed input, then a 101-frame raised-cosine fade into the
// 144-frame delayed signal, whose first frames come from the limiter's line.
TEST(DynamicBass, SwitchingOnHoldsThenFades) {
    for (std::size_t channels : {std::size_t{2}, std::size_t{10}}) {
        auto x = [&](long f, std::size_t k) {  // the input, including its past
            return sine(200.0 + 50.0 * static_cast<double>(k), static_cast<std::size_t>(f + 1000), 0.5);
        };
        Line line{{}, channels};
        for (long f = -101; f < 0; ++f)
            for (std::size_t k = 0; k < channels; ++k) line.samples.push_back(x(f, k));

        Bass old_module(false, channels, 0.0, kFs, kCeiling);
        Bass module(true, channels, 0.0, kFs, kCeiling);
        module.take_over(&old_module, line.view());
        EXPECT_TRUE(module.on());
        EXPECT_EQ(module.countdown(), 144u);

        std::vector<double> frame(channels);
        for (long f = 0; f < 400; ++f) {
            for (std::size_t k = 0; k < channels; ++k) frame[k] = x(f, k);
            module.tick(frame.data(), channels);
            for (std::size_t k = 0; k < channels; ++k) {
                const double dry = k < 8 ? x(f, k) : 0.0;  // past the eighth: from silence
                const double wet = f >= 43 ? x(f - 144, k) : 0.0;
                double expected;
                if (f < 43) {
                    expected = dry;
                } else if (f < 43 + 101) {
                    const double gain = 0.5 - 0.5 * std::cos(std::numbers::pi * (f - 42) / 102.0);
                    ASSERT_GT(gain, 0.0);
                    ASSERT_LT(gain, 1.0);
                    expected = dry + gain * (wet - dry);
                } else {
                    expected = wet;
                }
                ASSERT_NEAR(frame[k], expected, 1e-15) << channels << " " << f << " " << k;
            }
        }
        EXPECT_EQ(module.countdown(), 0u);
    }
}

TEST(DynamicBass, SwitchingOffFadesBackAndBlocksTheNextSwitch) {
    Bass old_module(true, 1, 0.0, kFs, kCeiling);
    auto x = [](long f) { return sine(300, static_cast<std::size_t>(f + 5000), 0.5); };
    for (long f = -1000; f < 0; ++f) {
        double s = x(f);
        old_module.tick(&s, 1);
    }
    Line line{std::vector<double>(101, 0.0), 1};
    Bass module(false, 1, 0.0, kFs, kCeiling);
    module.take_over(&old_module, line.view());
    EXPECT_FALSE(module.on());
    EXPECT_EQ(module.countdown(), 101u + 101u);

    for (long f = 0; f < 300; ++f) {
        double s = x(f);
        module.tick(&s, 1);
        double expected = x(f);
        if (f < 101) {
            const double gain = 0.5 - 0.5 * std::cos(std::numbers::pi * (f + 1) / 102.0);
            expected = x(f - 144) + gain * (x(f) - x(f - 144));
        }
        ASSERT_NEAR(s, expected, 1e-15) << f;
    }

    // Wanted on again while the countdown runs: the switch waits for it.
    Bass off(false, 1, 0.0, kFs, kCeiling);
    off.take_over(&old_module, line.view());
    Bass wanted_on(true, 1, 0.0, kFs, kCeiling);
    wanted_on.take_over(&off, line.view());
    EXPECT_FALSE(wanted_on.on());
    EXPECT_TRUE(wanted_on.wanted());
    EXPECT_FALSE(wanted_on.may_flip());
}

std::vector<double> run_limiter(Limiter& stage, std::size_t from, std::size_t to,
                                std::vector<double>& out) {
    for (std::size_t f = from; f < to; ++f) {
        double frame[2] = {sine(70, f, 0.6), sine(70, f, 0.6)};
        stage.tick(frame, 2);
        out.push_back(frame[0]);
    }
    return out;
}

// Switching dynamic bass on in a running limiter must not click: the hold and the
// raised-cosine fade keep the waveform smooth although the signal jumps 144 frames back.
TEST(DynamicBass, SwitchingOnInARunningLimiterIsClickFree) {
    Limiter off(2, kFs);
    off.install_bass(Bass(false, 2, 6.0, kFs, kCeiling));
    std::vector<double> out;
    run_limiter(off, 0, 2000, out);
    EXPECT_EQ(off.latency(), 101u);

    Limiter on(2, kFs);
    on.install_bass(Bass(true, 2, 6.0, kFs, kCeiling));
    on.inherit_state(off);
    EXPECT_EQ(on.latency(), 245u);
    run_limiter(on, 2000, 6000, out);

    // A steady 70 Hz sine of 0.6 bends by at most 0.6 (2 pi 70 / 48000)^2 = 5e-5 a frame;
    // the fade may add a little curvature, a click adds the jump itself.
    // (The first frames, where the sine starts from the delay's silence, are left out.)
    const double smooth = max_second_difference(std::vector<double>(out.begin() + 200, out.begin() + 2000));
    const double across = max_second_difference(std::vector<double>(out.begin() + 200, out.end()));
    EXPECT_LT(smooth, 6e-5);
    EXPECT_LT(across, 1e-3);

    // Behind the limiter's 101 frames: 43 frames still undelayed by the bass module,
    // a 101-frame fade, then the signal 144 frames later than before.
    for (std::size_t f = 2000; f < 2101 + 43; ++f) ASSERT_EQ(out[f], sine(70, f - 101, 0.6)) << f;
    for (std::size_t f = 2101 + 43; f < 2101 + 144; ++f) {
        ASSERT_NE(out[f], sine(70, f - 101, 0.6)) << f;
        ASSERT_NE(out[f], sine(70, f - 245, 0.6)) << f;
    }
    for (std::size_t f = 2101 + 144; f < out.size(); ++f) ASSERT_EQ(out[f], sine(70, f - 245, 0.6)) << f;

    // The detector does see a hard switch between the same two signals.
    std::vector<double> hard(out.begin(), out.begin() + 2101);
    for (std::size_t f = 2101; f < 2400; ++f) hard.push_back(sine(70, f - 101 - 144, 0.6));
    EXPECT_GT(max_second_difference(hard), 0.05);
}

}  // namespace bass_test
}  // namespace
}  // namespace korvel_limiter::bass
