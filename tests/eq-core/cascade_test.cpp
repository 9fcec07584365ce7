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

// A stereo cascade run frame by frame through a frame kernel and through the section
// step, the two references a block kernel is held to.
struct References {
    std::vector<Section> frame_left, frame_right, step_left, step_right;
    explicit References(std::size_t count)
        : frame_left(sections(count)), frame_right(sections(count)), step_left(sections(count)),
          step_right(sections(count)) {}
    // Frame `in` through both: the frame kernel's output in `frame`, the step's in `step`.
    void next(const Kernels& k, const double* in, double frame[2], double step[2]) {
        frame[0] = in[0], frame[1] = in[1];
        k.stereo_frame(frame_left.data(), frame_right.data(), frame_left.size(), frame);
        step[0] = in[0], step[1] = in[1];
        for (std::size_t i = 0; i < step_left.size(); ++i) {
            step[0] = step_left[i].process(step[0]);
            step[1] = step_right[i].process(step[1]);
        }
    }
};

// The block kernels against the same arithmetic's frame kernels (for any block size,
// padding and long cascades run in pieces) and against the plain section step: plain
// to the bit, fused within rounding. The signals decay into the flushed range, one of
// them to be followed by noise again in the middle of a block. The fused block kernels
// flush small states only where their runs end, so there they may part from the frame
// kernels by such a state, and by the last bits that a difference so small can round
// differently later; everywhere else they give the frame kernels' bits.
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
    // A state below 1e-30 kept a little longer, carried through a cascade at unity
    // scale, stays many orders below this.
    constexpr double kFlushTolerance = 1e-15;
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
                    References refs(count);
                    auto& [frame_left, frame_right, step_left, step_right] = refs;
                    const bool plain = std::string(k->name) == "plain";
                    const bool flushes_apart = !plain && &input == &cases[1].input;
                    std::size_t differ = 0;
                    double worst = 0.0, apart = 0.0;
                    for (std::size_t f = 0; f < kFrames; ++f) {
                        double frame[2], step[2];
                        refs.next(*k, &input[2 * f], frame, step);
                        for (std::size_t c = 0; c < 2; ++c) {
                            const double expected = step[c];
                            if (flushes_apart)
                                apart = std::max({apart, std::fabs(frame[c] - stereo[2 * f + c]),
                                                  std::fabs(frame[c] - mono[2 * f + c])});
                            else
                                differ += !same_bits(frame[c], stereo[2 * f + c]) + !same_bits(frame[c], mono[2 * f + c]);
                            if (plain)
                                differ += !same_bits(frame[c], expected);
                            else
                                worst = std::max(worst, std::fabs(frame[c] - expected));
                        }
                        ASSERT_EQ(k->mono_frame(nullptr, 0, 0.25), 0.25);
                    }
                    EXPECT_EQ(differ, 0u) << k->name << " sections " << count << " block " << block;
                    EXPECT_LE(worst, kFusedTolerance) << k->name << " sections " << count;
                    EXPECT_LE(apart, kFlushTolerance) << k->name << " sections " << count << " block " << block;
                    for (std::size_t i = 0; i < count; ++i) {
                        const bool same = flushes_apart
                                              ? std::fabs(left[i].s1 - frame_left[i].s1) <= kFlushTolerance &&
                                                    std::fabs(right[i].s2 - frame_right[i].s2) <= kFlushTolerance &&
                                                    std::fabs(mono_sections[i].s1 - frame_left[i].s1) <= kFlushTolerance
                                              : same_bits(left[i].s1, frame_left[i].s1) &&
                                                    same_bits(right[i].s2, frame_right[i].s2) &&
                                                    same_bits(mono_sections[i].s1, frame_left[i].s1);
                        EXPECT_TRUE(same) << k->name << " sections " << count << " block " << block << " section " << i;
                    }
                }
            }
        }
    }
}

