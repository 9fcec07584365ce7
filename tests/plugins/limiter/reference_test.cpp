// The limiter stage against a plain transcription of its algorithm: every target kept
// in a ring and searched for its minimum, every smoothed gain summed again each frame
// (in exact rational arithmetic, then rounded once), and the true-peak estimate computed
// in full on every frame. The stage skips, reorders and caches; its output and gains
// must still be the same to the last bit.

#include <gtest/gtest.h>

#include <boost/multiprecision/cpp_int.hpp>

#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>
#include <numbers>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "plugins/limiter/bass.h"
#include "plugins/limiter/exact_mean.h"
#include "plugins/limiter/limiter.h"
#include "tests/plugins/limiter/signals.h"

namespace korvel_limiter {
namespace {
namespace reference_test {

using boost::multiprecision::cpp_int;
using boost::multiprecision::cpp_rational;

// A non-negative double as an integer count of 2^-1074.
cpp_int units(double x) {
    int exponent = 0;
    const double fraction = std::frexp(x, &exponent);  // x = fraction x 2^exponent
    const auto mantissa = static_cast<std::int64_t>(std::ldexp(fraction, 53));
    const int shift = exponent - 53 + 1074;  // negative only for subnormals, whose low bits are 0
    return shift >= 0 ? cpp_int(mantissa) << shift : cpp_int(mantissa) >> -shift;
}

// The mean of `values`, exact, then rounded to the nearest double.
double rational_mean(const std::vector<double>& values) {
    cpp_int sum = 0;
    for (double v : values) sum += units(v);
    const cpp_rational mean(sum, cpp_int(values.size()) << 1074);
    return mean.convert_to<double>();
}

struct ReferenceLimiter {
    static constexpr double kCeiling = 0.8912509381337456;

    std::size_t channels;
    std::size_t hold;
    std::vector<std::vector<double>> history;  // per channel, 48 samples, newest at pos
    std::vector<double> delay;
    std::vector<double> targets, smoothed;
    std::optional<bass::Bass> bass_module;
    double release;
    double phases[8][48] = {};
    std::size_t history_pos = 0, delay_pos = 0, ring_pos = 0;
    double gain = 1.0;

    ReferenceLimiter(std::size_t c, double fs)
        : channels(c),
          hold(std::max<long>(static_cast<long>(std::ceil(0.002 * fs)) + 6 - 24, 1)),
          history(c, std::vector<double>(48, 0.0)),
          delay((hold + 23) * c, 0.0),
          targets(hold, 1.0),
          smoothed(hold, 1.0),
          release(1.0 - std::exp(-1.0 / (0.1 * fs))) {
        for (int i = 1; i <= 7; ++i) {
            double sum = 0.0;
            for (int n = 0; n < 48; ++n) {
                const double x = 23.0 + i / 8.0 - n;
                const double sinc = std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
                const double r = x / 24.0;
                const double z = 3.0 * std::sqrt(std::max(0.0, 1.0 - r * r));
                double i0 = 0.0, term = 1.0;
                for (int k = 0; k < 20; ++k) {
                    if (k > 0) term *= (z / 2.0) / k;
                    i0 += term * term;
                }
                phases[i][n] = sinc * i0;
                sum += phases[i][n];
            }
            for (int n = 0; n < 48; ++n) phases[i][n] /= sum;
        }
    }

    // W[1 + n], n = 0..47, oldest first.
    double window(std::size_t k, std::size_t n) const { return history[k][(history_pos + 1 + n) % 48]; }

