// The renderer with its limiter fully on, against the frame by frame way it runs a frame
// around a rest: the volume, the cut meter's ring and ratio (Cut::cut), one tick of the
// limiter and the write, a frame at a time. Whatever passes the renderer folds together
// over a chunk, every sample written and every reading taken must be the same bits.

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "eq-core/denormals.h"
#include "eq-core/equalizer.h"
#include "eq-core/output.h"
#include "eq-core/preset.h"
#include "test_stages.h"

namespace korvel::eq {
namespace {
namespace limited_output_test {

using testing::GainStage;

constexpr double kFs = 48000.0;
constexpr double kClipRatio = 0.9885531;
constexpr std::uint64_t kHistory = 20000;  // silence longer than this lets the limiter rest

struct Readings {
    std::uint64_t problems = 0;
    float peak = 0.0f;
    float least = 1.0f;
    bool clipped = false;
};

// The renderer's frame by frame way with the limiter fully on (the fade, which meets only
// the silence the test starts with, aside).
class Reference {
public:
    Reference(double gain, std::uint64_t latency, std::uint64_t plain_ticks)
        : eq_(Equalizer::create(Preset{}, Options{}, 2, kFs)),
          limiter_(std::make_unique<GainStage>(gain, latency, kHistory, 1)),
          latency_(latency) {
        limiter_->odd_from = plain_ticks;
    }

    void render(float* buffer, std::size_t frames, double volume) {
        DenormalGuard guard;
        eq_->process_interleaved(buffer, 2 * frames);
        readings.problems += eq_->take_nonfinite_count();
        for (std::size_t f = 0; f < frames; ++f) {
            double before[2], after[2];
            for (std::size_t c = 0; c < 2; ++c) {
                const double x = static_cast<double>(buffer[2 * f + c]) * volume;
                readings.problems += !std::isfinite(x);
                before[c] = after[c] = std::isfinite(x) ? x : 0.0;
            }
            const bool heard = (std::bit_cast<std::uint64_t>(before[0]) | std::bit_cast<std::uint64_t>(before[1])) != 0;
            quiet_ = heard ? 0 : quiet_ + 1;
            if (quiet_ <= std::max<std::uint64_t>(kHistory, Cut::kFrames)) {
                limiter_->tick(after, 2);
                if (const auto r = cut_.cut(before, after, latency_)) {
                    readings.clipped = readings.clipped || *r < kClipRatio;
                    readings.least = std::min(readings.least, static_cast<float>(*r));
                }
            }
            for (std::size_t c = 0; c < 2; ++c) {
                const float y = static_cast<float>(after[c]);
                readings.problems += std::isnan(y) || std::fabs(y) > 1.0f;
                buffer[2 * f + c] = std::isfinite(y) ? y : 0.0f;
                if (std::isfinite(y)) readings.peak = std::max(readings.peak, std::fabs(y));
            }
        }
    }

    // A limiter of another delay taking over from this one, as Output::set_limiter puts
    // one in: its own delay line, the meter's ring as it stands, the silence counted
    // afresh.
    void swap(double gain, std::uint64_t latency) {
        limiter_ = std::make_unique<GainStage>(gain, latency, kHistory, 1);
        latency_ = latency;
        quiet_ = 0;
    }