// A full-scale sweep from 20 Hz to 20 kHz and full-scale noise, different in each
// channel, through every cascade length from 1 to 100 in uneven blocks, some as long as
// a wavefront's slots or one frame more or less (where the steps that fill it and those
// that drain it meet with one held step or none between): the stereo kernel on two
// interleaved channels and the mono kernel on one. Each block kernel gives its frame
// kernel's bits, and stays within 1e-9 of full scale of the section step (plain: to the
// bit).
TEST(Cascade, SweepAndNoiseThroughEveryLengthMatchTheSectionStep) {
    constexpr std::size_t kHalf = 4800, kFrames = 2 * kHalf;
    std::vector<double> input(2 * kFrames);
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> noise(-1.0, 1.0);
    for (std::size_t f = 0; f < kHalf; ++f) {
        // Phase of a logarithmic sweep: 2 pi f0 T / ln(f1 / f0) (e^(t ln(f1/f0) / T) - 1).
        const double T = kHalf / kFs, t = static_cast<double>(f) / kFs, k = std::log(1000.0);
        const double phase = 2.0 * M_PI * 20.0 * T / k * (std::exp(t * k / T) - 1.0);
        input[2 * f] = std::sin(phase);
        input[2 * f + 1] = std::cos(phase);
    }
    for (std::size_t i = 2 * kHalf; i < input.size(); ++i) input[i] = noise(rng);
    const std::size_t blocks[] = {509, 7, 1024, 1, 333, 10, 9, 11, 8};
    for (const Kernels* k : arithmetics()) {
        const bool plain = std::string(k->name) == "plain";
        for (std::size_t count = 1; count <= 100; ++count) {
            auto left = sections(count), right = sections(count), mono = sections(count);
            References refs(count);
            std::vector<double> stereo = input, single(kFrames);
            for (std::size_t f = 0; f < kFrames; ++f) single[f] = input[2 * f];
            for (std::size_t at = 0, b = 0; at < kFrames; ++b) {
                const std::size_t n = std::min(blocks[b % std::size(blocks)], kFrames - at);
                k->stereo(left.data(), right.data(), count, stereo.data() + 2 * at, n);
                k->mono(mono.data(), count, single.data() + at, 1, n);
                at += n;
            }
            std::size_t differ = 0;
            double worst = 0.0;
            for (std::size_t f = 0; f < kFrames; ++f) {
                double frame[2], step[2];
                refs.next(*k, &input[2 * f], frame, step);
                const double l = step[0], r = step[1];
                differ += !same_bits(frame[0], stereo[2 * f]) + !same_bits(frame[1], stereo[2 * f + 1]) +
                          !same_bits(frame[0], single[f]);
                worst = std::max({worst, std::fabs(stereo[2 * f] - l), std::fabs(stereo[2 * f + 1] - r),
                                  std::fabs(single[f] - l)});
            }
            EXPECT_EQ(differ, 0u) << k->name << " sections " << count;
            EXPECT_LE(worst, plain ? 0.0 : 1e-9) << k->name << " sections " << count;
        }
    }
}

// A tail of silence decays into the flushed range and stops there at exactly zero,
// never lingering as denormals: no sample the kernels write is subnormal on the way
// (this runs without flush-to-zero), whether the cascade is one wavefront or pieces.
TEST(Cascade, DecayingTailsEndAtZero) {
    for (const Kernels* k : arithmetics()) {
        for (std::size_t count : {4u, 10u, 23u}) {
            // The plain steps of the 23-section cascade settle into a cycle near 1e-29
            // instead (the equaliser's own check for rest ends such a cycle).
            if (count == 23 && std::string(k->name) == "plain") continue;
            auto left = sections(count), right = sections(count);
            constexpr std::size_t kFrames = 400000;  // the slowest of these tails takes about 150,000
            std::vector<double> frames = signal(kFrames, 1000);
            for (std::size_t at = 0; at < kFrames; at += 512)
                k->stereo(left.data(), right.data(), count, frames.data() + 2 * at,
                          std::min<std::size_t>(512, kFrames - at));
            for (std::size_t i = 0; i < count; ++i) {
                EXPECT_EQ(left[i].s1, 0.0) << k->name << " sections " << count << " section " << i;
                EXPECT_EQ(right[i].s2, 0.0) << k->name << i;
            }
            EXPECT_EQ(frames.back(), 0.0);
            EXPECT_EQ(std::count_if(frames.begin(), frames.end(),
                                    [](double x) { return std::fpclassify(x) == FP_SUBNORMAL; }),
                      0)
                << k->name << " sections " << count;
        }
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
