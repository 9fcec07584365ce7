// The handle's test-signal operations on a running engine: a tone under a lease that
// the caller renews and steers, heard on the simulated speaker, and what each
// operation refuses.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

#include "tests/eq-macos/apps_world.h"
#include "tests/eq-macos/revised_factory.h"

namespace korvel::engine {
namespace {
namespace test_signal_test {

using namespace std::chrono_literals;
using testing::amplitude_at;
using testing::AppsHandle;

stimulus::Signal tone(double hz, stimulus::Side side = stimulus::Side::both) {
    stimulus::Signal s;
    s.kind = stimulus::Kind::tone;
    s.frequency_hz = hz;
    s.level_db = -20;
    s.side = side;
    return s;
}

double peak(const std::vector<double>& x) {
    double p = 0;
    for (double v : x) p = std::max(p, std::fabs(v));
    return p;
}

TEST(TestSignal, AToneThatIsNotRenewedStopsAtItsDeadlineAndTheProgramComesBack) {
    AppsHandle h(Chain{});
    h.add_app(501, "com.example.player", 440);
    h.advance(500ms);
    ASSERT_NEAR(amplitude_at(h.listen(200ms), 440), 0.1, 0.002) << "the program plays";

    auto played = h.eq->play_tone("out", tone(1000), 300ms);
    ASSERT_TRUE(std::holds_alternative<std::uint64_t>(played));
    const std::uint64_t generation = std::get<std::uint64_t>(played);
    for (int i = 0; i < 4; ++i) {
        auto heard = h.listen(200ms);
        // The tone starts at -60 dBFS and rises 3 dB a second; the program is faded out.
        EXPECT_GT(amplitude_at(heard, 1000), 0.0003) << i;
        EXPECT_LT(amplitude_at(heard, 440), 0.001) << i;
        ASSERT_TRUE(h.eq->renew_tone("out", generation, 300ms, -20, 1000).has_value()) << i;
    }
    // The last renewal leased 300 ms: the tone is still there just before the end...
    EXPECT_GT(amplitude_at(h.listen(270ms), 1000), 0.0003);
    h.advance(40ms);
    // ...and gone after it, the program held silent until a fresh chain arrives.
    auto after = h.listen(100ms);
    EXPECT_LT(peak(after), 1e-6);
    EXPECT_FALSE(h.eq->renew_tone("out", generation, 300ms, -20, 1000).has_value()) << "a lease that ran out stays out";
    EXPECT_FALSE(h.eq->steer_tone("out", generation, -20, 1000));
    EXPECT_FALSE(h.eq->tone_hz().has_value());
    h.advance(600ms);
    EXPECT_NEAR(amplitude_at(h.listen(200ms), 440), 0.1, 0.002) << "the program fades back in";
}

TEST(TestSignal, ASteeredToneGlidesToItsNewFrequencyWithoutAClick) {
    AppsHandle h(Chain{});
    h.advance(500ms);
    auto played = h.eq->play_tone("out", tone(1000), 2s);
    ASSERT_TRUE(std::holds_alternative<std::uint64_t>(played));
    const std::uint64_t generation = std::get<std::uint64_t>(played);
    h.advance(1000ms);
    ASSERT_NEAR(*h.eq->tone_hz(), 1000, 0.01);
    h.server->sim.take_played("out");
    ASSERT_TRUE(h.eq->steer_tone("out", generation, -20, 2000));
    h.advance(300ms);
    auto heard = testing::channel(h.server->sim.take_played("out"), 0);
    const double a = peak(heard);
    ASSERT_GT(a, 0.001);
    // A sine of amplitude a at 2 kHz moves by at most a (2 pi 2000 / 48000)^2 = 0.069 a
    // between second differences; a jump of phase or level would show far above that.
    EXPECT_LT(testing::largest_second_difference(heard), 0.08 * a);
    EXPECT_NEAR(*h.eq->tone_hz(), 2000, 0.5);
    std::vector<double> tail(heard.end() - 4800, heard.end());
    EXPECT_GT(amplitude_at(tail, 2000), 100 * amplitude_at(tail, 1000));
    // The level may only fall by steering or renewing.
    ASSERT_TRUE(h.eq->steer_tone("out", generation, -3, 2000));
    auto& engine = h.eq->supervised().engine;
    std::lock_guard lock(engine.mutex);
    EXPECT_EQ(engine.value->shared->stimulus.level_db.load(), -20);
}

TEST(TestSignal, AToneGoesOnThroughAChainTakenInPlaceAndIsHeardThroughIt) {
    AppsHandle h(Chain{});
    h.advance(500ms);
    stimulus::Signal quiet = tone(1000);
    quiet.level_db = -60;  // where every tone starts: no rise to wait for
    auto played = h.eq->play_tone("out", quiet, 1s);
    ASSERT_TRUE(std::holds_alternative<std::uint64_t>(played));
    const std::uint64_t generation = std::get<std::uint64_t>(played);
    h.advance(300ms);
    const double before = amplitude_at(h.listen(200ms), 1000);
    EXPECT_NEAR(20 * std::log10(before / std::sqrt(2.0)), -60.0, 0.3);

    // A -6 dB bell at the tone's own frequency is handed and taken in place.
    ASSERT_TRUE(h.eq->renew_tone("out", generation, 1s, -60, 1000).has_value());
    const auto [outcome, id] = h.eq->set_preset_on("out", testing::bell(1000, -6), nullptr);
    ASSERT_EQ(outcome, Handing::Outcome::handed);
    // Handed and not taken yet, the chain holds back neither a renewal nor a steer.
    ASSERT_FALSE(h.eq->chain_plays(id));
    EXPECT_TRUE(h.eq->renew_tone("out", generation, 1s, -60, 1000).has_value()) << "renewed while the chain waits";
    EXPECT_TRUE(h.eq->steer_tone("out", generation, -60, 1000)) << "steered while the chain waits";
    for (int i = 0; i < 50 && !h.eq->chain_plays(id); ++i) h.advance(20ms);
    ASSERT_TRUE(h.eq->chain_plays(id));
    ASSERT_TRUE(h.eq->renew_tone("out", generation, 1s, -60, 1000).has_value()) << "the tone goes on";
    h.advance(500ms);
    ASSERT_TRUE(h.eq->renew_tone("out", generation, 1s, -60, 1000).has_value());
    h.advance(500ms);
    ASSERT_TRUE(h.eq->renew_tone("out", generation, 1s, -60, 1000).has_value());
    const double after = amplitude_at(h.listen(200ms), 1000);
    // The bell's gain at its own frequency is exactly its gain: the -60 dBFS sine comes
    // out at -66 dBFS, under the guard's hold.
    EXPECT_NEAR(20 * std::log10(after / std::sqrt(2.0)), -66.0, 0.1) << "heard through the bell";
    EXPECT_TRUE(h.eq->renew_tone("out", generation, 1s, -60, 1000).has_value());
}

// A room measurement renews its capture lease every 30 ms while the daemon may plan the
// same chain again: asked again unchanged, the chain keeps the capture going (also while
// the capture waits for the fresh chain after an earlier signal); a chain that sounds
// otherwise ends it, so that no capture hears two chains.
TEST(TestSignal, ACaptureOutlivesItsChainAskedAgainAndEndsWhenAnotherTakesOver) {
    AppsHandle h(testing::bell(1000, -6));
    h.advance(500ms);
    const std::uint64_t first = h.eq->set_preset_on("out", testing::bell(1000, -6), nullptr).chain_id;
    for (int i = 0; i < 50 && !h.eq->chain_plays(first); ++i) h.advance(20ms);
    ASSERT_TRUE(h.eq->chain_plays(first));
    auto capture = [&](bool renew) {
        return h.eq->capture_stimulus("out", h.eq->signal_clock_ns() + 80'000'000, renew, -30);
    };
    auto renewed_for = [&](std::chrono::milliseconds span) {
        for (auto t = 0ms; t < span; t += 30ms) {
            if (!capture(true)) return false;
            h.advance(30ms);
        }
        return true;
    };
    ASSERT_TRUE(capture(false));
    ASSERT_TRUE(renewed_for(300ms));
    h.eq->stop_stimulus();
    h.advance(30ms);
    ASSERT_TRUE(capture(false));
    EXPECT_TRUE(renewed_for(600ms)) << "a capture right after an earlier one";
    for (int i = 0; i < 3; ++i) {
        const auto [outcome, id] = h.eq->set_preset_on("out", testing::bell(1000, -6), nullptr);
        EXPECT_EQ(outcome, Handing::Outcome::handed);
        EXPECT_TRUE(renewed_for(150ms)) << "the same chain asked again, " << i;
        EXPECT_TRUE(h.eq->chain_plays(id));
    }
    const auto [outcome, id] = h.eq->set_preset_on("out", testing::bell(2000, -6), nullptr);
    ASSERT_EQ(outcome, Handing::Outcome::handed);
    EXPECT_FALSE(renewed_for(300ms)) << "another chain ends the capture";
}

// A measurement's signal starts only on a chain that stays. Once a plugin of the chain has
// moved its settings on (told of the output, say), the chain is about to be planned and
// handed again, which would end the signal a moment after it began: a start is refused
// until the chain planned again plays, and each refused start asks the daemon to plan it
// again (nothing else might, and then no start would ever be taken). A running capture
// goes on meanwhile.
TEST(TestSignal, AMeasurementStartsOnlyOnAChainPlannedForItsPluginsAsTheyAre) {
    auto factory = std::make_shared<testing::RevisedFactory>();
    AppsHandle h(testing::lifted_through(factory));
    std::atomic<int> replans{0};
    h.eq->on_replan([&] { ++replans; });
    h.advance(500ms);
    auto playing = [&](std::uint64_t id) {
        for (int i = 0; i < 50 && !h.eq->chain_plays(id); ++i) h.advance(20ms);
        return h.eq->chain_plays(id);
    };
    ASSERT_TRUE(playing(h.eq->set_preset_on("out", testing::lifted_through(factory), nullptr).chain_id));
    auto capture = [&](bool renew) {
        return h.eq->capture_stimulus("out", h.eq->signal_clock_ns() + 80'000'000, renew, -30);
    };
    ASSERT_TRUE(capture(false));
    h.advance(30ms);
    factory->revised = 2;
    EXPECT_TRUE(capture(true)) << "a capture under way is renewed";
    h.eq->stop_stimulus();
    h.advance(30ms);
    int before = replans.load();
    EXPECT_FALSE(capture(false)) << "a capture start on a chain about to be handed again";
    EXPECT_GT(replans.load(), before) << "the refused capture start asks for the chain again";
    before = replans.load();
    EXPECT_TRUE(h.eq->stimulate("out", 1s, -30).has_value()) << "a test signal on a chain about to be handed again";
    EXPECT_GT(replans.load(), before) << "the refused start asks for the chain again";

    ASSERT_TRUE(playing(h.eq->set_preset_on("out", testing::lifted_through(factory), nullptr).chain_id));
    EXPECT_TRUE(capture(false)) << "the chain planned again plays";
    h.eq->stop_stimulus();
    h.advance(30ms);
    EXPECT_FALSE(h.eq->stimulate("out", 1s, -30).has_value());
}

TEST(TestSignal, EachOperationRefusesWhatCannotPlay) {
    {
        AppsHandle h(std::nullopt);  // nothing wanted: no engine
        h.advance(500ms);
        auto played = h.eq->play_tone("out", tone(1000), 1s);
        ASSERT_TRUE(std::holds_alternative<Error>(played));
        EXPECT_EQ(std::get<Error>(played).text(), "play the tone with no engine failed");
        EXPECT_EQ(h.eq->stimulate("out", 1s, -30)->text(), "play the test signal with no engine failed");
        EXPECT_FALSE(h.eq->capture_stimulus("out", h.eq->signal_clock_ns() + 50'000'000, false, -30));
        h.eq->stop_stimulus();  // nothing to stop
    }
    audio::DeviceSpec mono = AppsHandle::speaker();
    mono.output_channels = 1;
    AppsHandle h(Chain{}, mono);
    h.advance(500ms);
    auto text = [](const Result<std::uint64_t>& r) {
        return std::holds_alternative<Error>(r) ? std::string(std::get<Error>(r).what) : std::string("played");
    };
    EXPECT_EQ(text(h.eq->play_tone("elsewhere", tone(1000), 1s)), "play the tone on the output the engine plays");
    EXPECT_EQ(text(h.eq->play_tone("out", tone(1000, stimulus::Side::first), 1s)),
              "play a tone on one side of an output with one channel");
    EXPECT_EQ(text(h.eq->play_tone("out", tone(std::numeric_limits<double>::infinity()), 1s)),
              "play the tone on the output the engine plays");
    EXPECT_EQ(text(h.eq->play_tone("out", tone(1000), 1s)), "played");
    EXPECT_EQ(h.eq->stimulate("out", 1s, std::nan(""))->text(),
              "play the test signal on the output the engine plays failed");
    EXPECT_EQ(h.eq->stimulate("elsewhere", 1s, -30)->what, std::string("play the test signal on the output the engine plays"));

    // Capture leases reach at most 80 ms ahead and need a finite level.
    const std::uint64_t now = h.eq->signal_clock_ns();
    EXPECT_FALSE(h.eq->capture_stimulus("out", now + 81'000'000, false, -30));
    EXPECT_FALSE(h.eq->capture_stimulus("out", now, false, -30));
    EXPECT_FALSE(h.eq->capture_stimulus("out", now + 50'000'000, false, std::numeric_limits<double>::infinity()));
    EXPECT_TRUE(h.eq->capture_stimulus("out", now + 79'000'000, false, -30));
    h.advance(30ms);
    const std::uint64_t later = h.eq->signal_clock_ns();
    EXPECT_TRUE(h.eq->capture_stimulus("out", later + 60'000'000, true, -30));
    EXPECT_FALSE(h.eq->capture_stimulus("out", later + 60'000'000, true, -40)) << "another level is no renewal";
    EXPECT_TRUE(h.eq->renew_stimulus("out", 1s, -30));
    h.eq->stop_stimulus();
    EXPECT_FALSE(h.eq->renew_stimulus("out", 1s, -30)) << "stopped";
}

}  // namespace test_signal_test
}  // namespace
}  // namespace korvel::engine