    double tick(double* frame, std::size_t count) {
        bool bass_active = false;
        if (bass_module && !bass_module->idle()) {
            if (bass_module->may_flip()) bass_module->flip(FrameLine{delay, channels, delay_pos});
            bass_module->tick(frame, count);
            bass_active = bass_module->on() && bass_module->cut_db() > 0.0;
        }
        const std::size_t n = std::min(channels, count);
        history_pos = (history_pos + 1) % 48;
        for (std::size_t k = 0; k < n; ++k) history[k][history_pos] = frame[k];

        double a = 0.0;
        for (std::size_t k = 0; k < n; ++k) {
            double peak = 0.0;
            const double centre = std::fabs(window(k, 23));
            if (centre > peak) peak = centre;
            for (int i = 1; i <= 7; ++i) {
                double sum = 0.0;
                for (std::size_t t = 0; t < 48; ++t) sum += phases[i][t] * window(k, t);
                if (std::fabs(sum) > peak) peak = std::fabs(sum);
            }
            if (bass_active) {
                double sum = 0.0, binomial = 1.0;
                for (std::size_t t = 0; t <= 24; ++t) {
                    sum += (t % 2 == 0 ? binomial : -binomial) / 16777216.0 * window(k, 11 + t);
                    binomial = binomial * static_cast<double>(24 - t) / static_cast<double>(t + 1);
                }
                peak += 2.0 * std::fabs(sum);
            }
            if (peak > a) a = peak;
        }

        targets[ring_pos] = a > kCeiling ? kCeiling / a : 1.0;
        double m = 1.0;
        for (double v : targets)
            if (v < m) m = v;
        if (gain > m) {
            gain = m;
        } else {
            gain = gain + (m - gain) * release;
            if (gain > 0.999999999) gain = 1.0;
        }
        smoothed[ring_pos] = gain;
        ring_pos = (ring_pos + 1) % hold;
        const double g = rational_mean(smoothed);

        for (std::size_t k = 0; k < n; ++k) {
            std::swap(frame[k], delay[delay_pos * channels + k]);
            frame[k] *= g;
        }
        delay_pos = (delay_pos + 1) % (hold + 23);
        return g;
    }
};

constexpr double kFs = 48000;
constexpr std::size_t kFrames = 6000;

std::vector<double> music(double peak, unsigned seed) { return testing::music_like(kFrames, peak, seed); }

std::vector<double> sine(double freq_hz, double amplitude, double phase, double fs = kFs) {
    std::vector<double> out(2 * kFrames);
    for (std::size_t f = 0; f < kFrames; ++f) {
        const double s = amplitude * std::sin(2 * std::numbers::pi * freq_hz * f / fs + phase);
        out[2 * f] = s;
        out[2 * f + 1] = -s;
    }
    return out;
}

std::vector<double> mixed(std::vector<double> a, const std::vector<double>& b) {
    for (std::size_t i = 0; i < a.size(); ++i) a[i] += b[i];
    return a;
}

struct Row {
    std::string name;
    std::vector<double> signal;
    bool bass_on;
    double fs = kFs;
};

std::vector<Row> rows() {
    std::vector<double> peaks(2 * kFrames, 0.0);
    for (std::size_t f = 300; f < kFrames; f += 700) peaks[2 * f + (f / 700) % 2] = (f / 700) % 3 == 0 ? 1.0 : -1.6;
    std::vector<double> odd = music(0.95, 5);
    odd[2 * 1000] = std::numeric_limits<double>::quiet_NaN();
    odd[2 * 2500 + 1] = std::numeric_limits<double>::infinity();
    odd[2 * 4000] = 1e300;
    // Samples with the signs of the mid-way phase's weights, silent where those weigh
    // most, repeated apart: one frame's estimate peaks just over the ceiling and the
    // next largest is 1% below it, while a bound from the samples' magnitudes alone is
    // within 4% of the peak. A bound that gave itself 5% would miss every limited frame.
    const ReferenceLimiter weights(2, kFs);
    std::vector<double> pattern(48 + 2 * 47, 0.0);
    for (std::size_t n = 0; n < 48; ++n)
        if (n < 16 || n >= 36) pattern[47 + n] = std::copysign(1.0, weights.phases[4][n]);
    double peak = 0.0;
    for (std::size_t f = 0; f + 48 <= pattern.size(); ++f)
        for (int i = 1; i <= 7; ++i) {
            double sum = 0.0;
            for (std::size_t n = 0; n < 48; ++n) sum += weights.phases[i][n] * pattern[f + n];
            peak = std::max(peak, std::fabs(sum));
        }
    std::vector<double> aligned(2 * kFrames, 0.0);
    for (std::size_t f = 500; f + pattern.size() < kFrames; f += 900)
        for (std::size_t n = 0; n < pattern.size(); ++n)
            aligned[2 * (f + n) + (f / 900) % 2] = pattern[n] * 1.005 * ReferenceLimiter::kCeiling / peak;
    // A loud sample alone among silence, which the window it enters holds nothing
    // else near, then soft samples with the mid-way phase's signs: once the loud sample
    // nears the point, only it and the soft ones after it take the estimate over.
    std::vector<double> lone(2 * kFrames, 0.0);
    for (std::size_t f = 700; f + 25 < kFrames; f += 1100) {
        lone[2 * f] = 1.0;
        for (std::size_t m = 1; m <= 24; ++m) lone[2 * (f + m)] = std::copysign(0.29, weights.phases[4][23 + m]);
    }
    const auto bass_and_treble = mixed(sine(50, 1.1, 0.0), sine(3100, 0.3, 1.0));
    // Soft music the gain rests through, with samples no comparison calls loud among it:
    // NaNs of both signs, a subnormal and a negative zero go into the resting history.
    std::vector<double> soft_odd = music(0.3, 9);
    soft_odd[2 * 1203] = std::numeric_limits<double>::quiet_NaN();
    soft_odd[2 * 2210 + 1] = -std::numeric_limits<double>::quiet_NaN();
    soft_odd[2 * 3307] = std::numeric_limits<double>::denorm_min();
    soft_odd[2 * 3308 + 1] = -0.0;
    // A logarithmic sweep from 20 Hz to 20 kHz, left and right a quarter turn apart.
    std::vector<double> sweep(2 * kFrames);
    for (std::size_t f = 0; f < kFrames; ++f) {
        const double t = static_cast<double>(f) / kFs, span = static_cast<double>(kFrames) / kFs;
        const double k = std::log(1000.0) / span;
        const double phase = 2 * std::numbers::pi * 20.0 * (std::exp(k * t) - 1.0) / k;
        sweep[2 * f] = 0.6 * std::sin(phase);
        sweep[2 * f + 1] = 0.6 * std::cos(phase);
    }
    std::mt19937 rng(13);
    std::uniform_real_distribution<double> unit(-0.25, 0.25);
    std::vector<double> noise(2 * kFrames);
    for (double& x : noise) x = unit(rng);
    // Soft music the gain rests through, until one sample goes over: its estimate reads
    // the history the resting frames left (loud enough that even its far taps count).
    std::vector<double> woken = music(0.3, 6);
    woken[2 * 3001 + 1] = 40.0;
    return {
        {"silence", std::vector<double>(2 * kFrames, 0.0), false},
        {"silence, bass on", std::vector<double>(2 * kFrames, 0.0), true},
        {"quiet music", music(0.1, 1), false},
        {"soft music, then a loud sample", woken, false},
        {"soft music with NaN, a subnormal and -0", soft_odd, false},
        {"a sweep at 0.6", sweep, false},
        {"white noise at 0.25", noise, false},
        {"music just under the ceiling", music(0.85, 2), false},
        // Loud enough that most windows hold samples a full estimate would be asked
        // for, yet mostly certain by their largest magnitudes to stay below the ceiling.
        {"music at half scale", music(0.5, 7), false},
        {"music at 0.66", music(0.66, 8), false},
        {"loud windows that a magnitude bound only just shows", aligned, false},
        {"a lone loud sample brought over by soft ones after it", lone, false},
        {"loud music", music(1.4, 3), false},
        {"loud music, bass on", music(1.4, 3), true},
        {"sine at 0.45 fs, full scale", sine(0.45 * kFs, 1.0, 0.3), false},
        {"sine at 0.49 fs, full scale, bass on", sine(0.49 * kFs, 1.0, 1.1), true},
        {"isolated peaks", peaks, false},
        {"isolated peaks, bass on", peaks, true},
        {"bass over the ceiling, bass off", bass_and_treble, false},
        {"bass over the ceiling, bass on", bass_and_treble, true},
        {"NaN, infinity and 1e300 in loud music, bass on", odd, true},
        {"loud music at 8 kHz", music(1.4, 4), false, 8000},
    };
}

// The stage and the plain transcription, set up alike for a row.
std::pair<limiter::Limiter, ReferenceLimiter> stage_and_reference(const Row& row) {
    limiter::Limiter stage(2, row.fs);
    stage.install_bass(bass::Bass(row.bass_on, 2, 6.0, row.fs, limiter::kCeiling));
    ReferenceLimiter reference(2, row.fs);
    reference.bass_module.emplace(row.bass_on, 2, 6.0, row.fs, limiter::kCeiling);
    return {std::move(stage), std::move(reference)};
}

TEST(LimiterReference, StageMatchesThePlainAlgorithmBitForBit) {
    for (const Row& row : rows()) {
        auto [stage, reference] = stage_and_reference(row);
        std::vector<double> fast = row.signal, plain = row.signal;
        std::size_t mismatches = 0, limited = 0;
        for (std::size_t i = 0; i < fast.size(); i += 2) {
            const double g = stage.tick(&fast[i], 2);
            const double h = reference.tick(&plain[i], 2);
            mismatches += std::bit_cast<std::uint64_t>(g) != std::bit_cast<std::uint64_t>(h);
            mismatches += std::memcmp(&fast[i], &plain[i], 2 * sizeof(double)) != 0;
            limited += h < 1.0;
        }
        EXPECT_EQ(mismatches, 0u) << row.name;
        // The rows that should make the stage work do.
        const bool loud = row.name.find("loud") != std::string::npos || row.name.find("full") != std::string::npos;
        if (loud) {
            EXPECT_GT(limited, 0u) << row.name;
        }
        if (row.name.find("quiet") != std::string::npos || row.name.find("silence") != std::string::npos) {
            EXPECT_EQ(limited, 0u) << row.name;
        }
    }
}

TEST(LimiterReference, FramesTakenInOneCallMatchThePlainAlgorithmBitForBit) {
    // Calls of uneven lengths, so that frames of one window arrive in different calls.
    constexpr std::size_t kCalls[] = {1, 5, 64, 509, 512, 2};
    for (const Row& row : rows()) {
        auto [stage, reference] = stage_and_reference(row);
        std::vector<double> fast = row.signal, plain = row.signal;
        for (std::size_t i = 0; i < plain.size(); i += 2) reference.tick(&plain[i], 2);
        for (std::size_t f = 0, call = 0; f < kFrames; ++call) {
            const std::size_t n = std::min(kCalls[call % std::size(kCalls)], kFrames - f);
            stage.tick_frames(&fast[2 * f], n, 2);
            f += n;
        }
        std::size_t mismatches = 0;
        for (std::size_t i = 0; i < fast.size(); ++i)
            mismatches += std::bit_cast<std::uint64_t>(fast[i]) != std::bit_cast<std::uint64_t>(plain[i]);
        EXPECT_EQ(mismatches, 0u) << row.name;
    }
}

TEST(LimiterReference, ExactMeanIsTheTrueMeanRoundedOnce) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const double tiny = std::numeric_limits<double>::denorm_min();
    std::vector<std::vector<double>> windows = {
        {0.0},
        {1.0, 0.0},
        std::vector<double>(78, 0.8912509381337456),  // one value throughout: itself
        std::vector<double>(174, 0.1),
        {tiny, 0.0},        // half the smallest subnormal: a tie, to even (0)
        {tiny, tiny, tiny, 0.0},  // 3/4 of it rounds up
        {1.0, std::nextafter(1.0, 0.0), 1e-300, 1.9999999999999998},
    };
    for (int w = 0; w < 40; ++w) {
        std::vector<double> v(1 + w * 7);
        for (double& x : v) x = unit(rng) * std::pow(2.0, -static_cast<int>(unit(rng) * 60));
        windows.push_back(v);
    }
    for (const auto& values : windows) {
        ExactMean mean;
        // Added and taken away again on the way, as the moving average does.
        for (double v : values) {
            mean.add(v);
            mean.add(0.37);
            mean.subtract(0.37);
        }
        EXPECT_EQ(mean.mean(values.size()), rational_mean(values)) << values.size() << " " << values[0];
    }
}

}  // namespace reference_test
}  // namespace
}  // namespace korvel_limiter
