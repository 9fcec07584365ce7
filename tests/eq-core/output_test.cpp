#include "eq-core/output.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "eq-core/volume.h"
#include "test_stages.h"

namespace korvel::eq {
namespace {
namespace output_test {

using testing::GainStage;

constexpr double kFs = 48000.0;

std::unique_ptr<Equalizer> flat(double trim_db = 0.0) {
    Options o;
    o.trim_db = trim_db;
    return Equalizer::create(Preset{}, o, 2, kFs);
}

std::vector<float> dc(std::size_t frames, float level) { return std::vector<float>(2 * frames, level); }

TEST(Volume, GainFromTheSavedSetting) {
    EXPECT_DOUBLE_EQ(volume::volume_gain(false, -80), 0.001);
    EXPECT_DOUBLE_EQ(volume::volume_gain(false, -60), 0.001);
    EXPECT_EQ(volume::volume_gain(false, 6), 1.0);
    EXPECT_EQ(volume::volume_gain(true, 0), 0.0);
    EXPECT_EQ(volume::volume_gain(false, std::numeric_limits<double>::quiet_NaN()), 0.0);
    EXPECT_NEAR(volume::volume_gain(false, -6), 0.501187, 1e-6);
}

TEST(Output, LowVolumeGivesTheTrimBack) {
    auto eq = flat(-6.0);
    Output out(0.5, kFs);
    auto buffer = dc(64, 1.0f);
    out.render(*eq, buffer.data(), buffer.size(), {}, 0.5);
    const double trim = std::pow(10.0, -6.0 / 20.0);
    const double applied = 0.5 / std::sqrt(0.75 * trim * trim + 0.25);
    EXPECT_NEAR(applied, 0.755, 5e-4);
    for (float y : buffer) EXPECT_NEAR(y, trim * applied, 1e-6);
    EXPECT_NEAR(buffer[0], 0.378, 5e-4);

    // At full volume the trim is not given back.
    Output full(1.0, kFs);
    auto loud = dc(8, 1.0f);
    full.render(*eq, loud.data(), loud.size(), {}, 1.0);
    EXPECT_NEAR(loud[0], trim, 1e-6);
}

TEST(Output, VolumeTargetIsClampedAndReachedExactly) {
    auto eq = flat();
    struct Row {
        double target, reached;
    };
    for (Row r : {Row{1.5, 1.0}, Row{-0.2, 0.0}, Row{std::numeric_limits<double>::quiet_NaN(), 0.0}, Row{0.25, 0.25}}) {
        Output out(0.6, kFs);
        auto buffer = dc(9600, 0.5f);  // 200 ms: twenty smoothing time constants
        out.render(*eq, buffer.data(), buffer.size(), {}, r.target);
        EXPECT_EQ(out.gain(), r.reached) << r.target;
        EXPECT_EQ(buffer.back(), static_cast<float>(0.5 * r.reached));
    }
    // One 10 ms time constant: about 63 % of the way.
    Output out(0.0, kFs);
    auto buffer = dc(480, 1.0f);
    out.render(*eq, buffer.data(), buffer.size(), {}, 1.0);
    EXPECT_NEAR(out.gain(), 1.0 - std::exp(-1.0), 1e-3);
    out.set_speed(1);
    auto more = dc(48, 1.0f);
    out.render(*eq, more.data(), more.size(), {}, 0.0);
    EXPECT_NEAR(out.gain(), (1.0 - std::exp(-1.0)) * std::exp(-1.0), 2e-3);
}

TEST(Output, NonFiniteAndOutOfRangeSamplesAreCounted) {
    auto eq = flat();
    Output out(1.0, kFs);
    std::vector<float> buffer = {NAN, 0.5f, 1.5f, -2.0f, INFINITY, 0.1f};
    const std::vector<float> test = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, NAN};
    out.render(*eq, buffer.data(), buffer.size(), test, 1.0);
    // NaN and infinity from the input are silenced by the equaliser (uncounted), the test
    // signal's NaN is silenced and counted, 1.5 and -2 are written as they are, counted.
    EXPECT_EQ(buffer, (std::vector<float>{0.0f, 0.5f, 1.5f, -2.0f, 0.0f, 0.0f}));
    EXPECT_EQ(out.problems(), 3u);
    EXPECT_EQ(out.peak(), 2.0f);

