// The output envelope's fades and the test signal's lease, level rise and ceiling,
// driven frame by frame with a clock the test moves.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <optional>
#include <utility>
#include <vector>

#include "eq-core/measurement_noise.h"
#include "eq-macos/io/envelope.h"
#include "eq-macos/io/stimulus.h"

namespace korvel::engine {
namespace {
namespace signal_test {

double raised_cosine(double p, double len) { return 0.5 - 0.5 * std::cos(std::numbers::pi * p / len); }

TEST(Envelope, OpensAndClosesOverTwentyMillisecondsAndSnapsShut) {
    auto e = envelope::Envelope::open_at(48000);
    EXPECT_EQ(e.len, 960u);
    EXPECT_EQ(envelope::frames_for(44100, 0.02), 882u);
    EXPECT_EQ(envelope::frames_for(48000, 0.005), 240u);
    EXPECT_EQ(envelope::frames_for(10, 0.02), 1u);  // never below one frame

    e.pos = 0;
    std::vector<float> ones(2 * 1200, 1.0f);
    e.apply(ones.data(), ones.size(), true, false);
    for (std::size_t j : {0u, 1u, 479u, 958u, 959u}) EXPECT_NEAR(ones[2 * j], raised_cosine(j + 1.0, 960), 1e-6) << j;
    EXPECT_EQ(ones[2 * 1100], 1.0f);

    std::vector<float> closing(2 * 1000, 1.0f);
    e.apply(closing.data(), closing.size(), false, false);
    EXPECT_NEAR(closing[0], raised_cosine(959, 960), 1e-6);
    EXPECT_EQ(closing[2 * 959], 0.0f);
    EXPECT_EQ(e.pos, 0u);

    e.pos = e.len;
    std::vector<float> snapped(2 * 16, 1.0f);
    e.apply(snapped.data(), snapped.size(), false, true);
    for (float x : snapped) EXPECT_EQ(x, 0.0f);
}

TEST(Envelope, AShortFirstOpeningClosesOverTheFullLength) {
    envelope::Envelope e{0, 240, 960};  // a retune: opens over 5 ms
    std::vector<float> ones(2 * 240, 1.0f);
    e.apply(ones.data(), ones.size(), true, false);
    EXPECT_NEAR(ones[2 * 119], raised_cosine(120, 240), 1e-6);
    EXPECT_EQ(e.pos, 240u);
    std::vector<float> closing(2 * 960, 1.0f);
    e.apply(closing.data(), closing.size(), false, false);
    EXPECT_EQ(e.len, 960u);  // fully open stays fully open at the new length
    EXPECT_NEAR(closing[0], raised_cosine(959, 960), 1e-6);
    EXPECT_EQ(closing[2 * 959], 0.0f);
}

struct TestClock {
    std::uint64_t ns = 1'000'000'000;
    static std::uint64_t read(const void* self) noexcept { return static_cast<const TestClock*>(self)->ns; }
};

struct Signal : ::testing::Test {
    static constexpr double kRate = 48000;
    static constexpr std::size_t kFrames = 480;  // 10 ms
    TestClock clock;
    stimulus::Stimulus s{kRate, stimulus::NanoClock{&TestClock::read, &clock}};