    Readings readings;

private:
    std::unique_ptr<Equalizer> eq_;
    std::unique_ptr<GainStage> limiter_;
    Cut cut_;
    std::uint64_t latency_;
    std::uint64_t quiet_ = 0;
};

// Deterministic white noise in [-1, 1).
struct Noise {
    std::uint64_t state = 0x9e3779b97f4a7c15u;
    float next() {
        state = state * 6364136223846793005u + 1442695040888963407u;
        return static_cast<float>(static_cast<double>(state >> 11) / 4503599627370496.0 - 1.0);
    }
};

std::vector<float> music(std::size_t frames, double peak) {
    std::vector<float> out(2 * frames);
    Noise noise;
    for (std::size_t f = 0; f < frames; ++f) {
        const double t = static_cast<double>(f) / kFs;
        const double swell = 0.6 + 0.4 * std::sin(2 * M_PI * 0.7 * t);
        const double tone = 0.5 * std::sin(2 * M_PI * 220 * t) + 0.3 * std::sin(2 * M_PI * 1330 * t + 1.0);
        const bool gap = f % 9000 > 8500;  // short silences, which do not let it rest
        for (std::size_t c = 0; c < 2; ++c)
            out[2 * f + c] = gap ? 0.0f : static_cast<float>(peak * swell * (tone + 0.2 * noise.next()) * (c ? -0.9 : 1.0));
    }
    return out;
}

std::vector<float> sines_near_full_scale(std::size_t frames) {
    std::vector<float> out(2 * frames);
    for (std::size_t f = 0; f < frames; ++f) {
        const double level = f < frames / 3 ? 0.999 : f < 2 * frames / 3 ? 1.0 : 0.9999999;
        out[2 * f] = static_cast<float>(level * std::sin(2 * M_PI * 997 * static_cast<double>(f) / kFs));
        out[2 * f + 1] = static_cast<float>(-level * std::cos(2 * M_PI * 3001 * static_cast<double>(f) / kFs));
    }
    return out;
}

std::vector<float> odd_values(std::size_t frames) {
    std::vector<float> out = music(frames, 0.7);
    constexpr float kOdd[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(), 1e-45f, -1e-39f, -0.0f,
                              std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(), 1.0f};
    for (std::size_t i = 5, k = 0; i < out.size(); i += 101, ++k) out[i] = kOdd[k % std::size(kOdd)];
    return out;
}

std::vector<float> sweep(std::size_t frames) {
    std::vector<float> out(2 * frames);
    const double seconds = static_cast<double>(frames) / kFs, ratio = std::log(20000.0 / 20.0);
    for (std::size_t f = 0; f < frames; ++f) {
        const double t = static_cast<double>(f) / kFs;
        const double phase = 2 * M_PI * 20.0 * seconds / ratio * (std::exp(t / seconds * ratio) - 1.0);
        out[2 * f] = out[2 * f + 1] = static_cast<float>(0.9 * std::sin(phase));
    }
    return out;
}

std::vector<float> noise(std::size_t frames, float level) {
    std::vector<float> out(2 * frames);
    Noise n;
    for (float& x : out) x = level * n.next();
    return out;
}

// Music, a silence long enough to rest, then loud noise that wakes it.
std::vector<float> rest_and_wake(std::size_t frames) {
    std::vector<float> out = music(frames, 0.5);
    const std::vector<float> loud = noise(frames, 0.98f);
    for (std::size_t i = 2 * 6000; i < 2 * 31000 && i < out.size(); ++i) out[i] = 0.0f;
    for (std::size_t i = 2 * 31000; i < out.size(); ++i) out[i] = loud[i];
    return out;
}

struct Case {
    const char* name;
    std::vector<float> input;
    double volume;
    double limiter_gain;  // below 1 the meter reads a cut, above it samples go beyond full scale
};

TEST(LimitedOutput, EverySampleAndReadingIsTheFrameByFrameRendersBitForBit) {
    constexpr std::size_t kFrames = 40000;
    const Case cases[] = {
        {"silence", std::vector<float>(2 * kFrames, 0.0f), 1.0, 0.5},
        {"music", music(kFrames, 0.5), 1.0, 0.5},
        {"music at a lower volume", music(kFrames, 0.9), 0.8, 1.3},
        {"sines near full scale", sines_near_full_scale(kFrames), 1.0, 1.0},
        {"sines near full scale, made louder", sines_near_full_scale(kFrames), 1.0, 1.3},
        {"NaN, infinity, subnormals and -0", odd_values(kFrames), 1.0, 0.9},
        {"a sweep", sweep(kFrames), 0.8, 0.7},
        {"noise", noise(kFrames, 0.7f), 1.0, 0.95},
        {"a rest and a wake", rest_and_wake(kFrames), 1.0, 0.6},
    };
    for (const Case& c : cases) {
        for (std::uint64_t latency : {0u, 1u, 101u, 2047u, 2048u, 5000u}) {
            for (std::size_t call : {2048u, 1u, 7u, 255u, 257u, 1001u, 4100u}) {
                const std::string where = std::string(c.name) + ", latency " + std::to_string(latency) + ", calls of " +
                                          std::to_string(call);
                // Silence first, through the fade in, so that the limiter is fully on;
                // the limiters' odd values start after it.
                auto limiter = std::make_unique<GainStage>(c.limiter_gain, latency, kHistory, 1);
                GainStage& stage = *limiter;
                Output out(c.volume, kFs);
                out.set_limiter(std::move(limiter));
                const std::size_t warm = static_cast<std::size_t>(out.limiter_fade() + latency + 1);
                stage.odd_from = warm;
                auto eq = Equalizer::create(Preset{}, Options{}, 2, kFs);
                std::vector<float> silence(2 * warm, 0.0f);
                out.render(*eq, silence.data(), silence.size(), {}, c.volume);
                ASSERT_EQ(out.limiter_pos(), out.limiter_fade()) << where;
                out.clear_readings();
                const std::uint64_t problems_before = out.problems();
                Reference reference(c.limiter_gain, latency, warm);
                reference.render(silence.data(), warm, c.volume);
                reference.readings = {};
                std::vector<float> rendered = c.input, expected = c.input;
                for (std::size_t at = 0; at < kFrames; at += call) {
                    const std::size_t n = std::min(call, kFrames - at);
                    out.render(*eq, rendered.data() + 2 * at, 2 * n, {}, c.volume);
                    reference.render(expected.data() + 2 * at, n, c.volume);
                    ASSERT_EQ(out.problems() - problems_before, reference.readings.problems) << where << ", frame " << at;
                    ASSERT_EQ(std::bit_cast<std::uint32_t>(out.peak()), std::bit_cast<std::uint32_t>(reference.readings.peak))
                        << where << ", frame " << at;
                    ASSERT_EQ(std::bit_cast<std::uint32_t>(out.limiter_min()),
                              std::bit_cast<std::uint32_t>(reference.readings.least))
                        << where << ", frame " << at;
                    ASSERT_EQ(out.clipped(), reference.readings.clipped) << where << ", frame " << at;
                    out.clear_readings();
                    const std::uint64_t problems = reference.readings.problems;
                    reference.readings = {};
                    reference.readings.problems = problems;  // the renderer's count goes on
                }
                for (std::size_t i = 0; i < rendered.size(); ++i)
                    ASSERT_EQ(std::bit_cast<std::uint32_t>(rendered[i]), std::bit_cast<std::uint32_t>(expected[i]))
                        << where << ", sample " << i;
            }
        }
    }
}

// A limiter swapped in while another is fully on meters its first frames against those
// its delay reaches back to, which the meter kept from before it came: for each delay
// it may have up to the meter's reach, in calls that do and do not divide the ring.
TEST(LimitedOutput, ALimiterSwappedInMetersAgainstTheFramesFromBeforeIt) {
    constexpr std::size_t kFrames = 30000, kSwapAt = 12288;
    const std::vector<float> input = music(kFrames, 0.6);
    for (std::uint64_t later : {0u, 300u, 1790u, 2047u, 2048u}) {
        for (std::size_t call : {2048u, 333u, 64u, 4100u}) {
            const std::string where = "swapped to a delay of " + std::to_string(later) + ", calls of " +
                                      std::to_string(call);
            auto first = std::make_unique<GainStage>(0.7, 101, kHistory, 1);
            Output out(1.0, kFs);
            out.set_limiter(std::move(first));
            auto eq = Equalizer::create(Preset{}, Options{}, 2, kFs);
            const std::size_t warm = static_cast<std::size_t>(out.limiter_fade() + 102);
            std::vector<float> silence(2 * warm, 0.0f);
            out.render(*eq, silence.data(), silence.size(), {}, 1.0);
            out.clear_readings();
            Reference reference(0.7, 101, kUnbounded);
            reference.render(silence.data(), warm, 1.0);
            reference.readings = {};
            std::vector<float> rendered = input, expected = input;
            for (std::size_t at = 0; at < kFrames; at += call) {
                const std::size_t n = std::min(call, kFrames - at);
                if (at <= kSwapAt && kSwapAt < at + n) {
                    // The swap comes between calls, as the IO procedure takes a change.
                    out.set_limiter(std::make_unique<GainStage>(0.8, later, kHistory, 1));
                    reference.swap(0.8, later);
                    ASSERT_EQ(out.limiter_pos(), out.limiter_fade()) << where;
                    out.clear_readings();
                    reference.readings = {};
                }
                out.render(*eq, rendered.data() + 2 * at, 2 * n, {}, 1.0);
                reference.render(expected.data() + 2 * at, n, 1.0);
                ASSERT_EQ(std::bit_cast<std::uint32_t>(out.limiter_min()),
                          std::bit_cast<std::uint32_t>(reference.readings.least))
                    << where << ", frame " << at;
                ASSERT_EQ(out.clipped(), reference.readings.clipped) << where << ", frame " << at;
                out.clear_readings();
                reference.readings = {};
            }
            for (std::size_t i = 0; i < rendered.size(); ++i)
                ASSERT_EQ(std::bit_cast<std::uint32_t>(rendered[i]), std::bit_cast<std::uint32_t>(expected[i]))
                    << where << ", sample " << i;
        }
    }
}

}  // namespace limited_output_test
}  // namespace
}  // namespace korvel::eq
