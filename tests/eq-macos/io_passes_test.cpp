// The IO cycle's block-wise passes against the plain per-sample loops they replace,
// on a table of signals cut into odd chunks: the glitch detector (its verdicts and its
// state to the bit, with and without flushing denormals), the silence, peak and
// analysis passes, and the cycle's stereo paths (one interleaved buffer, or two
// planes) against its general ones.

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "eq-core/denormals.h"
#include "eq-macos/engine/engine.h"
#include "eq-macos/io/health.h"
#include "eq-macos/io/passes.h"
#include "eq-macos/io/ramps.h"
#include "eq-macos/io/shared.h"
#include "platform/audio/simulated_server.h"

namespace korvel::engine {
namespace {
namespace io_passes_test {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

std::uint32_t bits(float x) { return std::bit_cast<std::uint32_t>(x); }

// The detector as written out frame by frame, channel by channel.
struct PlainDetector {
    float decay = 0;
    float p1[2] = {}, p2[2] = {}, envelope[2] = {};
    bool scan(const float* buffer, std::size_t frames) {
        bool glitched = false;
        for (std::size_t f = 0; f < frames; ++f) {
            for (std::size_t c = 0; c < 2; ++c) {
                const float x = buffer[2 * f + c];
                const float d = std::fabs(x - 2.0f * p1[c] + p2[c]);
                if (d > 6.0f * envelope[c] && d > 0.05f) glitched = true;
                const float decayed = decay * envelope[c];
                envelope[c] = std::isnan(decayed) ? d : (d > decayed ? d : decayed);  // a NaN d keeps the decay
                p2[c] = p1[c];
                p1[c] = x;
            }
        }
        return glitched;
    }
};

// Interleaved stereo signals, each long enough to pass through silence, sound and rest.
struct Signal {
    const char* name;
    std::vector<float> samples;
};

std::vector<Signal> signals() {
    std::vector<Signal> out;
    auto frames = [](std::size_t n, auto left, auto right) {
        std::vector<float> s(2 * n);
        for (std::size_t f = 0; f < n; ++f) {
            s[2 * f] = left(f);
            s[2 * f + 1] = right(f);
        }
        return s;
    };
    auto zero = [](std::size_t) { return 0.0f; };
    auto sine = [](std::size_t f) { return static_cast<float>(0.5 * std::sin(0.03 * static_cast<double>(f))); };
    out.push_back({"silence", frames(30000, zero, zero)});
    out.push_back({"negative zeros", frames(3000, [](std::size_t) { return -0.0f; }, zero)});
    // A click, then 30,000 frames of silence: the envelope decays through the
    // denormals to rest (flushed, or held by the rounding when not).
    out.push_back({"click then silence", frames(40000, [](std::size_t f) { return f == 700 ? 0.9f : 0.0f; }, zero)});
    out.push_back({"sine with a click", frames(9000, [&](std::size_t f) { return sine(f) + (f == 4321 ? 0.5f : 0.0f); },
                                              sine)});
    // Differences that are NaN for three frames, then a bump under the glitch threshold:
    // the envelope takes the bump as if the NaN had not been, so that the larger
    // difference of the frame after it is no glitch either.
    std::vector<float> mended = frames(9000, sine, sine);
    mended[2 * 3000] = kNaN;
    mended[2 * 3003] += 0.03f;
    out.push_back({"NaN then a bump", mended});
    out.push_back({"sine stopping dead", frames(30000, [&](std::size_t f) { return f < 5000 ? sine(f) : 0.0f; },
                                               [&](std::size_t f) { return f < 5003 ? sine(f + 7) : 0.0f; })});
    std::mt19937 random(7);
    std::normal_distribution<float> noise(0.0f, 0.1f);
    std::vector<float> noisy(2 * 8000);
    for (float& x : noisy) x = noise(random);
    out.push_back({"noise", noisy});
    out.push_back({"tiny values", frames(3000, [](std::size_t f) { return f % 5 == 0 ? 1e-39f : 0.0f; }, zero)});
    std::vector<float> broken = frames(20000, [&](std::size_t f) { return f < 3000 ? sine(f) : 0.0f; }, sine);
    broken[2 * 1000] = kNaN;
    broken[2 * 2000 + 1] = kInf;
    broken[2 * 2001] = -kInf;
    out.push_back({"NaN and infinities", broken});
    return out;
}

// Chunk lengths that walk odd sizes, single frames and a whole cycle's largest chunk.
constexpr std::size_t kChunks[] = {1, 2, 3, 509, 512, 4096, 1, 777};

TEST(GlitchScan, MatchesThePlainLoopOnEveryChunkToTheBit) {
    const auto decay = static_cast<float>(ramps::one_pole_decay(ramps::kGlitchFallSeconds, 48000));
    for (const bool flushed : {false, true}) {
        for (const Signal& signal : signals()) {
            std::optional<eq::DenormalGuard> guard;
            if (flushed) guard.emplace();
            health::GlitchDetector fast;
            PlainDetector plain;
            fast.decay = plain.decay = decay;
            const std::size_t frames = signal.samples.size() / 2;
            std::size_t at = 0, chunk = 0, glitches = 0;
            while (at < frames) {
                const std::size_t m = std::min(kChunks[chunk++ % std::size(kChunks)], frames - at);
                const bool a = fast.scan(signal.samples.data() + 2 * at, m);
                const bool b = plain.scan(signal.samples.data() + 2 * at, m);
                ASSERT_EQ(a, b) << signal.name << " flushed " << flushed << " at frame " << at;
                glitches += a;
                for (std::size_t c = 0; c < 2; ++c) {
                    ASSERT_EQ(bits(fast.p1[c]), bits(plain.p1[c])) << signal.name << " at " << at << " channel " << c;
                    ASSERT_EQ(bits(fast.p2[c]), bits(plain.p2[c])) << signal.name << " at " << at << " channel " << c;
                    ASSERT_EQ(bits(fast.envelope[c]), bits(plain.envelope[c]))
                        << signal.name << " flushed " << flushed << " at " << at << " channel " << c;
                }
                at += m;
            }
            // The table holds what the detector is for: clicks are found, clean sound is not.
            const std::string name = signal.name;
            if (name.find("click") != std::string::npos) {
                EXPECT_GT(glitches, 0u) << name;
            } else if (name == "silence" || name == "negative zeros" || name == "tiny values") {
                EXPECT_EQ(glitches, 0u) << name;
            }
        }
    }
}

TEST(GlitchScan, BothBuffersInOnePassMatchEachScannedOnItsOwn) {
    // Every signal as the input beside the next one as the output (silence beside sound
    // included), in uneven chunks, with and without flushing.
    const auto decay = static_cast<float>(ramps::one_pole_decay(ramps::kGlitchFallSeconds, 48000));
    const auto table = signals();
    for (const bool flushed : {false, true}) {
        std::optional<eq::DenormalGuard> guard;
        if (flushed) guard.emplace();
        for (std::size_t i = 0; i < table.size(); ++i) {
            const Signal& x = table[i];
            const Signal& y = table[(i + 1) % table.size()];
            health::GlitchDetector in, out, in_alone, out_alone;
            in.decay = out.decay = in_alone.decay = out_alone.decay = decay;
            // Some pairs start from a NaN envelope, or an infinite one with no decay, the edges
            // where the envelope's choice is not a plain maximum. Some outputs start from a -0
            // envelope, which ties with +0, or from a subnormal one, which flushing reads as 0.
            const std::size_t edge = (i + (flushed ? 1 : 0)) % 3;
            if (edge == 1) in.envelope[1] = in_alone.envelope[1] = std::numeric_limits<float>::quiet_NaN();
            if (edge == 2) in.decay = out.decay = in_alone.decay = out_alone.decay = 0.0f;
            if (edge == 2) in.envelope[0] = in_alone.envelope[0] = kInf;
            if (i % 3 == 0) out.envelope[1] = out_alone.envelope[1] = -0.0f;
            if (i % 3 == 1) out.envelope[0] = out_alone.envelope[0] = 1e-40f;
            const std::size_t frames = std::min(x.samples.size(), y.samples.size()) / 2;
            for (std::size_t at = 0, chunk = 0; at < frames;) {
                const std::size_t m = std::min(kChunks[chunk++ % std::size(kChunks)], frames - at);
                const auto [a, b] = health::scan_both(in, x.samples.data() + 2 * at, out, y.samples.data() + 2 * at, m);
                ASSERT_EQ(a, in_alone.scan(x.samples.data() + 2 * at, m)) << x.name << " at " << at;
                ASSERT_EQ(b, out_alone.scan(y.samples.data() + 2 * at, m)) << y.name << " at " << at;
                for (const auto& [one, alone] : {std::pair{&in, &in_alone}, std::pair{&out, &out_alone}})
                    for (std::size_t c = 0; c < 2; ++c) {
                        ASSERT_EQ(bits(one->p1[c]), bits(alone->p1[c])) << x.name << " at " << at;
                        ASSERT_EQ(bits(one->p2[c]), bits(alone->p2[c])) << x.name << " at " << at;
                        ASSERT_EQ(bits(one->envelope[c]), bits(alone->envelope[c])) << x.name << " at " << at;
                    }
                at += m;
            }
        }
    }
}

// Half-octave buckets of microseconds: the smallest b with 2^(b/2) >= us + 1, the last
// (35) for anything beyond. Every value up to past the last bucket, and the extremes.
TEST(BlockPasses, TimingBucketsAreHalfOctaves) {
    EXPECT_EQ(health::bucket(0), 0u);
    EXPECT_EQ(health::bucket(1), 2u);
    EXPECT_EQ(health::bucket(2), 4u);
    EXPECT_EQ(health::bucket(3), 4u);
    EXPECT_EQ(health::bucket(4), 5u);
    EXPECT_EQ(health::bucket(180), 15u);  // 2^7.5 = 181.02
    EXPECT_EQ(health::bucket(181), 16u);
    for (std::uint32_t us = 0; us < (1u << 18); ++us) {
        const long double half_octaves = std::ceil(2.0L * std::log2(static_cast<long double>(us) + 1.0L));
        ASSERT_EQ(health::bucket(us), std::min<std::size_t>(static_cast<std::size_t>(half_octaves), 35)) << us;
    }
    EXPECT_EQ(health::bucket(std::numeric_limits<std::uint32_t>::max()), 35u);
}

TEST(BlockPasses, SilencePeakAndAnalysisMatchThePlainLoops) {
    for (const Signal& signal : signals()) {
        const std::vector<float>& s = signal.samples;
        // 1,401 samples end with the click of "click then silence", past the passes' last
        // whole block of 64.
        for (const std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{1000}, std::size_t{1401},
                                    s.size()}) {
            bool zero = true, unchanged = true;
            float most = 0;
            for (std::size_t i = 0; i < n; ++i) {
                zero = zero && bits(s[i]) == 0;
                most = std::max(most, std::isfinite(s[i]) ? std::fabs(s[i]) : kInf);
                // What a sum onto +0.0 at unity gain would change: -0.0, a NaN, a subnormal.
                unchanged = unchanged && !(s[i] == 0.0f && std::signbit(s[i])) && !std::isnan(s[i]) &&
                            std::fpclassify(s[i]) != FP_SUBNORMAL;
            }
            EXPECT_EQ(passes::all_zero(s.data(), n), zero) << signal.name << " " << n;
            EXPECT_EQ(bits(passes::largest_magnitude(s.data(), n)), bits(most)) << signal.name << " " << n;
            const passes::Survey both = passes::survey(s.data(), n);
            EXPECT_EQ(both.zero, zero) << signal.name << " " << n;
            EXPECT_EQ(bits(both.largest), bits(most)) << signal.name << " " << n;
            const passes::TapSurvey tap = passes::survey_tap(s.data(), n);
            EXPECT_EQ(tap.survey.zero, zero) << signal.name << " " << n;
            EXPECT_EQ(bits(tap.survey.largest), bits(most)) << signal.name << " " << n;
            EXPECT_EQ(tap.unchanged, unchanged) << signal.name << " " << n;
            std::vector<float> copy(n + 1, 7.0f);
            EXPECT_EQ(bits(passes::copy_largest(s.data(), n, copy.data())), bits(most)) << signal.name << " " << n;
            for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(bits(copy[i]), bits(s[i])) << signal.name << " " << i;
            EXPECT_EQ(copy[n], 7.0f) << "nothing written past the end";
            // Split into planes: the frames n covers whole, and the peak of their samples.
            const std::size_t frames = n / 2;
            float pair_most = 0;
            for (std::size_t i = 0; i < 2 * frames; ++i) pair_most = std::max(pair_most, std::isfinite(s[i]) ? std::fabs(s[i]) : kInf);
            std::vector<float> left(frames + 1, 7.0f), right(frames + 1, 7.0f);
            EXPECT_EQ(bits(passes::split_largest(s.data(), frames, left.data(), right.data())), bits(pair_most))
                << signal.name << " " << n;
            for (std::size_t f = 0; f < frames; ++f) {
                ASSERT_EQ(bits(left[f]), bits(s[2 * f])) << signal.name << " " << f;
                ASSERT_EQ(bits(right[f]), bits(s[2 * f + 1])) << signal.name << " " << f;
            }
            EXPECT_EQ(left[frames], 7.0f) << "nothing written past the end";
            EXPECT_EQ(right[frames], 7.0f) << "nothing written past the end";
        }
    }
    // A ring of 1,000 written in runs that wrap at its end, against slot = count mod size.
    const std::vector<Signal> table = signals();  // held: a reference into a temporary would dangle
    const std::vector<float>& s = table[3].samples;
    std::vector<float> ring(1000, -1.0f), plain(1000, -1.0f);
    std::uint64_t count = 0, plain_count = 0;
    std::size_t at = 0;
    for (const std::size_t m : {1u, 999u, 3u, 2500u, 512u, 4096u}) {
        count = passes::write_mono(s.data() + 2 * at, m, ring.data(), ring.size(), count);
        for (std::size_t f = 0; f < m; ++f, ++plain_count)
            plain[plain_count % plain.size()] = 0.5f * (s[2 * (at + f)] + s[2 * (at + f) + 1]);
        at += m;
        ASSERT_EQ(count, plain_count);
        for (std::size_t i = 0; i < ring.size(); ++i) ASSERT_EQ(bits(ring[i]), bits(plain[i])) << "slot " << i;
    }
}

// One engine record playing 10 bands, fed by one input layout and writing one output
// layout, cycle after cycle.
struct Cycles {
    audio::SimulatedServer server{audio::SimulatedServer::Mode::manual};
    Shared shared;
    std::atomic<Shared*> client{&shared};
    audio::TimeStamp stamp;