    // One buffer of a program holding `program` on both channels; the clock moves on.
    std::vector<float> cycle(float program) {
        std::vector<float> buffer(2 * kFrames, program);
        if (s.active() && s.feed(buffer.data(), nullptr, kFrames)) s.guard(buffer.data(), kFrames);
        clock.ns += 10'000'000;
        return buffer;
    }
    static double rms_db(const std::vector<float>& x) {
        double sum = 0;
        for (std::size_t i = 0; i < x.size(); i += 2) sum += double(x[i]) * x[i];
        return 10 * std::log10(sum / (x.size() / 2.0));
    }
};

TEST_F(Signal, AToneRisesThreeDecibelsASecondFromMinusSixtyUpToItsCeiling) {
    stimulus::Signal tone;
    tone.kind = stimulus::Kind::tone;
    tone.frequency_hz = 1000;
    tone.level_db = -3;
    ASSERT_TRUE(s.lease_tone(tone, 1'000'000'000));
    std::vector<float> last;
    for (int i = 1; i <= 2000; ++i) {  // 20 s, renewed every half second
        if (i % 50 == 0) {
            std::uint64_t d = s.deadline.load();
            s.deadline.compare_exchange_strong(d, clock.ns + 1'000'000'000);
        }
        last = cycle(0.0f);
        // The tone is sqrt(2) sin scaled by its level, so its RMS is the level itself.
        if (i == 1000) {
            EXPECT_NEAR(rms_db(last), -60 + 3 * 10.0, 1.0);
        }
    }
    EXPECT_NEAR(rms_db(last), -12, 0.3);  // held at -12 dB, not the -3 asked
    EXPECT_NEAR(s.frequency_now.load(), 1000, 1e-6);
}

// A tone steered to another frequency settles at the level a tone started there has:
// the guard's windows follow the new period without keeping anything of the old one.
// The tone plays at -60 dBFS, where every tone starts, so no rise is waited for; a
// sine's RMS is its level, which the guard holds a little under.
TEST_F(Signal, AToneSteeredToAnotherFrequencySettlesAtTheLevelATonePlayedThereHas) {
    // The RMS in dB of the last half second of a tone started at `from_hz`, steered to
    // `to_hz` after a second and held there for a second and a half.
    auto settled = [](double from_hz, double to_hz) {
        TestClock clock;
        stimulus::Stimulus t{kRate, stimulus::NanoClock{&TestClock::read, &clock}};
        std::vector<float> heard;
        auto run = [&](int buffers) {
            heard.clear();
            for (int i = 0; i < buffers; ++i) {
                std::vector<float> buffer(2 * kFrames, 0.0f);
                if (t.active() && t.feed(buffer.data(), nullptr, kFrames)) t.guard(buffer.data(), kFrames);
                clock.ns += 10'000'000;
                heard.insert(heard.end(), buffer.begin(), buffer.end());
            }
        };
        stimulus::Signal tone;
        tone.kind = stimulus::Kind::tone;
        tone.frequency_hz = from_hz;
        tone.level_db = -60;
        const auto generation = t.lease_tone(tone, 2'000'000'000);
        EXPECT_TRUE(generation);
        run(100);
        EXPECT_TRUE(t.renew_tone(generation.value_or(0), 2'000'000'000, -60, to_hz));
        run(150);
        return rms_db(std::vector<float>(heard.end() - 2 * 24000, heard.end()));
    };
    struct Glide {
        double from_hz, to_hz;
    };
    for (const Glide glide : {Glide{1000, 1500}, Glide{1500, 1000}, Glide{1000, 700}, Glide{200, 63}, Glide{63, 200},
                              Glide{1000, 4000}, Glide{4000, 1000}, Glide{3000, 20000}}) {
        const double played_there = settled(glide.to_hz, glide.to_hz);
        EXPECT_NEAR(played_there, -60, 0.4) << glide.to_hz << " Hz";
        EXPECT_NEAR(settled(glide.from_hz, glide.to_hz), played_there, 0.05) << glide.from_hz << " Hz to " << glide.to_hz << " Hz";
    }
}

// A tone at -60 dBFS, where every tone starts, in 512-frame buffers: from silence through
// its 10 ms rise to steady sound, no step between samples exceeds the sine's steepest
// (2 A sin(pi f/fs)) plus what the rise adds (A over its 480 frames).
TEST_F(Signal, AToneStartsWithoutAClick) {
    constexpr std::size_t kBuffer = 512;
    const double amplitude = std::numbers::sqrt2 * 0.001;
    const double allowed = 2 * amplitude * std::sin(std::numbers::pi * 1000 / kRate) + amplitude / 480;
    stimulus::Signal tone;
    tone.frequency_hz = 1000;
    tone.level_db = -60;
    std::vector<float> heard(2 * kBuffer, 0.0f);  // silence before
    for (int i = 0; i < 20; ++i) {
        if (i == 2) {
            ASSERT_TRUE(s.lease_tone(tone, 2'000'000'000));
        }
        std::vector<float> buffer(2 * kBuffer, 0.0f);
        if (s.active() && s.feed(buffer.data(), nullptr, kBuffer)) s.guard(buffer.data(), kBuffer);
        clock.ns += kBuffer * 1'000'000'000ull / 48000;
        heard.insert(heard.end(), buffer.begin(), buffer.end());
    }
    double largest = 0, loudest = 0, first_millisecond = 0;
    std::size_t onset = 0;
    for (std::size_t k = 2; k < heard.size(); k += 2) {
        largest = std::max(largest, std::fabs(double(heard[k]) - heard[k - 2]));
        loudest = std::max(loudest, std::fabs(double(heard[k])));
        if (onset == 0 && heard[k] != 0.0f) onset = k;
        if (onset != 0 && k < onset + 2 * 48) first_millisecond = std::max(first_millisecond, std::fabs(double(heard[k])));
    }
    EXPECT_LE(largest, allowed);
    EXPECT_LE(first_millisecond, 0.1 * amplitude);  // a tenth of the way up after 1 ms
    EXPECT_NEAR(loudest, amplitude, 0.05 * amplitude);  // it did sound, at its level
}

TEST_F(Signal, ALeaseThatRunsOutFadesSilencesTheProgramAndGivesItBackAfterAFreshChain) {
    const float program = 0.1f;
    s.lease(200'000'000, -20);
    const std::uint64_t deadline = s.deadline.load();
    bool faded = false;
    for (int i = 0; i < 30; ++i) {
        const std::uint64_t start = clock.ns;
        auto b = cycle(program);
        if (start < deadline && deadline <= start + 10'000'000) {
            // The last 10 ms before the deadline: the signal's share falls linearly.
            for (std::size_t f = 0; f < kFrames; ++f)
                EXPECT_LE(std::fabs(b[2 * f]), 0.5012f * static_cast<float>(deadline - start - f * 1e9 / kRate) / 1e7f + 1e-6f);
            faded = true;
        }
    }
    EXPECT_TRUE(faded);
    EXPECT_TRUE(s.wants_fresh.load());
    auto muted = cycle(program);
    for (float x : muted) EXPECT_EQ(x, 0.0f);  // no fresh chain yet: the program stays away
    s.fresh_arrived.store(true);
    s.wants_fresh.store(false);
    auto back = cycle(program);
    for (std::size_t f = 0; f < kFrames; ++f)
        ASSERT_NEAR(back[2 * f], program * (f + 1.0) / kFrames, 1e-6) << f;
    auto full = cycle(program);
    EXPECT_EQ(full[0], program);
    EXPECT_EQ(s.state(), stimulus::Stimulus::State::Idle);
}

TEST_F(Signal, LeasesRefuseWhatCannotPlayAndCapTheirLength) {
    stimulus::Signal bad;
    bad.kind = stimulus::Kind::tone;
    bad.frequency_hz = std::nan("");
    EXPECT_FALSE(s.lease_tone(bad, 1'000'000'000));
    bad.frequency_hz = 1000;
    bad.level_db = INFINITY;
    EXPECT_FALSE(s.lease_tone(bad, 1'000'000'000));
    stimulus::Signal one_sided;
    one_sided.side = stimulus::Side::first;
    s.channels.store(1);
    EXPECT_FALSE(s.lease_tone(one_sided, 1'000'000'000));
    s.channels.store(2);
    auto generation = s.lease_tone(one_sided, 10'000'000'000);
    ASSERT_TRUE(generation);
    EXPECT_EQ(s.deadline.load(), clock.ns + 2'000'000'000);  // cut to 2 s
    s.stop();
    EXPECT_EQ(s.deadline.load(), 0u);
    EXPECT_GT(s.generation.load(), *generation);
}

// An engine that never measures makes no noise; the first measurement lease, or
// capture start, makes the period its rate plays, byte for byte the one made on its
// own, and that is what sounds, from its first sample.
TEST_F(Signal, MeasurementNoiseIsMadeAtItsFirstLeaseAndIsTheNoiseAtEveryRate) {
    struct Case {
        double rate;
        bool capture;
    };
    for (const Case c : {Case{44100, false}, Case{48000, true}, Case{88200, false}, Case{96000, true},
                         Case{176400, false}, Case{192000, true}}) {
        stimulus::Stimulus fresh{c.rate, stimulus::NanoClock{&TestClock::read, &clock}};
        EXPECT_TRUE(fresh.measurement_noise().empty()) << c.rate << " Hz: made with the engine";
        if (c.capture) ASSERT_TRUE(fresh.capture_lease(clock.ns + 80'000'000, false, -20));
        else fresh.lease(1'000'000'000, -20);
        const std::vector<float> alone = eq::measurement_noise::one_period(c.rate);
        const auto played = fresh.measurement_noise();
        ASSERT_EQ(played.size(), alone.size()) << c.rate;
        EXPECT_EQ(std::memcmp(played.data(), alone.data(), alone.size() * sizeof(float)), 0) << c.rate << " Hz";
        EXPECT_EQ(played.data(), fresh.measurement_noise().data()) << "made once";
    }
    // What sounds is that period from its start: the first buffer starts the signal, the
    // second fades the period's first samples in; each sample of the third is the
    // period's next, times a gain rising 3 dB a second, in one buffer nearly constant.
    s.lease(1'000'000'000, -20);
    const auto period = s.measurement_noise();
    ASSERT_EQ(period.size(), eq::measurement_noise::period(kRate));
    cycle(0);
    cycle(0);
    const auto b = cycle(0);
    double low = INFINITY, high = 0;
    for (std::size_t f = 0; f < kFrames; ++f) {
        const double noise = period[kFrames + f];
        if (std::fabs(noise) < 0.05) continue;
        const double ratio = b[2 * f] / noise;
        low = std::min(low, ratio);
        high = std::max(high, ratio);
    }
    EXPECT_GT(low, 0);
    EXPECT_LT(high / low, 1.005) << "the third buffer plays the period's samples " << kFrames << " on";
}

// A capture renewal 47 ms after the one before (an 80 ms lease) is taken while the
// engine still plays the signal, or has yet to start it; each way it can be refused
// names its own rule, in words. A tone, sweep or noise another client leased at the
// same level in its place is that client's: neither a capture renewal nor a
// measurement's renewal extends it.
TEST_F(Signal, ACaptureRenewalIsRefusedOnlyForWhatEndedItAndSaysWhich) {
    using Rule = stimulus::Refusal::Rule;
    using stimulus::Kind;
    struct Case {
        const char* what;
        int cycles;          // 10 ms cycles the IO procedure runs after the start
        int silent_ms;       // then the clock moves on with no cycle
        bool renewing;       // renewed every 40 ms meanwhile
        bool late_cycle;     // then one 10 ms cycle
        bool chain_changed;  // and a chain handed over
        double level;
        bool taken;
        Rule rule;
        const char* words;
        std::optional<Kind> replaced_by = std::nullopt;  // leased at -20 dB after the cycles
        int replacement_cycles = 0;                      // cycles it runs before the renewal
    };
    const Case cases[] = {
        {"cycles on time", 4, 7, false, false, false, -20, true, {}, ""},
        {"no cycle yet", 0, 47, false, false, false, -20, true, {}, ""},
        {"a late cycle reaching past the deadline", 2, 55, false, true, false, -20, false, Rule::ended, "played past"},
        {"a late first cycle", 0, 75, false, true, false, -20, false, Rule::ended, "could not start"},
        {"a chain handed over", 2, 27, false, false, true, -20, false, Rule::ran_out, "already cleared"},
        {"another level", 4, 7, false, false, false, -30, false, Rule::other_level, "another level"},
        {"no cycle within the grace", 0, 520, true, false, false, -20, false, Rule::never_started, "grace of 500"},
        {"a tone sounding in its place", 2, 7, false, false, false, -20, false, Rule::other_kind, "a tone, sweep or noise", Kind::tone, 2},
        {"a sweep sounding in its place", 2, 7, false, false, false, -20, false, Rule::other_kind, "taken the measurement", Kind::sweep, 2},
        {"a noise sounding in its place", 2, 7, false, false, false, -20, false, Rule::other_kind, "taken the measurement", Kind::noise, 2},
        {"a tone yet to sound in its place", 0, 7, false, false, false, -20, false, Rule::other_kind, "taken the measurement", Kind::tone, 0},
    };
    const auto run = [&](stimulus::Stimulus& fresh) {
        std::vector<float> buffer(2 * kFrames, 0.0f);
        if (fresh.active() && fresh.feed(buffer.data(), nullptr, kFrames)) fresh.guard(buffer.data(), kFrames);
        clock.ns += 10'000'000;
    };
    for (const Case& c : cases) {
        stimulus::Stimulus fresh{kRate, stimulus::NanoClock{&TestClock::read, &clock}};
        ASSERT_TRUE(fresh.capture_lease(clock.ns + 80'000'000, false, -20)) << c.what;
        for (int i = 0; i < c.cycles; ++i) run(fresh);
        for (int left = c.silent_ms; left > 0; left -= 40) {
            clock.ns += static_cast<std::uint64_t>(std::min(left, 40)) * 1'000'000;
            if (c.renewing && left > 40) {
                ASSERT_TRUE(fresh.capture_lease(clock.ns + 80'000'000, true, -20)) << c.what;
            }
        }
        if (c.late_cycle) run(fresh);
        if (c.chain_changed) fresh.chain_changed();
        if (c.replaced_by) {
            ASSERT_TRUE(fresh.lease_tone({*c.replaced_by, 1000, -20}, 1'000'000'000)) << c.what;
            for (int i = 0; i < c.replacement_cycles; ++i) run(fresh);
            ASSERT_EQ(fresh.level_db.load(), c.level) << c.what;
        }
        const std::uint64_t deadline = fresh.deadline.load();
        stimulus::Refusal why;
        const bool taken = fresh.capture_lease(clock.ns + 80'000'000, true, c.level, &why);
        EXPECT_EQ(taken, c.taken) << c.what;
        if (taken) continue;
        EXPECT_EQ(why.rule, c.rule) << c.what;
        EXPECT_NE(stimulus::describe(why).find(c.words), std::string::npos) << c.what << ": " << stimulus::describe(why);
        if (!c.replaced_by) continue;
        EXPECT_FALSE(fresh.renew_lease(2'000'000'000, c.level)) << c.what << ": a measurement's renewal";
        EXPECT_EQ(fresh.deadline.load(), deadline) << c.what << ": the other client's deadline moved";
    }
}

// The renewals refused for what they asked or for what happened while they were taken,
// each with its own rule in words, and none of them moving the deadline: one asked
// badly; one whose lease the engine ends while it is taken (here by the clock's read,
// which comes after the lease is read); and renewals of a sweep whose hard end has
// passed while its deadline has not, as the IO procedure leaves the sweep's end for a
// moment (it pulls in the hard end first, then the deadline).
TEST_F(Signal, ARenewalAskedBadlyEndedMeanwhileOrPastItsHardEndIsRefusedAndMovesNothing) {
    using Rule = stimulus::Refusal::Rule;
    const auto started = [&](stimulus::Stimulus& fresh) {
        std::vector<float> buffer(2 * kFrames, 0.0f);
        for (int i = 0; i < 4; ++i) {
            if (fresh.active() && fresh.feed(buffer.data(), nullptr, kFrames)) fresh.guard(buffer.data(), kFrames);
            clock.ns += 10'000'000;
        }
        return fresh.started.load() == fresh.generation.load();
    };
    const auto refused = [](const char* what, Rule rule, const char* words, auto renew) {
        stimulus::Refusal why;
        EXPECT_FALSE(renew(why)) << what;
        EXPECT_EQ(why.rule, rule) << what;
        EXPECT_NE(stimulus::describe(why).find(words), std::string::npos) << what << ": " << stimulus::describe(why);
    };

    stimulus::Stimulus measuring{kRate, stimulus::NanoClock{&TestClock::read, &clock}};
    ASSERT_TRUE(measuring.capture_lease(clock.ns + 80'000'000, false, -20));
    ASSERT_TRUE(started(measuring));
    struct Asked {
        const char* what;
        std::int64_t ahead_ms;
        double level;
    };
    for (const Asked a : {Asked{"a deadline 81 ms ahead", 81, -20}, Asked{"a deadline now", 0, -20},
                          Asked{"a level not a number", 50, std::nan("")}}) {
        const std::uint64_t before = measuring.deadline.load();
        refused(a.what, Rule::asked_badly, "more than 80 ms ahead", [&](stimulus::Refusal& why) {
            return measuring.capture_lease(clock.ns + static_cast<std::uint64_t>(a.ahead_ms) * 1'000'000, true, a.level, &why);
        });
        EXPECT_EQ(measuring.deadline.load(), before) << a.what << ": the deadline moved";
    }
    ASSERT_TRUE(measuring.capture_lease(clock.ns + 80'000'000, true, -20)) << "the lease still runs";

    // The chain is handed over while the renewal is taken, after it read the lease.
    struct EndingClock {
        TestClock* clock;
        stimulus::Stimulus* ends = nullptr;
        static std::uint64_t read(const void* self) noexcept {
            auto* c = static_cast<EndingClock*>(const_cast<void*>(self));
            if (c->ends) std::exchange(c->ends, nullptr)->chain_changed();
            return c->clock->ns;
        }
    } ending{&clock};
    stimulus::Stimulus handed{kRate, stimulus::NanoClock{&EndingClock::read, &ending}};
    ASSERT_TRUE(handed.capture_lease(clock.ns + 80'000'000, false, -20));
    ASSERT_TRUE(started(handed));
    ending.ends = &handed;
    refused("a lease ended while renewed", Rule::lost, "while the renewal was being taken", [&](stimulus::Refusal& why) {
        return handed.capture_lease(clock.ns + 80'000'000, true, -20, &why);
    });
    EXPECT_EQ(handed.deadline.load(), 0u) << "the renewal revived the lease";

    stimulus::Stimulus sweeping{kRate, stimulus::NanoClock{&TestClock::read, &clock}};
    const auto generation = sweeping.lease_tone({stimulus::Kind::sweep, 1000, -12}, 1'000'000'000);
    ASSERT_TRUE(generation);
    ASSERT_TRUE(started(sweeping));
    ASSERT_TRUE(sweeping.renew_tone(*generation, 1'000'000'000, -12, 1000)) << "the sweep still runs";
    sweeping.hard_end.store(clock.ns - 5'000'000);
    ASSERT_GT(sweeping.deadline.load(), clock.ns);
    const std::uint64_t deadline = sweeping.deadline.load();
    refused("a capture renewal of a sweep past its hard end", Rule::other_kind, "taken the measurement noise's place",
            [&](stimulus::Refusal& why) { return sweeping.capture_lease(clock.ns + 60'000'000, true, -12, &why); });
    EXPECT_FALSE(sweeping.renew_tone(*generation, 1'000'000'000, -12, 1000)) << "a tone renewal past the hard end";
    EXPECT_FALSE(sweeping.renew_lease(1'000'000'000, -12)) << "a renewal past the hard end";
    EXPECT_EQ(sweeping.deadline.load(), deadline);
}

}  // namespace signal_test
}  // namespace
}  // namespace korvel::engine
