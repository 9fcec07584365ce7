#include "eq-core/equalizer.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_stages.h"

namespace korvel::eq {
namespace {
namespace equalizer_test {

using testing::GainFactory;
using testing::GainStage;
using testing::peak;
using testing::planned;

constexpr double kFs = 48000.0;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

std::vector<float> noise(std::size_t samples, unsigned seed = 7) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-0.5f, 0.5f);
    std::vector<float> out(samples);
    for (float& x : out) x = dist(rng);
    return out;
}

void render(Equalizer& eq, std::vector<float>& buffer, std::size_t block_frames) {
    const std::size_t step = block_frames * eq.channels();
    for (std::size_t at = 0; at < buffer.size(); at += step)
        eq.process_interleaved(buffer.data() + at, std::min(step, buffer.size() - at));
}

// A direct-form-I cascade, written independently of the equaliser's kernel.
struct DirectForm {
    Biquad c;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    double run(double x) {
        double y = c.b0 * x + c.b1 * x1 + c.b2 * x2 - c.a1 * y1 - c.a2 * y2;
        x2 = x1, x1 = x, y2 = y1, y1 = y;
        return y;
    }
};

Preset five_bands() {
    Preset p{-2.0, {peak(60, 5, 0.7), peak(400, -3, 2), peak(2500, 4, 1.4), peak(9000, -6, 0.9),
                    Band{BandType::HighShelf, false, 12000, 3, 1.0, std::nullopt, std::vector<std::size_t>{1}}}};
    return p;
}

TEST(Equalizer, MatchesAPlainCascadeOnOddBlockSizes) {
    Preset preset = five_bands();
    Options options;
    options.trim_db = -1.5;
    auto eq = Equalizer::create(preset, options, 2, kFs);
    std::vector<float> input = noise(2 * 509 * 10);
    std::vector<float> out = input;
    render(*eq, out, 509);

    std::vector<DirectForm> chains[2];
    for (std::size_t c = 0; c < 2; ++c)
        for (const auto& [index, band] : preset.bands_for(c))
            chains[c].push_back(DirectForm{Biquad::design(*band, false, kFs)});
    ASSERT_EQ(chains[0].size(), 4u);
    ASSERT_EQ(chains[1].size(), 5u);
    const double scale = std::pow(10.0, -2.0 / 20.0) * std::pow(10.0, -1.5 / 20.0);
    double worst = 0;
    for (std::size_t k = 0; k < input.size(); ++k) {
        double y = input[k];
        for (DirectForm& s : chains[k % 2]) y = s.run(y);
        worst = std::max(worst, std::fabs(y * scale - out[k]));
    }
    EXPECT_LT(worst, 1e-6);
}

// The block path (no stages) and the frame path (a transparent stage) against the
// scalar section step, through a NaN and a decay into silence, with both channels
// playing and with the right one silent throughout: identical in plain arithmetic,
// within rounding where the processor fuses multiply and add, except where the silent
// tail's ringing had died away under -180 dBFS and the chain set itself at rest.
TEST(Equalizer, KernelsMatchTheScalarSectionStep) {
    Preset preset{1.5, {peak(40, 6, 1.0), peak(700, -4, 0.8), peak(11000, 5, 2.0)}};
    const bool plain = std::string(cascade::kernels().name) == "plain";
    for (bool right_silent : {false, true}) {
        for (bool with_stage : {false, true}) {
            const std::string label = std::string(with_stage ? "stage" : "no stage") + (right_silent ? ", right silent" : "");
            Options options = with_stage ? planned({std::make_shared<GainFactory>(1.0)}) : Options{};
            options.trim_db = -0.5;
            auto eq = Equalizer::create(preset, options, 2, kFs);
            std::vector<float> input = noise(2 * 509 * 7);
            input.resize(input.size() + 2 * 509 * 300, 0.0f);  // a long silent tail
            input[100] = NAN;
            if (right_silent)
                for (std::size_t k = 1; k < input.size(); k += 2) input[k] = 0.0f;
            std::vector<float> out = input;
            render(*eq, out, 509);

            std::vector<Section> lanes[2];
            for (std::size_t c = 0; c < 2; ++c)
                for (const auto& [index, band] : preset.bands_for(c))
                    lanes[c].push_back(Section{index, Biquad::design(*band, false, kFs), 0.0, 0.0});
            const double preamp = std::pow(10.0, 1.5 / 20.0), trim = std::pow(10.0, -0.5 / 20.0);
            std::size_t mismatches = 0, rested = 0;
            double worst = 0.0;
            for (std::size_t k = 0; k < input.size(); ++k) {
                double x = std::isfinite(input[k]) ? input[k] : 0.0;
                for (Section& s : lanes[k % 2]) x = s.process(x);
                const float expected = static_cast<float>(x * preamp * trim);
                if (std::bit_cast<std::uint32_t>(out[k]) == 0 && expected != out[k] && std::fabs(expected) < 1e-9f) {
                    ++rested;
                    continue;
                }
                mismatches += std::bit_cast<std::uint32_t>(expected) != std::bit_cast<std::uint32_t>(out[k]);
                worst = std::max(worst, std::fabs(static_cast<double>(expected) - out[k]));
            }
            if (plain) {
                EXPECT_EQ(mismatches, 0u) << label;
            } else {
                EXPECT_LE(worst, 1e-7) << label;  // a float's last bit at full scale
            }
            EXPECT_GT(rested, 0u) << label;  // the section step still rings where the chain rests
            for (std::size_t c = 0; c < 2; ++c)
                for (const Section& s : eq->bands().sections[c]) EXPECT_TRUE(s.s1 == 0.0 && s.s2 == 0.0) << label;
        }
    }
}

// Without stages, a block that sounds on every channel from its start goes through the
// bands a piece at a time, and any other block in one run; with a transparent stage
// every block runs whole. Both give the same bits, and count the same samples
// replaced, for every signal, block length and channel count in the table: sound that
// starts or stops inside a block, a channel silent at a block's start, samples that
// are not finite, subnormal or -0, and silence long enough for the bands to rest, and
// again after more than a second of it, when they rest sooner.
TEST(Equalizer, BlocksTakenInPiecesGiveTheBitsOfOneRun) {
    constexpr std::size_t kTotal = 110000;  // past a second of silence and more
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> dist(-0.9f, 0.9f);
    const float inf = std::numeric_limits<float>::infinity();
    struct Signal {
        const char* name;
        std::function<float(std::size_t frame, std::size_t channel)> at;
    };
    const Signal signals[] = {
        {"noise", [&](std::size_t, std::size_t) { return dist(rng); }},
        {"sweep",
         [](std::size_t k, std::size_t c) {
             const double t = static_cast<double>(k) / kFs;
             return static_cast<float>((c % 2 ? -0.5 : 0.5) * std::sin(2 * std::numbers::pi * 20 * t * (1 + 400 * t)));
         }},
        {"steps",
         [](std::size_t k, std::size_t c) {
             return (k / (1500 + 100 * c)) % 3 == 1 ? 0.7f : (k / 1500) % 3 == 2 ? -0.7f : 0.0f;
         }},
        {"not finite",
         [&](std::size_t k, std::size_t c) {
             const float x = dist(rng);
             if (k % 2411 == 5 * c) return k % 3 == 0 ? NAN : k % 3 == 1 ? inf : -inf;
             if (k % 4096 >= 3000 && k % 4096 < 3100) return c % 2 ? -0.0f : 1e-40f;
             return x;
         }},
        {"a channel late in each block",
         [&](std::size_t k, std::size_t c) { return k % 1024 < 300 * (c + 1) ? 0.0f : dist(rng); }},
        {"sound then silence",
         [&](std::size_t k, std::size_t c) {
             return k < 3000 + 200 * c || (k > 60000 && k < 65000) ? dist(rng) : 0.0f;
         }},
    };
    Preset preset{-1.0, {peak(30, 6, 4.0), peak(700, -4, 0.8), peak(11000, 5, 2.0)}};
    for (const Signal& signal : signals) {
        for (std::size_t channels : {1u, 2u, 4u}) {
            std::vector<float> input(kTotal * channels);
            for (std::size_t k = 0; k < kTotal; ++k)
                for (std::size_t c = 0; c < channels; ++c) input[k * channels + c] = signal.at(k, c);
            for (std::size_t block : {700u, 1024u, 2048u, 4096u}) {
                const std::string label = std::string(signal.name) + ", " + std::to_string(channels) +
                                          " channels, blocks of " + std::to_string(block);
                auto pieces = Equalizer::create(preset, Options{}, channels, kFs);
                auto whole = Equalizer::create(preset, planned({std::make_shared<GainFactory>(1.0)}), channels, kFs);
                std::vector<float> a = input, b = input;
                render(*pieces, a, block);
                render(*whole, b, block);
                const auto same_bits = [](float x, float y) {
                    return std::bit_cast<std::uint32_t>(x) == std::bit_cast<std::uint32_t>(y);
                };
                const auto differs = std::mismatch(a.begin(), a.end(), b.begin(), same_bits).first - a.begin();
                EXPECT_EQ(differs, std::ssize(a)) << label << ": the first sample that differs";
                EXPECT_EQ(pieces->take_nonfinite_count(), whole->take_nonfinite_count()) << label;
            }
        }
    }
}

// Bands that ring long, and whose section steps fed silence end in a loop of tiny
// values that never dies, come to rest within a second of silence; what was cut was
// under -100 dBFS.
TEST(Equalizer, ComesToRestWithinASecondOfSilence) {
    const Band bands[] = {peak(20, 6, 4.0), Band{BandType::Notch, false, 50, 0, 1.0, 10.0, std::nullopt},
                          Band{BandType::HighPass, false, 40, 0, 1.0, 1.0, std::nullopt}};
    for (const Band& band : bands) {
        const Preset preset{0.0, {band}};
        auto eq = Equalizer::create(preset, Options{}, 2, kFs);
        const std::vector<float> input = noise(2 * 48000, 3);  // a second of noise
        std::vector<float> music = input;
        render(*eq, music, 512);
        // The reference: the section step over the left channel.
        Section reference{0, Biquad::design(band, false, kFs), 0.0, 0.0};
        for (std::size_t k = 0; k < input.size(); k += 2) reference.process(input[k]);
        std::size_t rest_at = 0;
        double cut = 0.0;
        std::vector<float> silence(2 * 512);
        for (std::size_t b = 0; b < 5 * 48000 / 512; ++b) {
            std::fill(silence.begin(), silence.end(), 0.0f);
            eq->process_interleaved(silence.data(), silence.size());
            for (std::size_t k = 0; k < 512; ++k) {
                const double expected = reference.process(0.0);
                cut = std::max(cut, std::fabs(expected - silence[2 * k]));
            }
            const Section& s = eq->bands().sections[0][0];
            if (rest_at == 0 && s.s1 == 0.0 && s.s2 == 0.0) rest_at = (b + 1) * 512;
        }
        EXPECT_GT(rest_at, 0u) << band.frequency;
        EXPECT_LE(rest_at, 48000u + 512u) << band.frequency;
        EXPECT_LT(cut, 1e-5) << band.frequency;
        // The section step alone is still not at rest after five seconds.
        EXPECT_FALSE(reference.s1 == 0.0 && reference.s2 == 0.0) << band.frequency;
    }
}

TEST(Equalizer, OneBufferEqualsManyPieces) {
    auto factory = std::make_shared<GainFactory>(0.8, 3, 3);
    Preset shared{0.0, {peak(100, 4), peak(3000, -2)}};
    for (const Preset& preset : {five_bands(), shared}) {
        for (bool with_stage : {false, true}) {
            Options options = with_stage ? planned({factory}) : Options{};
            auto whole = Equalizer::create(preset, options, 2, kFs);
            auto pieces = Equalizer::create(preset, options, 2, kFs);
            std::vector<float> a = noise(20000), b = a;
            render(*whole, a, 10000);
            render(*pieces, b, 1000);
            EXPECT_EQ(a, b) << with_stage;
        }
    }
}

TEST(Equalizer, PeakBandReadsItsGainOnASine) {
    Preset preset{0.0, {peak(1000, 6, 1.0)}};
    auto eq = Equalizer::create(preset, Options{}, 2, kFs);
    const std::size_t frames = 48000;
    std::vector<float> buffer(2 * frames);
    for (std::size_t k = 0; k < frames; ++k)
        buffer[2 * k] = buffer[2 * k + 1] = static_cast<float>(0.25 * std::sin(2 * std::numbers::pi * 1000 * k / kFs));
    render(*eq, buffer, 512);
    double peak_out = 0;
    for (std::size_t k = frames / 2; k < frames; ++k) peak_out = std::max(peak_out, std::fabs(double(buffer[2 * k])));
    EXPECT_NEAR(20 * std::log10(peak_out / 0.25), 6.0, 0.01);
}

TEST(Equalizer, PassesThroughOnlyWhenItChangesNothing) {
    Band bypassed = peak(1000, 6);
    bypassed.bypass = true;
    struct Row {
        Preset preset;
        double trim_db;
        bool passes;
    };
    const Row rows[] = {
        {Preset{0.0, {bypassed}}, 0.0, true},
        {Preset{0.0, {peak(0.49 * kFs, 6), peak(23600, -4)}}, 2.0, true},
        {Preset{0.0, {}}, 3.0, true},  // a positive trim is not applied
        {Preset{0.0, {peak(1000, 0.5)}}, 0.0, false},
        {Preset{-1.0, {bypassed}}, 0.0, false},
        {Preset{0.0, {bypassed}}, -3.0, false},
    };
    for (const Row& r : rows) {
        Options o;
        o.trim_db = r.trim_db;
        auto eq = Equalizer::create(r.preset, o, 2, kFs);
        EXPECT_EQ(eq->passes_through(), r.passes) << r.trim_db;
    }
    auto with_stage = Equalizer::create(Preset{}, planned({std::make_shared<GainFactory>(1.0)}), 2, kFs);
    EXPECT_FALSE(with_stage->passes_through());
}

TEST(Equalizer, TrimAppliesOnlyCuts) {
    Options o;
    o.trim_db = 3.0;
    EXPECT_EQ(Equalizer::create(Preset{}, o, 2, kFs)->trim(), 1.0);
    o.trim_db = -3.0;
    EXPECT_DOUBLE_EQ(Equalizer::create(Preset{}, o, 2, kFs)->trim(), std::pow(10.0, -3.0 / 20.0));
}

TEST(Equalizer, NonFiniteSamplesAreReplacedAndCounted) {
    // Input NaN and infinity become 0 before the filters and are not counted.
    auto eq = Equalizer::create(five_bands(), Options{}, 2, kFs);
    std::vector<float> buffer = {NAN, INFINITY, 0.1f, -INFINITY, 0.2f, 0.2f};
    eq->process_interleaved(buffer.data(), buffer.size());
    for (float x : buffer) EXPECT_TRUE(std::isfinite(x));
    EXPECT_EQ(buffer[0], 0.0f);
    EXPECT_EQ(eq->take_nonfinite_count(), 0u);

    // A stage that puts out NaN on both channels of one frame.
    auto factory = std::make_shared<GainFactory>(1.0);
    auto chain = Equalizer::create(Preset{}, planned({factory}), 2, kFs);
    std::vector<float> frames(8, 0.5f);
    chain->process_interleaved(frames.data(), 2);
    factory->last->emit_nan = true;
    chain->process_interleaved(frames.data() + 2, 2);
    factory->last->emit_nan = false;
    chain->process_interleaved(frames.data() + 4, 4);
    EXPECT_EQ(frames[2], 0.0f);
    EXPECT_EQ(frames[3], 0.0f);
    EXPECT_EQ(chain->nonfinite_count(), 2u);
    EXPECT_EQ(chain->stages()[0].fault, 1);
    EXPECT_FALSE(chain->nonfinite());  // the bands did not produce it
    EXPECT_EQ(chain->graph()->faulted, 1u);
    EXPECT_FALSE(chain->graph()->key(0).has_value());
}

TEST(Equalizer, TrailingPartialFrameIsLeftAlone) {
    Options o;
    o.trim_db = -6.0;
    auto eq = Equalizer::create(Preset{}, o, 2, kFs);
    std::vector<float> buffer(7, 1.0f);
    eq->process_interleaved(buffer.data(), 7);
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(buffer[i], 0.501187, 1e-6);
    EXPECT_EQ(buffer[6], 1.0f);
}

TEST(Equalizer, HistoryAndWarmUpLengths) {
    auto known = std::make_shared<GainFactory>(1.0, 10, 500);
    auto unknown = std::make_shared<GainFactory>(1.0, 0, kUnknownHistory);
    auto eq = Equalizer::create(Preset{}, planned({known, unknown}), 2, kFs);
    EXPECT_EQ(eq->history_frames(), 500u + 96000u);
    EXPECT_EQ(eq->warm_frames(), 96500u);
    EXPECT_EQ(eq->warm_cap(), 96000u);
    EXPECT_EQ(eq->latency(), 10u);

    auto short_history = std::make_shared<GainFactory>(1.0, 10, 5);  // below its latency
    EXPECT_EQ(Equalizer::create(Preset{}, planned({short_history}), 2, kFs)->history_frames(), kUnbounded);

    // Sections: decay of each section plus two, summed per channel, largest channel.
    Preset preset{0.0, {peak(1000, 6)}};
    auto bands = Equalizer::create(preset, Options{}, 2, kFs);
    EXPECT_EQ(bands->history_frames(), Biquad::design(preset.bands[0], false, kFs).decay_frames() + 2);
}

TEST(EqualizerPrepare, ReusesUnchangedStagesAndFallsBackWhenItMust) {
    auto a = std::make_shared<GainFactory>(0.5, 0, 64);
    auto b = std::make_shared<GainFactory>(0.9, 0, 32);
    Options options = planned({a, b});
    auto running = Equalizer::create(five_bands(), options, 2, kFs);
    auto graph = running->graph();

    auto same = Equalizer::prepare(five_bands(), options, 2, graph, kFs);
    EXPECT_TRUE(same->prepared());
    EXPECT_EQ(same->rebuilt(), 0u);
    EXPECT_EQ(a->built, 1);  // nothing rebuilt
    EXPECT_EQ(same->kept_warm(), 96u);

    // Another sample rate: from scratch.
    EXPECT_FALSE(Equalizer::prepare(five_bands(), options, 2, running->graph(), 44100)->prepared());
    // No graph: from scratch.
    EXPECT_FALSE(Equalizer::prepare(five_bands(), options, 2, std::nullopt, kFs)->prepared());

    // A factory whose revision moved on since planning: from scratch, and `create`
    // marks the chain stale.
    a->current = Revision{1, 2};
    EXPECT_FALSE(options.planned_now());
    EXPECT_FALSE(Equalizer::prepare(five_bands(), options, 2, graph, kFs)->prepared());
    EXPECT_TRUE(Equalizer::create(five_bands(), options, 2, kFs)->stale());

    // Planned at the new revision (same first word): that slot is rebuilt, the other kept.
    Options replanned = planned({a, b});
    auto edit = Equalizer::prepare(five_bands(), replanned, 2, graph, kFs);
    EXPECT_TRUE(edit->prepared());
    EXPECT_EQ(edit->rebuilt(), 1u);
    EXPECT_EQ(edit->rebuilt_warm(), 64u);

    // A new first revision word cannot be rebuilt in place.
    a->current = Revision{2, 1};
    EXPECT_FALSE(Equalizer::prepare(five_bands(), planned({a, b}), 2, graph, kFs)->prepared());
}

TEST(EqualizerCreate, FactoriesThatBuildNothingLeaveNoSlot) {
    auto nothing = std::make_shared<GainFactory>(1.0);
    nothing->builds_nothing = true;
    auto eq = Equalizer::create(Preset{}, planned({nothing, std::make_shared<GainFactory>(1.0)}), 2, kFs);
    EXPECT_EQ(eq->stages().size(), 1u);
    EXPECT_EQ(eq->edit()->old_stages.size(), 1u);
}

}  // namespace equalizer_test
}  // namespace
}  // namespace korvel::eq