    explicit Cycles(const engine::Chain& played = chain(), double gain = 0.7)
        : shared(server, planned(played, 48000), false, 0, 1, gain) {
        stamp.flags = audio::TimeStamp::sample_time_valid;
    }
    static engine::Chain chain() {
        engine::Chain c;
        for (int i = 0; i < 10; ++i) {
            eq::Band b;
            b.type = eq::BandType::Peak;
            b.frequency = 40.0 * std::pow(2.0, i);
            b.gain = i % 2 ? 6.0 : -4.0;
            b.q = 1.5;
            c.first.bands.push_back(b);
        }
        return c;
    }
    // Input: `channels` interleaved channels whose first two are the stereo signal.
    // Output: one buffer per entry of `layout`, each with that many channels.
    std::vector<std::vector<float>> run(const float* stereo, std::size_t frames, unsigned channels,
                                        const std::vector<unsigned>& layout) {
        std::vector<float> in(channels * frames, 0.25f);
        for (std::size_t f = 0; f < frames; ++f)
            for (unsigned c = 0; c < std::min(channels, 2u); ++c) in[f * channels + c] = stereo[2 * f + c];
        audio::Buffer in_buffer{channels, static_cast<std::uint32_t>(4 * in.size()), in.data()};
        audio::BufferList input{1, &in_buffer};
        std::vector<std::vector<float>> out;
        std::vector<audio::Buffer> buffers;
        for (unsigned c : layout) out.emplace_back(c * frames, 9.0f);
        for (std::size_t b = 0; b < layout.size(); ++b)
            buffers.push_back(audio::Buffer{layout[b], static_cast<std::uint32_t>(4 * out[b].size()), out[b].data()});
        audio::BufferList output{static_cast<std::uint32_t>(buffers.size()), buffers.data()};
        io_proc(1, stamp, input, stamp, output, stamp, &client);
        stamp.sample_time += static_cast<double>(frames);
        return out;
    }
};

TEST(CyclePaths, StereoInAndOutGiveWhatTheGeneralChannelWalkGives) {
    for (const Signal& signal : signals()) {
        // Stereo in, one stereo buffer out: the direct copies. Three channels in, two
        // mono buffers out: the walk frame by frame and channel by channel.
        Cycles direct, walked;
        const std::size_t frames = signal.samples.size() / 2;
        std::size_t at = 0;
        for (std::size_t m : {512u, 509u, 5000u, 64u}) {
            for (; at + m <= frames; at += m) {
                const auto a = direct.run(signal.samples.data() + 2 * at, m, 2, {2});
                const auto b = walked.run(signal.samples.data() + 2 * at, m, 3, {1, 1});
                for (std::size_t f = 0; f < m; ++f)
                    for (std::size_t c = 0; c < 2; ++c)
                        ASSERT_EQ(bits(a[0][2 * f + c]), bits(b[c][f])) << signal.name << " frame " << at + f;
                const auto x = direct.shared.take_level(), y = walked.shared.take_level();
                ASSERT_EQ(bits(x.peak), bits(y.peak)) << signal.name << " at " << at;
                ASSERT_EQ(x.clipped, y.clipped);
                ASSERT_EQ(direct.shared.meter.quiet_run.load(), walked.shared.meter.quiet_run.load()) << signal.name;
                ASSERT_EQ(direct.shared.meter.output_glitches.load(), walked.shared.meter.output_glitches.load());
                ASSERT_EQ(direct.shared.meter.input_glitches.load(), walked.shared.meter.input_glitches.load());
            }
        }
        std::vector<float> a(4096), b(4096);
        direct.shared.latest_output(a.data(), a.size());
        walked.shared.latest_output(b.data(), b.size());
        for (std::size_t i = 0; i < a.size(); ++i) ASSERT_EQ(bits(a[i]), bits(b[i])) << signal.name << " analysis " << i;
    }
}

// Stereo signals with the edges of the output's peak: a burst past full scale, NaN and
// infinities (which count as infinite), negative zeros and subnormals.
std::vector<Signal> edge_signals() {
    std::vector<Signal> out;
    auto frames = [](std::size_t n, auto sample) {
        std::vector<float> s(2 * n);
        for (std::size_t i = 0; i < s.size(); ++i) s[i] = sample(i);
        return s;
    };
    auto sine = [](std::size_t i) { return static_cast<float>(0.5 * std::sin(0.02 * static_cast<double>(i / 2))); };
    out.push_back({"silence", frames(12000, [](std::size_t) { return 0.0f; })});
    out.push_back({"clipped burst", frames(12000, [&](std::size_t i) {
                       return i / 2 >= 3000 && i / 2 < 3600 ? 3.0f * sine(i) + (i % 2 ? -1.5f : 1.5f) : sine(i);
                   })});
    std::vector<float> broken = frames(12000, sine);
    broken[2 * 2500] = kNaN;
    broken[2 * 4100 + 1] = kInf;
    broken[2 * 6000] = -kInf;
    broken[2 * 6001 + 1] = -kNaN;
    out.push_back({"NaN and infinities", broken});
    out.push_back({"negative zeros", frames(12000, [](std::size_t i) { return i % 3 ? -0.0f : 0.0f; })});
    out.push_back({"subnormals", frames(12000, [](std::size_t i) {
                       return i % 7 == 0 ? -1e-40f : i % 5 == 0 ? std::numeric_limits<float>::denorm_min() : 0.0f;
                   })});
    return out;
}

// The same cycles rendered into one stereo buffer, into two mono planes (as a device
// that keeps its channels apart hands them) and through the general channel walk (a
// third plane, silent): the same samples on each channel and the same readings, to the
// bit, through the equaliser and through a flat chain at full level.
TEST(CyclePaths, TwoPlanesGetWhatOneStereoBufferGets) {
    for (const bool flat : {false, true}) {
        for (const Signal& signal : edge_signals()) {
            SCOPED_TRACE(std::string(signal.name) + (flat ? ", flat" : ", 10 bands"));
            const engine::Chain played = flat ? engine::Chain{} : Cycles::chain();
            const double gain = flat ? 1.0 : 0.7;
            Cycles stereo(played, gain), planes(played, gain), walked(played, gain);
            const std::size_t frames = signal.samples.size() / 2;
            float loudest = 0;
            for (std::size_t at = 0, k = 0; at < frames; ++k) {
                const std::size_t m = std::min<std::size_t>(k % 3 == 2 ? 5000 : k % 3 ? 509 : 1024, frames - at);
                const float* in = signal.samples.data() + 2 * at;
                const auto a = stereo.run(in, m, 2, {2});
                const auto b = planes.run(in, m, 2, {1, 1});
                const auto c = walked.run(in, m, 2, {1, 1, 1});
                for (std::size_t f = 0; f < m; ++f) {
                    for (std::size_t ch = 0; ch < 2; ++ch) {
                        ASSERT_EQ(bits(b[ch][f]), bits(a[0][2 * f + ch])) << "frame " << at + f;
                        ASSERT_EQ(bits(c[ch][f]), bits(a[0][2 * f + ch])) << "frame " << at + f;
                    }
                    ASSERT_EQ(bits(c[2][f]), 0u) << "frame " << at + f;
                }
                const auto x = stereo.shared.take_level(), y = planes.shared.take_level(), z = walked.shared.take_level();
                ASSERT_EQ(bits(y.peak), bits(x.peak)) << "at " << at;
                ASSERT_EQ(bits(z.peak), bits(x.peak)) << "at " << at;
                ASSERT_EQ(y.clipped, x.clipped) << "at " << at;
                ASSERT_EQ(z.clipped, x.clipped) << "at " << at;
                loudest = std::max(loudest, x.peak);
                at += m;
            }
            // The burst past full scale reaches the output; what is not finite is stopped
            // before it.
            const std::string name = signal.name;
            if (name == "clipped burst") {
                EXPECT_GT(loudest, 1.0f);
            } else if (name == "silence") {
                EXPECT_EQ(loudest, 0.0f);
            } else if (name == "NaN and infinities") {
                EXPECT_TRUE(std::isfinite(loudest)) << loudest;
            }
            EXPECT_EQ(planes.shared.meter.output_glitches.load(), stereo.shared.meter.output_glitches.load());
        }
    }
}

// The main input rendered where it came against the same input copied into scratch
// first (an app tap on at no gain takes the cycle that way and adds nothing): the same
// samples, readings and analysis to the bit, through the ten bands and a flat chain, at
// full volume and below it, over silence, sound, clipping and samples not finite, and
// sound that stops long enough for the bands to come to rest and then starts again.
TEST(CyclePaths, TheMainInputRenderedWhereItCameGivesWhatItsCopyGives) {
    std::vector<Signal> table = edge_signals();
    std::vector<float> pause(2 * 80000, 0.0f);
    for (std::size_t i = 0; i < pause.size(); ++i)
        if (i / 2 < 3000 || i / 2 >= 75000) pause[i] = static_cast<float>(0.4 * std::sin(0.05 * static_cast<double>(i / 2)));
    table.push_back({"sound, a rest, sound", pause});
    for (const bool flat : {false, true}) {
        for (const double gain : {1.0, 0.7}) {
            for (const Signal& signal : table) {
                SCOPED_TRACE(std::string(signal.name) + (flat ? ", flat" : ", 10 bands") + " at " +
                             std::to_string(gain));
                const engine::Chain played = flat ? engine::Chain{} : Cycles::chain();
                Cycles direct(played, gain), copied(played, gain);
                copied.shared.slots[0].mode.store(1);
                const std::size_t frames = signal.samples.size() / 2;
                for (std::size_t at = 0, k = 0; at < frames; ++k) {
                    const std::size_t m = std::min<std::size_t>(k % 3 == 2 ? 5000 : k % 3 ? 509 : 1024, frames - at);
                    const float* in = signal.samples.data() + 2 * at;
                    const auto a = direct.run(in, m, 2, {1, 1});
                    const auto b = copied.run(in, m, 2, {1, 1});
                    for (std::size_t f = 0; f < m; ++f)
                        for (std::size_t ch = 0; ch < 2; ++ch)
                            ASSERT_EQ(bits(a[ch][f]), bits(b[ch][f])) << "frame " << at + f;
                    const auto x = direct.shared.take_level(), y = copied.shared.take_level();
                    ASSERT_EQ(bits(x.peak), bits(y.peak)) << "at " << at;
                    ASSERT_EQ(x.clipped, y.clipped) << "at " << at;
                    ASSERT_EQ(direct.shared.meter.quiet_run.load(), copied.shared.meter.quiet_run.load()) << "at " << at;
                    ASSERT_EQ(direct.shared.faults.load(), copied.shared.faults.load()) << "at " << at;
                    at += m;
                }
                EXPECT_EQ(direct.shared.meter.output_glitches.load(), copied.shared.meter.output_glitches.load());
                EXPECT_EQ(direct.shared.meter.input_glitches.load(), copied.shared.meter.input_glitches.load());
                std::vector<float> a(4096), b(4096);
                direct.shared.latest_output(a.data(), a.size());
                copied.shared.latest_output(b.data(), b.size());
                for (std::size_t i = 0; i < a.size(); ++i) ASSERT_EQ(bits(a[i]), bits(b[i])) << "analysis " << i;
            }
        }
    }
}

// Two app taps at steady gains, one stereo and one mono, mixed into the main input
// through a flat chain at full volume: each output sample is the input plus each tap
// times its gain, rounded to a float at each step.
TEST(CyclePaths, TapsAtASteadyGainAddTheirSamplesTimesTheGain) {
    audio::SimulatedServer server{audio::SimulatedServer::Mode::manual};
    Shared shared(server, planned(engine::Chain{}, 48000), false, 0, 3, 1.0);
    std::atomic<Shared*> client{&shared};
    const double gains[2] = {0.5, 0.3};
    for (std::size_t k = 0; k < 2; ++k) {
        shared.slots[k].gain.store(gains[k]);
        shared.slots[k].current = gains[k];  // placed at its level before the start
        shared.slots[k].mode.store(1);
    }
    constexpr std::size_t kFrames = 509;
    std::vector<float> main(2 * kFrames), stereo(2 * kFrames), mono(kFrames), out(2 * kFrames);
    std::mt19937 random(7);
    std::uniform_real_distribution<float> sample(-0.3f, 0.3f);
    audio::Buffer in_buffers[3] = {{2, 8 * kFrames, main.data()}, {2, 8 * kFrames, stereo.data()},
                                   {1, 4 * kFrames, mono.data()}};
    audio::BufferList input{3, in_buffers};
    audio::Buffer out_buffer{2, 8 * kFrames, out.data()};
    audio::BufferList output{1, &out_buffer};
    audio::TimeStamp stamp;
    stamp.flags = audio::TimeStamp::sample_time_valid;
    for (int cycle = 0; cycle < 60; ++cycle) {
        for (float& x : main) x = sample(random);
        for (float& x : stereo) x = sample(random);
        for (float& x : mono) x = sample(random);
        io_proc(1, stamp, input, stamp, output, stamp, &client);
        stamp.sample_time += kFrames;
        if (cycle < 20) continue;  // the opening fade is over
        for (std::size_t f = 0; f < kFrames; ++f) {
            const float left = main[2 * f] + static_cast<float>(stereo[2 * f] * gains[0]) +
                               static_cast<float>(mono[f] * gains[1]);
            const float right = main[2 * f + 1] + static_cast<float>(stereo[2 * f + 1] * gains[0]);
            ASSERT_EQ(bits(out[2 * f]), bits(left)) << "cycle " << cycle << " frame " << f;
            ASSERT_EQ(bits(out[2 * f + 1]), bits(right)) << "cycle " << cycle << " frame " << f;
        }
    }
}

// One app played through its tap at a steady gain, the only tap on (the daemon's cycle
// for one player), against the same cycle with a second tap on at no gain, which takes
// the general way and adds nothing: the same samples and readings to the bit, through
// the ten bands at 0.7 and a flat chain at full volume, the main input silent (as the
// daemon has it) or sounding; and through the flat chain each sample is the main input
// plus the tap's sample times the gain, rounded to a float at each step.
TEST(CyclePaths, OneTapAtASteadyGainGivesWhatTheGeneralMixGives) {
    for (const bool flat : {false, true}) {
        for (const bool main_sounds : {false, true}) {
            for (const double tap_gain : {1.0, 0.7}) {
                SCOPED_TRACE(std::string(flat ? "flat" : "10 bands") + (main_sounds ? ", main sounding" : ", main silent") +
                             ", tap at " + std::to_string(tap_gain));
                audio::SimulatedServer server{audio::SimulatedServer::Mode::manual};
                const double volume = flat ? 1.0 : 0.7;
                Shared one(server, planned(flat ? engine::Chain{} : Cycles::chain(), 48000), false, 0, 3, volume);
                Shared two(server, planned(flat ? engine::Chain{} : Cycles::chain(), 48000), false, 0, 3, volume);
                std::atomic<Shared*> one_client{&one}, two_client{&two};
                for (Shared* shared : {&one, &two}) {
                    shared->slots[0].gain.store(tap_gain);
                    shared->slots[0].current = tap_gain;
                    shared->slots[0].mode.store(1);
                }
                two.slots[1].mode.store(1);  // on, at no gain
                constexpr std::size_t kFrames = 512;
                std::vector<float> main(2 * kFrames, 0.0f), tap(2 * kFrames), other(2 * kFrames, 0.25f);
                std::vector<float> out_one(2 * kFrames), out_two(2 * kFrames);
                std::mt19937 random(11);
                std::uniform_real_distribution<float> sample(-0.6f, 0.6f);
                audio::Buffer in_buffers[3] = {{2, 8 * kFrames, main.data()}, {2, 8 * kFrames, tap.data()},
                                               {2, 8 * kFrames, other.data()}};
                audio::BufferList input{3, in_buffers};
                // A silent main input comes marked so (as PipeWire's taps hand one nothing
                // played into): the one way takes it so, the general mix reads its zeros.
                audio::Buffer marked[3] = {in_buffers[0], in_buffers[1], in_buffers[2]};
                marked[0].silent = !main_sounds;
                audio::BufferList input_one{3, marked};
                audio::Buffer first{2, 8 * kFrames, out_one.data()}, second{2, 8 * kFrames, out_two.data()};
                audio::BufferList output_one{1, &first}, output_two{1, &second};
                audio::TimeStamp stamp;
                stamp.flags = audio::TimeStamp::sample_time_valid;
                for (int cycle = 0; cycle < 60; ++cycle) {
                    for (float& x : tap) x = cycle % 7 == 3 ? 0.0f : cycle % 7 == 5 ? -0.0f : sample(random);
                    if (main_sounds) {
                        for (float& x : main) x = sample(random);
                    }
                    tap[2 * (cycle % kFrames)] = cycle == 40 ? -0.0f : 2.5f;  // negative zero, then past full scale
                    // Single samples a sum onto silence would change: subnormals (flushed
                    // while the bands filter) and, where no plain sum is checked, a NaN.
                    if (cycle % 7 == 6) tap[2 * (cycle % kFrames) + 1] = cycle % 2 ? 1e-40f : -1e-40f;
                    if (!flat && cycle == 50) tap[301] = std::numeric_limits<float>::quiet_NaN();
                    io_proc(1, stamp, input_one, stamp, output_one, stamp, &one_client);
                    io_proc(1, stamp, input, stamp, output_two, stamp, &two_client);
                    stamp.sample_time += kFrames;
                    for (std::size_t i = 0; i < out_one.size(); ++i)
                        ASSERT_EQ(bits(out_one[i]), bits(out_two[i])) << "cycle " << cycle << " sample " << i;
                    if (flat && cycle >= 20) {  // the opening fade is over
                        // The renderer flushes denormals: a subnormal sum plays as its signed zero.
                        for (std::size_t i = 0; i < out_one.size(); ++i) {
                            const float sum = main[i] + static_cast<float>(tap[i] * tap_gain);
                            const float played = std::fpclassify(sum) == FP_SUBNORMAL ? std::copysign(0.0f, sum) : sum;
                            ASSERT_EQ(bits(out_one[i]), bits(played)) << "cycle " << cycle << " sample " << i;
                        }
                    }
                    const auto x = one.take_level(), y = two.take_level();
                    ASSERT_EQ(bits(x.peak), bits(y.peak)) << "cycle " << cycle;
                    ASSERT_EQ(x.clipped, y.clipped) << "cycle " << cycle;
                    ASSERT_EQ(one.meter.quiet_run.load(), two.meter.quiet_run.load()) << "cycle " << cycle;
                    ASSERT_EQ(one.meter.input_glitches.load(), two.meter.input_glitches.load()) << "cycle " << cycle;
                    ASSERT_EQ(one.meter.output_glitches.load(), two.meter.output_glitches.load()) << "cycle " << cycle;
                }
            }
        }
    }
}

// The quiet run counts the input's silence, not the output's: a chunk of silence after
// a loud one, while the ten bands still ring with it, is quiet, and a loud chunk after
// silence is not; whether the input comes through the main tap, one app's tap or two.
TEST(CyclePaths, TheQuietRunIsTheInputsWhateverWayTheCycleTakes) {
    for (int way = 0; way < 3; ++way) {
        SCOPED_TRACE(way == 0 ? "main tap" : way == 1 ? "one app's tap" : "two apps' taps");
        audio::SimulatedServer server{audio::SimulatedServer::Mode::manual};
        Shared shared(server, planned(Cycles::chain(), 48000), false, 0, 3, 0.7);
        std::atomic<Shared*> client{&shared};
        for (int k = 0; k < way; ++k) {
            shared.slots[k].gain.store(1.0);
            shared.slots[k].current = 1.0;
            shared.slots[k].mode.store(1);
        }
        constexpr std::size_t kFrames = 512;
        std::vector<float> main(2 * kFrames), tap(2 * kFrames), silent(2 * kFrames, 0.0f), out(2 * kFrames);
        audio::Buffer in_buffers[3] = {{2, 8 * kFrames, way == 0 ? main.data() : silent.data()},
                                       {2, 8 * kFrames, way == 0 ? silent.data() : tap.data()},
                                       {2, 8 * kFrames, silent.data()}};
        audio::BufferList input{3, in_buffers};
        audio::Buffer out_buffer{2, 8 * kFrames, out.data()};
        audio::BufferList output{1, &out_buffer};
        audio::TimeStamp stamp;
        stamp.flags = audio::TimeStamp::sample_time_valid;
        float* const played = way == 0 ? main.data() : tap.data();
        for (int cycle = 0; cycle < 30; ++cycle) {
            const bool loud = cycle % 2 == 0;
            for (std::size_t f = 0; f < kFrames; ++f)
                played[2 * f] = played[2 * f + 1] =
                    loud ? static_cast<float>(0.5 * std::sin(0.07 * static_cast<double>(f))) : 0.0f;
            io_proc(1, stamp, input, stamp, output, stamp, &client);
            stamp.sample_time += kFrames;
            if (cycle < 20) continue;  // the opening fade is over
            if (!loud) {
                EXPECT_GT(passes::largest_magnitude(out.data(), out.size()), 1e-3f) << "cycle " << cycle;
            }
            EXPECT_EQ(shared.meter.quiet_run.load(), loud ? 0u : kFrames) << "cycle " << cycle;
        }
    }
}

}  // namespace io_passes_test
}  // namespace
}  // namespace korvel::engine
