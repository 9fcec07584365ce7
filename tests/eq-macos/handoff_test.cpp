// Handing chains to a running engine: the guarded start, the output hand-off's
// warm-up and crossfade, the in-place edit, and what the speaker hears meanwhile.

#include <gtest/gtest.h>

#include "eq-macos/engine/chain_handoff.h"
#include "eq-macos/engine/engine.h"
#include "tests/eq-macos/delay_stage.h"
#include "tests/eq-macos/engine_handle.h"
#include "tests/eq-macos/engine_world.h"

namespace korvel::engine {
namespace {
namespace handoff_test {

using namespace std::chrono_literals;
using testing::World;

constexpr std::size_t kFade = 960;  // 20 ms at 48 kHz

using testing::bell;

double raised_cosine(double p, double len) { return 0.5 - 0.5 * std::cos(std::numbers::pi * p / len); }

std::size_t first_sound(const std::vector<double>& x) {
    for (std::size_t i = 0; i < x.size(); ++i)
        if (std::fabs(x[i]) > 1e-7) return i;
    return x.size();
}

using testing::Delay;

// Builds delay stages (of `frames`, with `history`) and counts them.
class CountingFactory final : public eq::StageFactory {
public:
    explicit CountingFactory(std::size_t frames = 1, std::uint64_t history = 0) : frames_(frames), history_(history) {}
    std::unique_ptr<eq::Stage> build(std::size_t, double) override {
        ++builds;
        return std::make_unique<Delay>(frames_, history_);
    }
    eq::Built build_revised(std::size_t c, double rate_hz) override { return {build(c, rate_hz), std::nullopt}; }
    std::optional<eq::Revision> revision() const override { return std::nullopt; }
    int builds = 0;

private:
    std::size_t frames_;
    std::uint64_t history_;
};

// A limiter's latency and history at 48 kHz: 101 frames, and 331 878 with its release.
std::shared_ptr<CountingFactory> limiter_like() { return std::make_shared<CountingFactory>(101, 331'878); }

struct Guarded : ::testing::Test {
    std::unique_ptr<Engine> start(float dc) {
        w.play(testing::constant(dc));
        auto r = w.request(bell(1000, 6));
        r.guarded = true;
        return w.start(std::move(r));
    }
    World w;
};

TEST_F(Guarded, WithoutAChainTheFlatSoundFadesInAfterAQuarterSecondAndIsReportedOnce) {
    const float dc = 0.25f;
    auto engine = start(dc);
    auto played = testing::channel(w.run(400ms), 0);
    const std::size_t k0 = first_sound(played);
    EXPECT_GE(k0, 11500u);  // a quarter second of silence first
    EXPECT_LE(k0, 12600u);
    for (std::size_t j = 0; j < kFade; ++j)
        ASSERT_NEAR(played[k0 + j] / dc, raised_cosine(static_cast<double>(j + 1), kFade), 1e-4) << j;
    EXPECT_NEAR(played[k0 + kFade + 100] / dc, 1.0, 1e-5);
    EXPECT_TRUE(collect(*engine->shared));   // the bypass line, once
    EXPECT_FALSE(collect(*engine->shared));
    w.drop(engine);
}

TEST_F(Guarded, AChainArrivingInTimeRisesFromSilenceWithoutTheFlatSoundBeingHeard) {
    const float dc = 0.25f;
    auto engine = start(dc);
    w.run(50ms);
    Shared& shared = *engine->shared;
    auto [handed, id] = Engine::hand_output(shared, fresh_chain(bell(1000, 6), nullptr, shared.rate, 0.0));
    ASSERT_TRUE(handed);
    auto played = testing::channel(w.run(400ms), 0);
    const std::size_t k0 = first_sound(played);
    ASSERT_LT(k0 + kFade, played.size());
    for (std::size_t j = 0; j < kFade; ++j)
        ASSERT_NEAR(played[k0 + j] / dc, raised_cosine(static_cast<double>(j + 1), kFade), 1e-4) << j;
    EXPECT_FALSE(collect(shared));  // nothing unequalised was heard
    EXPECT_TRUE(shared.gate->done());
    EXPECT_TRUE(shared.chain_plays(id));
    w.drop(engine);
}

// However long its limiter's history, the first chain warms up before the quarter second.
TEST_F(Guarded, AChainWithALimiterArrivingInTimeRisesFromSilenceToo) {
    auto engine = start(0.25f);
    w.run(50ms);
    Shared& shared = *engine->shared;
    auto [handed, id] = Engine::hand_output(shared, fresh_chain(bell(1000, 6), limiter_like(), shared.rate, 0.0));
    ASSERT_TRUE(handed);
    w.run(400ms);
    EXPECT_FALSE(collect(shared));  // nothing unequalised was heard
    EXPECT_TRUE(shared.chain_plays(id));
    w.drop(engine);
}

TEST_F(Guarded, AHeldEngineStaysSilentUntilItsTokenIsReleasedOnce) {
    w.play(testing::constant(0.25f));
    auto r = w.request(bell(1000, 6));
    r.guarded = true;
    r.hold = true;
    auto engine = w.start(std::move(r));
    Shared& shared = *engine->shared;
    auto [handed, id] = Engine::hand_output(shared, fresh_chain(bell(1000, 6), nullptr, shared.rate, 0.0));
    ASSERT_TRUE(handed);
    auto silent = testing::channel(w.run(1s), 0);
    EXPECT_EQ(first_sound(silent), silent.size());
    EXPECT_FALSE(shared.chain_plays(id));
    ASSERT_TRUE(shared.pending_handoff());
    EXPECT_FALSE(release_output_handoff(shared, *shared.pending_handoff() + 1000));
    EXPECT_TRUE(release_output_handoff(shared, shared.gate->token));
    EXPECT_FALSE(release_output_handoff(shared, shared.gate->token));  // only the first release counts
    auto heard = testing::channel(w.run(200ms), 0);
    EXPECT_LT(first_sound(heard), heard.size());
    EXPECT_TRUE(shared.chain_plays(id));
    w.drop(engine);
}

TEST_F(Guarded, ALaterChainCrossfadesFromTheHeardSoundWithoutAClick) {
    w.play(audio::Source::sine(1000, -20));
    auto r = w.request(bell(1000, 6));
    r.guarded = true;
    auto engine = w.start(std::move(r));
    w.run(400ms);  // the flat sound fades in and is heard
    Shared& shared = *engine->shared;
    auto before = testing::channel(w.run(100ms), 0);
    auto [handed, id] = Engine::hand_output(shared, fresh_chain(bell(1000, 6), nullptr, shared.rate, 0.0));
    ASSERT_TRUE(handed);
    auto during = testing::channel(w.run(300ms), 0);
    auto after = testing::channel(w.run(100ms), 0);
    EXPECT_NEAR(testing::to_db(testing::amplitude_at(after, 1000) / testing::amplitude_at(before, 1000)), 6.0, 0.1);
    // A step between the two levels would show as a spike of about 0.1; a tone of
    // amplitude 0.2 at 1 kHz has second differences of at most 0.2 (2 pi f / fs)^2.
    const double tone = testing::largest_second_difference(after);
    EXPECT_LE(testing::largest_second_difference(during), 1.05 * tone);
    EXPECT_TRUE(shared.chain_plays(id));
    w.drop(engine);
}

// A tone that sounds when a whole pair is handed (a chain whose stages are built afresh)
// is heard through the pair warming beside the live one too, and goes on, renewed, at
// the new chain's level through the crossfade and after it.
TEST_F(Guarded, AToneGoesOnThroughAWholePairHandedBesideIt) {
    w.play(audio::Source::silence());
    auto r = w.request(bell(1000, 6));
    r.guarded = true;
    auto engine = w.start(std::move(r));
    w.run(400ms);
    Shared& shared = *engine->shared;
    stimulus::Signal signal;
    signal.kind = stimulus::Kind::tone;
    signal.frequency_hz = 1000;
    signal.level_db = -60;  // where every tone starts: no rise to wait for
    const std::optional<std::uint64_t> generation = shared.stimulus.lease_tone(signal, 1'000'000'000);
    ASSERT_TRUE(generation);
    w.run(200ms);  // the tone's start fades in
    const double before = testing::amplitude_at(testing::channel(w.run(300ms), 0), 1000);
    ASSERT_GT(before, 0.0);
    auto [handed, id] = Engine::hand_output(shared, fresh_chain(bell(1000, -6), nullptr, shared.rate, 0.0));
    ASSERT_TRUE(handed);
    double quietest = before;
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(shared.stimulus.renew_tone(*generation, 1'000'000'000, -60, 1000)) << i;
        std::vector<double> heard = testing::channel(w.run(100ms), 0);
        quietest = std::min(quietest, testing::amplitude_at(heard, 1000));
    }
    EXPECT_TRUE(shared.chain_plays(id));
    const double after = testing::amplitude_at(testing::channel(w.run(100ms), 0), 1000);
    // The -6 dB bell at the tone's own frequency is exactly its gain: the -60 dBFS sine
    // comes out at -66 dBFS RMS.
    EXPECT_NEAR(testing::to_db(after / std::sqrt(2.0)), -66.0, 0.1);
    EXPECT_GT(testing::to_db(quietest / before), -6.5) << "the tone sounded on through the crossfade";
    w.drop(engine);
}

TEST_F(Guarded, ACandidateWithOtherLatencyFadesTheOldOutThenItselfIn) {
    const float dc = 0.25f;
    auto engine = start(dc);
    w.run(400ms);  // the flat sound is heard
    Shared& shared = *engine->shared;
    output_handoff::Pair pair = fresh_chain(bell(1000, 6), nullptr, shared.rate, 0.0);
    pair.renderer->set_limiter(std::make_unique<Delay>(480));
    ASSERT_TRUE(Engine::hand_output(shared, std::move(pair)).first);
    auto played = testing::channel(w.run(300ms), 0);
    // The dip to silence lies between two halves of L frames each.
    std::size_t quietest = 0;
    for (std::size_t i = 0; i < played.size(); ++i)
        if (std::fabs(played[i]) < std::fabs(played[quietest])) quietest = i;
    EXPECT_LT(std::fabs(played[quietest]), 1e-3);
    std::size_t start = quietest, end = quietest;
    while (start > 0 && played[start - 1] < dc - 1e-5) --start;
    while (end + 1 < played.size() && played[end + 1] < dc - 1e-5) ++end;
    EXPECT_NEAR(static_cast<double>(end - start), 2.0 * kFade, 12.0);  // the ends lie within 1e-5 of full
    EXPECT_NEAR(static_cast<double>(quietest - start), static_cast<double>(kFade), 12.0);
    w.drop(engine);
}

// A stage heard as a sparse impulse response, as a convolver plays one: the input at
// once at a quarter and `delay` frames later at a half. Until it has heard `delay`
// frames it plays its first tap alone.
class Echo final : public eq::Stage {
public:
    explicit Echo(std::size_t delay) : line_(2 * delay, 0.0), delay_(delay) {}
    void tick(double* frame, std::size_t channels) noexcept override {
        for (std::size_t c = 0; c < channels && c < 2; ++c) {
            const double late = line_[2 * pos_ + c];
            line_[2 * pos_ + c] = frame[c];
            frame[c] = 0.25 * frame[c] + 0.5 * late;
        }
        pos_ = (pos_ + 1) % delay_;
    }
    void inherit_state(eq::Stage&) noexcept override {}
    std::uint64_t latency() const noexcept override { return 0; }
    std::uint64_t history_frames() const noexcept override { return delay_ + 1; }
    std::optional<bool> same_plugin(const eq::Stage&) const noexcept override { return std::nullopt; }

private:
    std::vector<double> line_;
    std::size_t delay_, pos_ = 0;
};

class EchoFactory final : public eq::StageFactory {
public:
    explicit EchoFactory(std::size_t delay) : delay_(delay) {}
    std::unique_ptr<eq::Stage> build(std::size_t, double) override { return std::make_unique<Echo>(delay_); }
    eq::Built build_revised(std::size_t c, double rate_hz) override { return {build(c, rate_hz), std::nullopt}; }
    std::optional<eq::Revision> revision() const override { return std::nullopt; }

private:
    std::size_t delay_;
};

// A chain whose stage needs 2.5 s of input, longer than a hand-over in place warms
// for, is heard whole or not at all: from its hand-off on the speaker hears the old
// chain and then the whole response, never the first tap alone. It comes either once
// the guarded start has swapped its first chain in, or as an edit of another such
// chain that is still warming as a candidate.
TEST(Warming, AChainWithALongHistoryIsNeverHeardByItsFirstTapAlone) {
    constexpr float kDc = 0.2f;
    struct Case {
        const char* name;
        bool while_warming;
    };
    for (const Case& k : {Case{"once the gate swapped", false}, Case{"while a candidate warms", true}}) {
        SCOPED_TRACE(k.name);
        World w;
        w.play(testing::constant(kDc));
        auto r = w.request(bell(1000, 6));
        r.guarded = true;
        auto engine = w.start(std::move(r));
        Shared& shared = *engine->shared;
        ASSERT_TRUE(Engine::hand_output(shared, fresh_chain(bell(1000, 6), nullptr, shared.rate, 0.0)).first);
        w.run(400ms);
        ASSERT_TRUE(shared.gate->done());

        Chain echo = bell(1000, 6);
        echo.second.stages.push_back(std::make_shared<EchoFactory>(120'000));
        echo.second.planned.push_back(std::nullopt);
        std::vector<double> heard;
        if (k.while_warming) {
            ASSERT_TRUE(Engine::hand_output(shared, fresh_chain(echo, nullptr, shared.rate, 0.0)).first);
            heard = testing::channel(w.run(100ms), 0);
            echo.first.bands[0].gain = 3;
        }
        bool neutral = false;
        const Handing handing = Engine::set_preset(shared, neutral, echo, nullptr, false);
        ASSERT_EQ(handing.outcome, Handing::Outcome::handed);
        for (int step = 0; step < 35; ++step) {
            collect(shared);  // as the audio watcher frees what the IO thread gave up
            const std::vector<double> part = testing::channel(w.run(100ms), 0);
            heard.insert(heard.end(), part.begin(), part.end());
        }

        // The bell leaves DC as it is: the old chain plays kDc, the whole response
        // 0.75 kDc, its first tap alone 0.25 kDc.
        std::size_t first_tap = 0;
        for (double x : heard)
            if (std::fabs(x - 0.25 * kDc) < 0.02 * kDc) ++first_tap;
        EXPECT_EQ(first_tap, 0u) << "frames of the first tap alone";
        EXPECT_NEAR(heard.back(), 0.75 * kDc, 1e-4);
        EXPECT_TRUE(shared.chain_plays(handing.chain_id));
        w.drop(engine);
    }
}

TEST(InPlace, AnEditCrossfadesInsideTheChainWithoutAClick) {
    World w;
    w.play(audio::Source::sine(1000, -20));
    testing::EngineHandle handle(w, w.request(bell(1000, 6)));
    w.run(200ms);
    auto before = testing::channel(w.run(100ms), 0);
    Shared& shared = handle.shared();
    ASSERT_EQ(handle.set(bell(1000, -6)).outcome, Handing::Outcome::handed);
    const std::uint64_t id = shared.asked_id.load();
    auto during = testing::channel(w.run(200ms), 0);
    auto after = testing::channel(w.run(100ms), 0);
    EXPECT_NEAR(testing::to_db(testing::amplitude_at(after, 1000) / testing::amplitude_at(before, 1000)), -12.0, 0.1);
    EXPECT_LE(testing::largest_second_difference(during), 1.05 * testing::largest_second_difference(before));
    EXPECT_EQ(shared.playing_id.load(), id);
    EXPECT_TRUE(shared.chain_plays(id));
    // Handing no chain plays the flat equaliser.
    ASSERT_EQ(handle.set(std::nullopt).outcome, Handing::Outcome::handed);
    w.run(100ms);
    auto flat = testing::channel(w.run(100ms), 0);
    EXPECT_NEAR(testing::amplitude_at(flat, 1000), 0.1, 0.001);
}

TEST(InPlace, AnEditKeepsTheRunningLimiterWhileAnotherFactoryBuildsItsOwn) {
    World w;
    w.play(audio::Source::sine(1000, -20));
    auto first = std::make_shared<CountingFactory>();
    auto r = w.request(bell(1000, 6));
    r.limiter = first;
    r.limiter_now = true;
    testing::EngineHandle handle(w, std::move(r));
    ASSERT_EQ(first->builds, 1);
    // The handle has not handed this factory yet: the first chain brings its limiter.
    auto handed = handle.set(bell(1000, 3), first);
    ASSERT_EQ(handed.outcome, Handing::Outcome::handed);
    EXPECT_EQ(first->builds, 2);
    w.run(300ms);
    ASSERT_TRUE(handle.shared().chain_plays(handed.chain_id));
    // An edit under the same factory keeps the running limiter.
    handed = handle.set(bell(1000, -3), first);
    ASSERT_EQ(handed.outcome, Handing::Outcome::handed);
    EXPECT_EQ(first->builds, 2);
    w.run(300ms);
    EXPECT_TRUE(handle.shared().chain_plays(handed.chain_id));
    // Another factory builds its own.
    auto second = std::make_shared<CountingFactory>();
    handed = handle.set(bell(1000, -3), second);
    ASSERT_EQ(handed.outcome, Handing::Outcome::handed);
    EXPECT_EQ(second->builds, 1);
    EXPECT_EQ(first->builds, 2);
    w.run(300ms);
    EXPECT_TRUE(handle.shared().chain_plays(handed.chain_id));
}

// A selection hands a chain that brings the limiter and, planned again at once, the same
// chain once more: the second replaces the first in place, and plays as soon.
TEST(InPlace, AChainHandedBeforeTheLastIsAdoptedFollowsItInPlace) {
    World w;
    w.play(audio::Source::sine(1000, -20));
    auto r = w.request(bell(1000, 6));
    r.guarded = true;
    testing::EngineHandle handle(w, std::move(r));
    ASSERT_EQ(handle.set(bell(1000, 6)).outcome, Handing::Outcome::handed);
    w.run(400ms);
    ASSERT_TRUE(handle.shared().gate->done());
    auto limiter = limiter_like();
    ASSERT_EQ(handle.set(bell(1000, 3), limiter).outcome, Handing::Outcome::handed);
    const Handing second = handle.set(bell(1000, 3), limiter);
    ASSERT_EQ(second.outcome, Handing::Outcome::handed);
    w.run(100ms);
    EXPECT_TRUE(handle.shared().chain_plays(second.chain_id));
    auto heard = testing::channel(w.run(100ms), 0);
    EXPECT_NEAR(testing::to_db(testing::amplitude_at(heard, 1000) / 0.1), 3.0, 0.1);
}

TEST(InPlace, TwoQuickChainsOnlyTheNewerPlays) {
    World w;
    w.play(audio::Source::sine(1000, -20));
    auto engine = w.start(w.request(bell(1000, 6)));
    w.run(100ms);
    Shared& shared = *engine->shared;
    auto first = Engine::hand_off(shared, chain(bell(1000, 3), true, nullptr, std::nullopt, shared.rate));
    auto second = Engine::hand_off(shared, chain(bell(1000, -3), true, nullptr, std::nullopt, shared.rate));
    ASSERT_TRUE(std::holds_alternative<std::uint64_t>(first) && std::holds_alternative<std::uint64_t>(second));
    w.run(200ms);
    EXPECT_EQ(shared.playing_id.load(), std::get<std::uint64_t>(second));
    auto heard = testing::channel(w.run(100ms), 0);
    EXPECT_NEAR(testing::to_db(testing::amplitude_at(heard, 1000) / 0.1), -3.0, 0.1);
    w.drop(engine);
}

}  // namespace handoff_test
}  // namespace
}  // namespace korvel::engine
