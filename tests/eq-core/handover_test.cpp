// How a new chain takes over a running one: fade lengths, warm-up, gain ramps, and
// that the output never clicks.
#include <cmath>
#include <functional>
#include <memory>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include "eq-core/equalizer.h"
#include "test_stages.h"

namespace korvel::eq {
namespace {
namespace handover_test {

using testing::GainFactory;
using testing::GainStage;
using testing::peak;
using testing::planned;

constexpr double kFs = 48000.0;
constexpr std::size_t kFade = 240;  // 5 ms at 48 kHz

// Rises as a raised cosine from 0 at k = 0 to 1 at k = n, with raised(120, 240) = 0.5. The tests
// pass k + 1 for frame k, so the first fading frame has already moved a little and frame n - 1
// stands on the final value.
double raised(std::size_t k, std::size_t n) { return 0.5 - 0.5 * std::cos(k * std::numbers::pi / n); }

// Left-channel output of `frames` frames of a constant input through the chain.
std::vector<double> dc_response(Equalizer& eq, std::size_t frames, float level = 1.0f) {
    // Interleaved stereo, so the chain is told 2 * frames samples and rewrites the buffer in
    // place; even indices are the left channel. The chain moves on by `frames` frames, so a call
    // made just to warm it up also shifts where the next one begins.
    std::vector<float> buffer(2 * frames, level);
    eq.process_interleaved(buffer.data(), buffer.size());
    std::vector<double> left(frames);
    for (std::size_t k = 0; k < frames; ++k) left[k] = buffer[2 * k];
    return left;
}

Options trimmed(Options o, double trim_db) {
    o.trim_db = trim_db;
    return o;
}

// With equal latencies both chains can play at once under complementary weights, and a constant
// input shows those weights directly. The hand-over returns nullptr because the old chain is still
// needed for the fade and stays attached to the new one.
TEST(HandOver, EqualLatenciesCrossFadeInParallelOverExactlyTheFade) {
    auto old_chain = Equalizer::create(Preset{}, Options{}, 2, kFs);
    dc_response(*old_chain, 100);
    auto next = Equalizer::create(Preset{-6.0, {}}, Options{}, 2, kFs);
    EXPECT_EQ(Equalizer::take_over(*next, std::move(old_chain)), nullptr);
    EXPECT_FALSE(next->sequential());
    EXPECT_EQ(next->delay(), 0u);
    EXPECT_TRUE(next->fading());

    const double half = std::pow(10.0, -6.0 / 20.0);
    auto out = dc_response(*next, 400);
    // The old level is 1 and the new one 0.5012, so frame 119 is halfway: 1 - 0.4988 * 0.5 =
    // 0.7506.
    for (std::size_t k = 0; k < kFade; ++k) EXPECT_NEAR(out[k], 1.0 + (half - 1.0) * raised(k + 1, kFade), 1e-6) << k;
    EXPECT_NEAR(out[kFade - 1], half, 1e-7);
    for (std::size_t k = kFade; k < 400; ++k) EXPECT_NEAR(out[k], half, 1e-7);
    EXPECT_FALSE(next->fading());
    EXPECT_TRUE(next->settled());
}

// A stage with 100 frames of latency puts the two outputs out of step, so an overlap would add the
// signal to a delayed copy of itself. The old chain therefore has to be gone before the new one
// sounds.
TEST(HandOver, ADifferentLatencyHandsOverWithoutOverlap) {
    auto old_chain = Equalizer::create(Preset{}, Options{}, 2, kFs);
    auto delayed = std::make_shared<GainFactory>(1.0, 100, 100);
    auto next = Equalizer::create(Preset{}, planned({delayed}), 2, kFs);
    Equalizer::take_over(*next, std::move(old_chain));
    EXPECT_TRUE(next->sequential());
    EXPECT_FALSE(next->reloaded());

    // The old chain fades out over the first 240 frames; the new one's input is silent
    // for 140 frames, fades in over 240, and is heard 100 frames later.
    auto out = dc_response(*next, 800);
    // At p = 239 the old part reaches 0 while q = 139 still gives weight 0; at p = 240, q is 140
    // and the new chain enters with raised(1, 240), reaching full level at p = 479. The 140 silent
    // input frames are the 240 of the old fade less the 100 the new chain delays by anyway.
    for (std::size_t p = 0; p < 800; ++p) {
        double old_part = p < kFade ? 0.5 + 0.5 * std::cos((p + 1) * std::numbers::pi / kFade) : 0.0;
        double in_weight = 0.0;
        if (p >= 100) {
            std::size_t q = p - 100;  // the input frame now leaving the delay
            in_weight = q < 140 ? 0.0 : (q < 380 ? raised(q - 140 + 1, kFade) : 1.0);
        }
        EXPECT_NEAR(out[p], old_part + in_weight, 1e-6) << p;
    }
    EXPECT_FALSE(next->fading());
}

// Both latencies are 0 here, so it is the differing load that forces the sequential way. The 1000
// frames of warm-up outlast the old chain's fade, which leaves exact silence from frame 240 to 999
// and the fade-in on frames 1000 to 1239.
TEST(HandOver, AReloadedPluginIsHeardOnlyAfterItWarmedUp) {
    auto first = std::make_shared<GainFactory>(1.0, 0, 1000);
    auto old_chain = Equalizer::create(Preset{}, planned({first}), 2, kFs);
    auto again = std::make_shared<GainFactory>(1.0, 0, 1000);
    again->load = 2;  // the same plugin from another load of its library
    auto next = Equalizer::create(Preset{}, planned({again}), 2, kFs);
    Equalizer::take_over(*next, std::move(old_chain));
    EXPECT_TRUE(next->sequential());
    EXPECT_TRUE(next->reloaded());
    auto out = dc_response(*next, 1300);
    for (std::size_t p = kFade; p < 1000; ++p) ASSERT_EQ(out[p], 0.0) << p;
    EXPECT_NEAR(out[1000 + kFade - 1], 1.0, 1e-9);
    EXPECT_EQ(next->fade_end(), 1000u + kFade);
}

TEST(HandOver, InheritingStagesKeepTheirStateAndFreshOnesWarmUpFirst) {
    auto kept = std::make_shared<GainFactory>(1.0, 0, 300);
    auto old_chain = Equalizer::create(Preset{}, planned({kept}), 2, kFs);
    auto* old_stage = kept->last;
    dc_response(*old_chain, 50);
    auto fresh = std::make_shared<GainFactory>(1.0, 0, 700);
    auto next = Equalizer::create(Preset{}, planned({kept, fresh}), 2, kFs);
    Equalizer::take_over(*next, std::move(old_chain));
    // The stage whose factory is in both chains takes over the old one's state, so its 300 frames
    // of warm-up do not count. The delay is 700, not 1000.
    EXPECT_EQ(kept->last->inherited_from, old_stage);
    EXPECT_EQ(fresh->last->inherited_from, nullptr);
    EXPECT_EQ(next->delay(), 700u);  // the fresh stage's warm-up, counted from it to the end
    EXPECT_EQ(next->fade_end(), 700u + kFade);
}

// Largest |second difference| of the left channel: a click shows as a spike.
double roughness(const std::vector<float>& interleaved, std::size_t from) {
    // Starts two frames after `from` because the difference looks back two. A straight line gives
    // 0, a jump of height h gives h, and a sine of amplitude a at w radians per frame gives about
    // a * w * w, the yardstick used below.
    double worst = 0;
    for (std::size_t k = from + 2; k < interleaved.size() / 2; ++k) {
        double d2 = interleaved[2 * k] - 2.0 * interleaved[2 * (k - 1)] + interleaved[2 * (k - 2)];
        worst = std::max(worst, std::fabs(d2));
    }
    return worst;
}

// The phase lives on between calls, so blocks taken one after another join without a seam;
// restarting it could itself read as a click. At 150 Hz and 48 kHz a period is 320 frames.
struct Sine {
    double phase = 0;
    std::vector<float> next(std::size_t frames) {
        std::vector<float> out(2 * frames);
        for (std::size_t k = 0; k < frames; ++k, phase += 2 * std::numbers::pi * 150 / kFs)
            out[2 * k] = out[2 * k + 1] = static_cast<float>(0.3 * std::sin(phase));
        return out;
    }
};

TEST(HandOver, FullHandOverAndEditAreClickFree) {
    const Preset before{0.0, {peak(150, 9, 1.0)}};
    const Preset after{-3.0, {peak(150, -9, 1.0), peak(3000, 4, 2.0)}};
    auto stage = std::make_shared<GainFactory>(0.9, 0, 40);

    for (bool edit : {false, true}) {
        Sine sine;
        auto running = Equalizer::create(before, planned({stage}), 2, kFs);
        // 4800 frames are 15 periods. Roughness is judged from frame 4000 on, which keeps the
        // filters' start-up out of the result but leaves 800 frames before the switch in it.
        auto warm = sine.next(4800);
        running->process_interleaved(warm.data(), warm.size());
        auto next = edit ? Equalizer::prepare(after, trimmed(planned({stage}), -2.0), 2, running->graph(), kFs)
                         : Equalizer::create(after, trimmed(planned({stage}), -2.0), 2, kFs);
        ASSERT_EQ(next->prepared(), edit);
        ASSERT_TRUE(Equalizer::adoptable(*next, *running));
        auto displaced = Equalizer::take_over(*next, std::move(running));
        ASSERT_EQ(displaced != nullptr, edit);  // an edit hands back the emptied old chain

        std::vector<float> out = warm;  // the last frames before the switch, for context
        for (int block = 0; block < 20; ++block) {
            auto buffer = sine.next(256);
            next->process_interleaved(buffer.data(), buffer.size());
            out.insert(out.end(), buffer.begin(), buffer.end());
        }
        // Steady-state roughness of the louder of the two settings bounds what is smooth.
        const double smooth = 0.3 * std::pow(10.0, 9.0 / 20.0) * std::pow(2 * std::numbers::pi * 150 / kFs, 2);
        // `smooth` is about 0.8455 * 0.019635 * 0.019635 = 3.26e-4, so the hand-over may reach
        // 9.8e-4.
        EXPECT_LT(roughness(out, 4000), 3.0 * smooth) << (edit ? "edit" : "full");
        EXPECT_TRUE(next->settled());
    }

    // The detector does see a hard switch.
    Sine sine;
    auto a = Equalizer::create(before, Options{}, 2, kFs);
    auto b = Equalizer::create(after, Options{}, 2, kFs);
    auto out = sine.next(4800);
    a->process_interleaved(out.data(), out.size());
    auto rest = sine.next(4800);
    // The sine runs on unbroken and there is no fade, so a spike at the join comes from the switch
    // of chains. It must exceed 3.3e-3, over three times what a hand-over is allowed.
    b->process_interleaved(rest.data(), rest.size());
    out.insert(out.end(), rest.begin(), rest.end());
    const double smooth = 0.3 * std::pow(10.0, 9.0 / 20.0) * std::pow(2 * std::numbers::pi * 150 / kFs, 2);
    EXPECT_GT(roughness(out, 4000), 10.0 * smooth);
}

// The trim falls over frames 0 to 239 and the filters mix over 240 to 479, so the level is already
// down when the new filters come in.
TEST(Edit, LoweringTheTrimRampsDownBeforeTheFiltersMix) {
    auto stage = std::make_shared<GainFactory>(1.0, 0, 0);
    auto running = Equalizer::create(Preset{}, planned({stage}), 2, kFs);
    auto* running_stage = stage->last;
    dc_response(*running, 10);
    auto next = Equalizer::prepare(Preset{}, trimmed(planned({stage}), -3.0), 2, running->graph(), kFs);
    Equalizer::take_over(*next, std::move(running));
    const Edit& e = *next->edit();
    EXPECT_EQ(e.ramp_down, kFade);
    EXPECT_EQ(e.mix_start, kFade);
    EXPECT_EQ(e.mix_end, 2 * kFade);
    EXPECT_EQ(next->stages()[0].stage.get(), running_stage);  // kept running, not rebuilt

    const double target = std::pow(10.0, -3.0 / 20.0);
    // Read before the buffer runs, because `trim_at` counts t from these positions and the chain
    // moves on by 600 frames in the next call.
    const Positions at = next->at();
    auto out = dc_response(*next, 600);
    for (std::size_t t = 0; t < kFade; ++t) {
        const double gain = 1.0 + (target - 1.0) * raised(t + 1, kFade);
        EXPECT_NEAR(out[t], gain, 1e-6) << t;
        EXPECT_NEAR(next->trim_at(at, t), gain, 1e-12) << t;
    }
    for (std::size_t t = kFade; t < 600; ++t) EXPECT_NEAR(out[t], target, 1e-6);
}

// The reverse order of a lowered trim: nothing ramps down, the mix begins at once, and the gain
// stays at 0.5012 until the kept stage's 50 frames have passed. It then rises over frames 50 to
// 289.
TEST(Edit, RaisingTheTrimWaitsForTheHistoryThenRampsUp) {
    auto stage = std::make_shared<GainFactory>(1.0, 0, 50);
    auto running = Equalizer::create(Preset{}, trimmed(planned({stage}), -6.0), 2, kFs);
    dc_response(*running, 10);
    auto next = Equalizer::prepare(Preset{}, planned({stage}), 2, running->graph(), kFs);
    Equalizer::take_over(*next, std::move(running));
    const Edit& e = *next->edit();
    EXPECT_EQ(e.ramp_down, 0u);
    EXPECT_EQ(e.rise_start, 50u);  // the kept stage's warm-up after the (immediate) mix
    EXPECT_EQ(e.rise_end, 50u + kFade);

    const double from = std::pow(10.0, -6.0 / 20.0);
    auto out = dc_response(*next, 400);
    for (std::size_t t = 0; t < 50; ++t) EXPECT_NEAR(out[t], from, 1e-6) << t;
    for (std::size_t t = 50; t < 50 + kFade; ++t)
        EXPECT_NEAR(out[t], from + (1.0 - from) * raised(t - 50 + 1, kFade), 1e-6) << t;
    EXPECT_NEAR(out[399], 1.0, 1e-7);
    EXPECT_TRUE(next->settled());
}

TEST(Edit, ChangingBandGainsKeepsEveryStageRunning) {
    auto a = std::make_shared<GainFactory>(1.0, 2, 2);
    auto b = std::make_shared<GainFactory>(1.0, 0, 0);
    auto running = Equalizer::create(Preset{0.0, {peak(1000, 3)}}, planned({a, b}), 2, kFs);
    auto* stage_a = a->last;
    dc_response(*running, 100);
    auto next = Equalizer::prepare(Preset{0.0, {peak(1000, -3)}}, planned({a, b}), 2, running->graph(), kFs);
    EXPECT_EQ(next->rebuilt(), 0u);
    EXPECT_EQ(a->built, 1);
    auto emptied = Equalizer::take_over(*next, std::move(running));
    ASSERT_NE(emptied, nullptr);
    EXPECT_EQ(next->stages()[0].stage.get(), stage_a);
    EXPECT_EQ(stage_a->ticks, 100u);
    dc_response(*next, 10);
    EXPECT_EQ(stage_a->ticks, 110u);  // no interruption, no second copy
    // The trim is unchanged, so there is no ramp to wait for and the mix starts at frame 0.
    EXPECT_EQ(next->edit()->mix_start, 0u);
    EXPECT_EQ(next->edit()->mix_end, kFade);
}

TEST(Adoption, AStaleGraphIsRefusedAndAnEqualCandidateIsDropped) {
    auto stage = std::make_shared<GainFactory>(1.0);
    auto running = Equalizer::create(Preset{0.0, {peak(500, 2)}}, planned({stage}), 2, kFs);
    dc_response(*running, 10);

    auto equal = Equalizer::prepare(Preset{0.0, {peak(500, 2)}}, planned({stage}), 2, running->graph(), kFs);
    EXPECT_TRUE(Equalizer::adoptable(*equal, *running));
    EXPECT_TRUE(Equalizer::same_as(*equal, *running));
    auto different = Equalizer::prepare(Preset{0.0, {peak(500, 3)}}, planned({stage}), 2, running->graph(), kFs);
    EXPECT_FALSE(Equalizer::same_as(*different, *running));

    // The running stage faults after the candidate was prepared: its graph changed.
    stage->last->emit_nan = true;
    // One frame of NaN is enough to change the running chain's graph. The candidates now describe
    // a chain that no longer exists, so even the one with equal settings does not count as the
    // same.
    dc_response(*running, 1);
    EXPECT_FALSE(Equalizer::adoptable(*different, *running));
    EXPECT_FALSE(Equalizer::same_as(*equal, *running));

    // A chain built from scratch is always adoptable.
    auto scratch = Equalizer::create(Preset{}, Options{}, 2, kFs);
    EXPECT_TRUE(Equalizer::adoptable(*scratch, *running));
}

// The audio thread pictures the live chain again only when its serial moved: every
// change to the picture must move it, and plain playing must not.
TEST(Adoption, TheGraphSerialMovesWithEveryChangeToThePictureAndNotWhilePlaying) {
    auto stage = std::make_shared<GainFactory>(1.0);
    auto running = Equalizer::create(Preset{0.0, {peak(500, 2)}}, planned({stage}), 2, kFs);
    std::unique_ptr<Equalizer> emptied;
    double frame[2] = {0.25, 0.25};
    auto hand_over = [&](std::unique_ptr<Equalizer> next) {
        emptied = Equalizer::take_over(*next, std::move(running));
        running = std::move(next);
    };
    struct Step {
        const char* what;
        std::function<void()> act;
        bool moves;  // the picture changes, or another chain plays
    };
    // The order matters, as the steps build on one another: the second fault changes nothing
    // because the first is already in the picture, and the edit has a faulted stage to rebuild for
    // the same reason.
    const Step steps[] = {
        {"buffers of finite sound", [&] { dc_response(*running, 4096, 0.5f); }, false},
        {"frames of finite sound", [&] { running->tick(frame); }, false},
        {"the stage faults in a buffer", [&] { stage->last->emit_nan = true; dc_response(*running, 64); }, true},
        {"it faults again", [&] { dc_response(*running, 64); }, false},
        {"an edit rebuilds the faulted stage",
         [&] { hand_over(Equalizer::prepare(Preset{0.0, {peak(500, 3)}}, planned({stage}), 2, running->graph(), kFs)); },
         true},
        {"a fresh chain takes over", [&] { hand_over(Equalizer::create(Preset{}, planned({stage}), 2, kFs)); }, true},
        {"its stage faults frame by frame",
         [&] {
             // Plays the length of a fade after the hand-over, then lets the stage fail on a
             // single tick, so the frame-by-frame path must notice a fault just as the buffer path
             // does.
             dc_response(*running, kFade);
             stage->last->emit_nan = true;
             running->tick(frame);
         },
         true},
        {"a stage pushed", [&] { running->push(stage.get(), std::make_unique<GainStage>(1.0, 0, 0, 0), std::nullopt); }, true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        const Equalizer* before = running.get();
        const std::optional<Graph> picture = running->graph();
        const std::uint64_t serial = running->graph_serial();
        step.act();
        // Checks the table itself first: a step marked as moving must truly change the graph or
        // the chain and the others must not, or the serial check below would prove nothing.
        EXPECT_EQ(running.get() != before || running->graph() != picture, step.moves) << "the step is not what it says";
        if (step.moves)
            EXPECT_NE(running->graph_serial(), serial) << "a changed chain kept its serial";
        else
            EXPECT_EQ(running->graph_serial(), serial) << "an unchanged chain took a new serial";
    }

    // A chain built where a freed one was (its address may well be the same) is another.
    const std::uint64_t freed = running->graph_serial();
    running.reset();
    emptied.reset();
    running = Equalizer::create(Preset{}, planned({stage}), 2, kFs);
    EXPECT_NE(running->graph_serial(), freed);
}

TEST(Adoption, NoCandidateWhileTheRunningChainStillFades) {
    auto first = Equalizer::create(Preset{}, Options{}, 2, kFs);
    auto second = Equalizer::create(Preset{-1.0, {}}, Options{}, 2, kFs);
    Equalizer::take_over(*second, std::move(first));
    // Prepared during the fade and accepted unchanged after it, so what refuses this candidate at
    // first is the fade and not a stale graph.
    auto third = Equalizer::prepare(Preset{-2.0, {}}, Options{}, 2, second->graph(), kFs);
    EXPECT_FALSE(Equalizer::adoptable(*third, *second));
    dc_response(*second, kFade);
    EXPECT_TRUE(Equalizer::adoptable(*third, *second));
    // The outgoing chain stays attached until the next hand-over returns it.
    auto fourth = Equalizer::create(Preset{}, Options{}, 2, kFs);
    auto displaced = Equalizer::take_over(*fourth, std::move(second));
    EXPECT_NE(displaced, nullptr);
}

}  // namespace handover_test
}  // namespace
}  // namespace korvel::eq
