#include "base/json.h"
#include "eq-core/cascade.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace korvel::eq::cascade {
namespace {
namespace cascade_test {

constexpr double kFs = 48000.0;

// Sections with varied designs; every channel starts from zero state.
std::vector<Section> sections(std::size_t count) {
    std::vector<Section> out;
    for (std::size_t i = 0; i < count; ++i) {
        const double f = 25.0 * std::pow(800.0, (static_cast<double>(i) + 0.5) / static_cast<double>(count));
        const BandType type = i % 5 == 3 ? BandType::LowShelf : (i % 7 == 6 ? BandType::HighPass : BandType::Peak);
        const Band band{type, false, f, i % 2 == 0 ? 4.0 : -3.5, 1.0, 0.7 + 0.3 * static_cast<double>(i % 4),
                        std::nullopt};
        out.push_back(Section{i, Biquad::design(band, false, kFs), 0.0, 0.0});
    }
    return out;
}

// `noisy` frames of noise, then silence up to `frames`; with `again`, noise once more
// from that frame on.
std::vector<double> signal(std::size_t frames, std::size_t noisy, std::size_t again = SIZE_MAX) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> noise(-0.5, 0.5);
    std::vector<double> out(2 * frames, 0.0);
    for (std::size_t i = 0; i < 2 * frames; ++i)
        if (i < 2 * noisy || i / 2 >= again) out[i] = noise(rng);
    return out;
}

const std::vector<const Kernels*>& arithmetics() { return available(); }

bool same_bits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

// The block kernels against the same arithmetic's frame kernels (bit for bit, for any
// block size, padding and long cascades run in pieces) and against the plain section
// step: plain to the bit, fused within rounding. The signals decay into the flushed
// range, one of them to be followed by noise again in the middle of a block, where the
// block kernels' steps without the flush must give way to the flushing ones.
TEST(Cascade, BlockKernelsAgreeWithFrameKernelsAndTheSectionStep) {
    // Noise then silence; and noise, a silence long enough for the section step to
    // flush some of a few sections' states, and noise again.
    // The counts reach every width of a wavefront, one to five vectors, with every
    // number of passing slots a stereo or a mono wavefront can have (0 to 1, 0 to 3),
    // and long cascades whose last piece is a single section.
    struct Case {
        std::vector<double> input;
        std::vector<std::size_t> counts;
    };
    const Case cases[] = {{signal(3000, 2000), {0, 1, 2, 3, 5, 9, 10, 11, 17, 20, 24, 65, 150}},
                          {signal(50000, 1000, 40000), {1, 4, 5}}};
    {
        auto probe = sections(5);
        for (std::size_t f = 0; f < 40000; ++f) {
            double x = cases[1].input[2 * f];
            for (Section& s : probe) x = s.process(x);
        }
        ASSERT_TRUE(std::any_of(probe.begin(), probe.end(), [](const Section& s) { return s.s1 == 0.0; }));
    }
    // Fused steps round once where plain ones round twice; over a cascade of 150
    // sections on a signal of amplitude 0.5 the two stay within 1e-9.
    constexpr double kFusedTolerance = 1e-9;
    for (const Kernels* k : arithmetics()) {
        for (const auto& [input, counts] : cases) {
            const std::size_t kFrames = input.size() / 2;
            for (std::size_t count : counts) {
                for (std::size_t block : {509u, 7u, 1u}) {
                    if (block == 1 && count > 10) continue;  // a frame at a time is slow to test at length
                    // Stereo block kernel.
                    auto left = sections(count), right = sections(count);
                    std::vector<double> stereo = input;
                    for (std::size_t at = 0; at < kFrames; at += block)
                        k->stereo(left.data(), right.data(), count, stereo.data() + 2 * at,
                                  std::min(block, kFrames - at));
                    // Mono block kernel on each channel of the interleaved buffer.
                    auto mono_sections = sections(count), mono_right = sections(count);
                    std::vector<double> mono = input;
                    for (std::size_t at = 0; at < kFrames; at += block) {
                        const std::size_t n = std::min(block, kFrames - at);
                        k->mono(mono_sections.data(), count, mono.data() + 2 * at, 2, n);
                        k->mono(mono_right.data(), count, mono.data() + 2 * at + 1, 2, n);
                    }
                    // Frame kernel, and the plain section step.
                    auto frame_left = sections(count), frame_right = sections(count);
                    auto step_left = sections(count), step_right = sections(count);
                    std::size_t differ = 0;
                    double worst = 0.0;
                    for (std::size_t f = 0; f < kFrames; ++f) {
                        double frame[2] = {input[2 * f], input[2 * f + 1]};
                        k->stereo_frame(frame_left.data(), frame_right.data(), count, frame);
                        double l = input[2 * f], r = input[2 * f + 1];
                        for (std::size_t i = 0; i < count; ++i) {
                            l = step_left[i].process(l);
                            r = step_right[i].process(r);
                        }
                        for (std::size_t c = 0; c < 2; ++c) {
                            const double expected = c == 0 ? l : r;
                            differ += !same_bits(frame[c], stereo[2 * f + c]) + !same_bits(frame[c], mono[2 * f + c]);
                            if (std::string(k->name) == "plain")
                                differ += !same_bits(frame[c], expected);
                            else
                                worst = std::max(worst, std::fabs(frame[c] - expected));
                        }
                        ASSERT_EQ(k->mono_frame(nullptr, 0, 0.25), 0.25);
                    }
                    EXPECT_EQ(differ, 0u) << k->name << " sections " << count << " block " << block;
                    EXPECT_LE(worst, kFusedTolerance) << k->name << " sections " << count;
                    for (std::size_t i = 0; i < count; ++i) {
                        EXPECT_TRUE(same_bits(left[i].s1, frame_left[i].s1) &&
                                    same_bits(right[i].s2, frame_right[i].s2) &&
                                    same_bits(mono_sections[i].s1, frame_left[i].s1))
                            << k->name << " sections " << count << " block " << block << " section " << i;
                    }
                }
            }
        }
    }
}

// A tail of silence decays into the flushed range and stops there at exactly zero,
// never lingering as denormals.
TEST(Cascade, DecayingTailsEndAtZero) {
    for (const Kernels* k : arithmetics()) {
        auto left = sections(4), right = sections(4);
        std::vector<double> frames = signal(100000, 1000);
        for (std::size_t at = 0; at < 100000; at += 512)
            k->stereo(left.data(), right.data(), 4, frames.data() + 2 * at, std::min<std::size_t>(512, 100000 - at));
        for (std::size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(left[i].s1, 0.0) << k->name << i;
            EXPECT_EQ(right[i].s2, 0.0) << k->name << i;
        }
        EXPECT_EQ(frames.back(), 0.0);
    }
}

TEST(Cascade, NonFiniteValuesPassAsTheSectionStepPassesThem) {
    for (const Kernels* k : arithmetics()) {
        auto left = sections(3), right = sections(3);
        std::vector<double> frames = {0.1, 0.2, NAN, 0.1, 0.3, 0.0, 0.0, 0.0};
        k->stereo(left.data(), right.data(), 3, frames.data(), 4);
        EXPECT_FALSE(std::isnan(frames[0])) << k->name;
        EXPECT_TRUE(std::isnan(frames[4])) << k->name;  // the NaN stays in the left state
        EXPECT_TRUE(std::isnan(left[0].s1)) << k->name;
        EXPECT_FALSE(std::isnan(right[2].s1)) << k->name;
    }
}

}  // namespace cascade_test
}  // namespace
}  // namespace korvel::eq::cascade