    // The equaliser's own count of replaced samples is collected into the problems.
    auto factory = std::make_shared<testing::GainFactory>(1.0);
    auto chain = Equalizer::create(Preset{}, testing::planned({factory}), 2, kFs);
    factory->last->emit_nan = true;
    Output counted(1.0, kFs);
    auto two = dc(2, 0.1f);
    counted.render(*chain, two.data(), two.size(), {}, 1.0);
    EXPECT_EQ(counted.problems(), 4u);
    EXPECT_EQ(chain->nonfinite_count(), 0u);
}

// At full volume with no trim, no test signal and no limiter the renderer takes its
// shortest path; what comes out is what the general path would write: each finite
// sample as it is (a subnormal one as a zero of its sign, the audio thread's flush),
// anything else as 0, the out-of-range ones counted, the peak of what was written.
TEST(Output, AtFullVolumeEverySampleComesBackAsItWentIn) {
    auto bits = [](float x) { return std::bit_cast<std::uint32_t>(x); };
    const float tiny = std::numeric_limits<float>::denorm_min() * 5;
    struct Row {
        std::vector<float> in, out;
        std::uint64_t problems;
        float peak;
    };
    const Row rows[] = {
        {{0.5f, -0.25f, 0.0f, -0.0f}, {0.5f, -0.25f, 0.0f, -0.0f}, 0, 0.5f},
        {{0.0f, 0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f, 0.0f}, 0, 0.0f},
        {{tiny, -tiny, 1.0f, -1.0f}, {0.0f, -0.0f, 1.0f, -1.0f}, 0, 1.0f},
        {{1.5f, -2.0f, 0.75f, 0.125f}, {1.5f, -2.0f, 0.75f, 0.125f}, 2, 2.0f},
        {{std::numeric_limits<float>::max(), 0.5f, 1e-30f, -1e-30f},
         {std::numeric_limits<float>::max(), 0.5f, 1e-30f, -1e-30f}, 1, std::numeric_limits<float>::max()},
    };
    for (const Row& row : rows) {
        auto eq = flat();
        Output out(1.0, kFs);
        std::vector<float> buffer = row.in;
        out.render(*eq, buffer.data(), buffer.size(), {}, 1.0);
        for (std::size_t i = 0; i < buffer.size(); ++i)
            EXPECT_EQ(bits(buffer[i]), bits(row.out[i])) << "sample " << i << " of " << row.in[0];
        EXPECT_EQ(out.problems(), row.problems) << row.in[0];
        EXPECT_EQ(out.peak(), row.peak) << row.in[0];
    }

    // Music-like buffers of odd lengths against the per-frame path, which a test signal
    // of zeros over every frame forces (adding +0 changes no sample but a -0).
    auto eq_short = flat(), eq_long = flat();
    Output shortest(1.0, kFs), general(1.0, kFs);
    std::uint32_t seed = 12345;
    for (const std::size_t frames : {std::size_t{1}, std::size_t{63}, std::size_t{509}, std::size_t{4096}}) {
        std::vector<float> a(2 * frames);
        for (float& x : a) {
            seed = seed * 1664525u + 1013904223u;
            x = static_cast<float>(static_cast<double>(seed) / 4294967296.0 * 2.6 - 1.3);
        }
        std::vector<float> b = a;
        const std::vector<float> zeros(a.size(), 0.0f);
        shortest.render(*eq_short, a.data(), a.size(), {}, 1.0);
        general.render(*eq_long, b.data(), b.size(), zeros, 1.0);
        for (std::size_t i = 0; i < a.size(); ++i) ASSERT_EQ(bits(a[i]), bits(b[i])) << frames << " frames, sample " << i;
        EXPECT_EQ(shortest.problems(), general.problems()) << frames;
        EXPECT_EQ(shortest.peak(), general.peak()) << frames;
    }
}

TEST(Output, TheCallerSeesTheEqualisedBufferBeforeTheVolume) {
    auto eq = flat(-6.0);
    Output out(0.5, kFs);
    auto buffer = dc(4, 1.0f);
    float seen = 0;
    out.render_with(*eq, buffer.data(), buffer.size(), {}, 0.5, [&](std::span<const float> b) noexcept { seen = b[0]; });
    EXPECT_NEAR(seen, std::pow(10.0, -6.0 / 20.0), 1e-6);
}

TEST(Limiter, FadesInAndOutAndMetersItsReduction) {
    auto eq = flat();
    Output out(1.0, kFs);
    EXPECT_EQ(out.set_limiter(std::make_unique<GainStage>(0.5, 0, 0, 1)), nullptr);
    EXPECT_EQ(out.limiter_fade(), 240u);
    auto buffer = dc(480, 0.8f);
    out.render(*eq, buffer.data(), buffer.size(), {}, 1.0);
    EXPECT_NEAR(buffer[2 * 119], 0.8 * (1.0 - 0.5 * (0.5 - 0.5 * std::cos(120 * M_PI / 240))), 1e-6);
    EXPECT_FLOAT_EQ(buffer.back(), 0.4f);
    EXPECT_FLOAT_EQ(out.limiter_min(), 0.5f);
    EXPECT_TRUE(out.clipped());

    // Off: fades out over the fade; on again mid-fade continues from where it was.
    EXPECT_EQ(out.set_limiter(nullptr), nullptr);
    auto part = dc(100, 0.8f);
    out.render(*eq, part.data(), part.size(), {}, 1.0);
    EXPECT_EQ(out.limiter_pos(), 140u);
    auto replaced = out.set_limiter(std::make_unique<GainStage>(0.5, 0, 0, 1));
    ASSERT_NE(replaced, nullptr);
    EXPECT_EQ(out.limiter_pos(), 140u);
    EXPECT_TRUE(out.limiter_on());
    out.set_limiter(nullptr);
    auto rest = dc(300, 0.8f);
    out.render(*eq, rest.data(), rest.size(), {}, 1.0);
    EXPECT_EQ(out.limiter_pos(), 0u);
    EXPECT_FLOAT_EQ(rest.back(), 0.8f);
    EXPECT_EQ(out.limiter_min(), 1.0f);  // reset once faded out
    EXPECT_EQ(out.latency(), 0u);
}

TEST(Limiter, RestsOnlyOnceTheSilenceOutlastsItsHistoryAndTheMeter) {
    // Runs of digital silence shorter than, as long as and longer than the 2,048 frames
    // of the cut meter's ring (the stand-in limiter's own history is shorter), starting
    // and ending inside and at the edges of the renderer's chunks, in calls of uneven
    // lengths. The limiter is ticked on every frame but those of a silence already more
    // than 2,048 frames long, and what comes out is the same whatever the calls.
    std::vector<float> input;
    std::vector<bool> ticked;
    std::uint64_t quiet = 0;
    const auto add = [&](std::size_t frames, bool sound) {
        for (std::size_t f = 0; f < frames; ++f) {
            const float x = sound ? 0.25f + 0.001f * static_cast<float>(f % 7) : 0.0f;
            input.push_back(x);
            input.push_back(!sound ? 0.0f : f % 3 == 0 ? -0.0f : -x);  // -0 is heard: a bit is set
            quiet = sound ? 0 : quiet + 1;
            ticked.push_back(quiet <= 2048);
        }
    };
    add(600, true);  // the fade in, done well before the first silence
    for (const auto& [silence, sound] : {std::pair{2047u, 1u}, {2048u, 3u}, {2049u, 256u}, {2300u, 255u},
                                         {255u, 257u}, {5000u, 1u}, {1u, 10u}, {256u, 2u}, {4100u, 0u}})
        add(silence, false), add(sound, true);
    const std::size_t frames = input.size() / 2;
    const std::uint64_t expected = static_cast<std::uint64_t>(std::count(ticked.begin(), ticked.end(), true));
    ASSERT_LT(expected, frames);
    std::vector<float> first;
    for (std::size_t call : {1u, 7u, 255u, 256u, 257u, 1000u, 4096u}) {
        auto eq = flat();
        Output out(1.0, kFs);
        auto stage = std::make_unique<GainStage>(0.5, 0, 10, 1);
        const GainStage* limiter = stage.get();
        out.set_limiter(std::move(stage));
        std::vector<float> buffer = input;
        for (std::size_t at = 0; at < frames; at += call)
            out.render(*eq, buffer.data() + 2 * at, 2 * std::min(call, frames - at), {}, 1.0);
        EXPECT_EQ(limiter->ticks, expected) << "in calls of " << call;
        if (first.empty()) first = buffer;
        EXPECT_EQ(std::memcmp(buffer.data(), first.data(), buffer.size() * sizeof(float)), 0) << "in calls of " << call;
    }
}

TEST(Limiter, LatencyStretchesTheFadeAndAlignsTheMeter) {
    Output out(1.0, kFs);
    out.set_limiter(std::make_unique<GainStage>(0.5, 240, 240, 1));
    EXPECT_EQ(out.limiter_fade(), 560u);
    EXPECT_EQ(out.latency(), 240u);
    EXPECT_EQ(out.history_frames(), 560u + 240u);
    out.set_limiter(std::make_unique<GainStage>(0.5, 10, 10, 1));
    EXPECT_EQ(out.limiter_fade(), 240u);  // 2*10 is not above fade + 10

    // A ramp: the meter compares each limited frame with the input 10 frames before.
    Cut cut;
    std::optional<double> last;
    for (int k = 0; k < 100; ++k) {
        double before[2] = {0.01 * (k + 1), -0.005 * (k + 1)};
        double after[2] = {k >= 10 ? 0.5 * 0.01 * (k - 9) : 0.0, 0.0};
        last = cut.cut(before, after, 10);
    }
    ASSERT_TRUE(last.has_value());
    EXPECT_NEAR(*last, 0.5, 1e-6);
    EXPECT_FALSE(cut.cut(std::vector<double>{1.0}, std::vector<double>{1.0}, 2048).has_value());
    EXPECT_EQ(cut.cut(std::vector<double>{1.0}, {}, 0), 0.0);
}

TEST(Limiter, CutMeterOverManyFramesIsTheFrameByFrameMeter) {
    // Frames with silence, gain reduction below and above the clipping ratio, and gain,
    // over latencies from none to beyond the ring, in calls of uneven lengths, in stereo
    // and in three channels; now and then a channel is NaN, infinite or -0, which the
    // frame's peak takes as the frame by frame meter does.
    for (std::size_t channels : {2u, 3u}) {
        std::vector<double> before, after;
        for (int k = 0; k < 3000; ++k) {
            const double x = k % 97 < 20 ? 0.0 : 0.3 + 0.2 * std::sin(0.01 * k);
            const double reduction = 0.95 + 0.1 * std::sin(0.003 * k);
            for (std::size_t c = 0; c < channels; ++c) {
                before.push_back(c == 1 ? -x : x * 0.5);
                after.push_back(before.back() * reduction);
            }
            const std::size_t odd = before.size() - 1 - static_cast<std::size_t>(k) % channels;
            if (k % 389 == 5) after[odd] = std::numeric_limits<double>::quiet_NaN();
            if (k % 389 == 77) before[odd] = std::numeric_limits<double>::quiet_NaN();
            if (k % 433 == 9) before[odd] = -std::numeric_limits<double>::infinity();
            if (k % 211 == 3) before[odd] = after[odd] = -0.0;
        }
        const std::size_t frames = before.size() / channels;
        for (std::uint64_t latency : {0u, 1u, 101u, 2047u, 2048u, 5000u}) {
            Cut one, many;
            float least = 1.0f, least_many = 1.0f;
            bool clipped = false, clipped_many = false;
            for (std::size_t k = 0; k < frames; ++k) {
                const auto r = one.cut({&before[channels * k], channels}, {&after[channels * k], channels}, latency);
                if (r) {
                    clipped = clipped || *r < 0.9885531;
                    least = std::min(least, static_cast<float>(*r));
                }
            }
            for (std::size_t k = 0, call = 0; k < frames; ++call) {
                const std::size_t n = std::min<std::size_t>(call % 3 == 0 ? 1 : 150 * call % 301, frames - k);
                many.cut_frames(&before[channels * k], &after[channels * k], n, channels, latency, least_many,
                                clipped_many);
                k += n;
            }
            EXPECT_EQ(least_many, least) << channels << " channels, latency " << latency;
            EXPECT_EQ(clipped_many, clipped) << channels << " channels, latency " << latency;
            EXPECT_EQ(many.ring, one.ring) << channels << " channels, latency " << latency;
            EXPECT_EQ(many.position, one.position) << channels << " channels, latency " << latency;
            if (latency < 2048) {
                EXPECT_TRUE(clipped && least < 0.9f) << channels << " channels, latency " << latency;
            }
        }
    }
}

// A limiter switched on while a tone plays takes it over without a click: no step between
// output samples exceeds the tone's steepest, allowing for what the crossfade from the
// tone to its delayed copy adds (at most pi/(2 F) of their difference, 2 A |sin(pi f L/fs)|,
// per frame for a fade of F frames), and after the delay and the fade the output is the
// tone delayed by the limiter's latency. The stand-in limiter is a pure delay of L frames
// that starts empty, as a look-ahead limiter below its ceiling is.
TEST(Limiter, SwitchedOnMidToneComesInWithoutAClick) {
    constexpr double kHz = 1000.0, kAmplitude = 0.001414;  // -60 dBFS RMS
    const auto tone = [&](std::int64_t n) { return kAmplitude * std::sin(2 * M_PI * kHz * static_cast<double>(n) / kFs); };
    const double steepest = 2 * kAmplitude * std::sin(M_PI * kHz / kFs);
    for (std::uint64_t latency : {0u, 10u, 101u, 240u}) {
        auto eq = flat();
        Output out(1.0, kFs);
        std::vector<float> heard;
        std::int64_t n = 0;
        auto play = [&](std::size_t frames) {
            std::vector<float> buffer(2 * frames);
            for (std::size_t k = 0; k < frames; ++k, ++n) buffer[2 * k] = buffer[2 * k + 1] = static_cast<float>(tone(n));
            out.render(*eq, buffer.data(), buffer.size(), {}, 1.0);
            for (std::size_t k = 0; k < frames; ++k) heard.push_back(buffer[2 * k]);
        };
        play(512);
        const std::int64_t switched = n;
        out.set_limiter(std::make_unique<GainStage>(1.0, latency, latency, 1));
        const double fade = static_cast<double>(out.limiter_fade());
        for (int cycle = 0; cycle < 4; ++cycle) play(512);

        const double allowance = M_PI / (2 * fade) * 2 * kAmplitude * std::fabs(std::sin(M_PI * kHz * static_cast<double>(latency) / kFs));
        double largest = 0;
        std::size_t at = 0;
        for (std::size_t k = 1; k < heard.size(); ++k) {
            const double step = std::fabs(static_cast<double>(heard[k]) - heard[k - 1]);
            if (step > largest) largest = step, at = k;
        }
        EXPECT_LE(largest, (steepest + allowance) * (1 + 1e-4)) << "latency " << latency << ", at frame " << at - switched << " after the switch";
        EXPECT_EQ(out.limiter_pos(), out.limiter_fade()) << latency;
        const auto done = static_cast<std::size_t>(switched + static_cast<std::int64_t>(latency + out.limiter_fade()));
        for (std::size_t k = done; k < heard.size(); ++k)
            ASSERT_NEAR(heard[k], tone(static_cast<std::int64_t>(k - latency)), 1e-9) << "latency " << latency << ", frame " << k;
    }
}

}  // namespace output_test
}  // namespace
}  // namespace korvel::eq
