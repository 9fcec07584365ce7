// The rate asks, the hush ahead of a track and the player paused for a switch, on a
// manual clock.

#include <chrono>
#include <optional>
#include <string>
#include <variant>

#include <gtest/gtest.h>

#include "zov/playback/hush.h"
#include "zov/playback/paused.h"
#include "zov/rates/rates.h"

namespace zov {
namespace {
namespace rates_test {

using namespace std::chrono_literals;
using Instant = std::chrono::steady_clock::time_point;
const Instant t0{std::chrono::hours(1)};

TEST(RateAsks, ANewerAskReplacesTheOldAndARepeatedIdleReturnKeepsItsDueTime) {
    rates::Rates record;
    record.ask(rates::RateAsk{"dac", std::nullopt, std::nullopt, 44100.0}, t0);
    record.ask(rates::RateAsk{"dac", std::nullopt, std::nullopt, 96000.0}, t0 + 10ms);
    ASSERT_TRUE(record.pending);
    EXPECT_EQ(record.pending->rate, 96000.0);
    EXPECT_EQ(record.due, t0 + 10ms);

    const rates::RateAsk idle{"dac", 5s, std::nullopt, 48000.0};
    record.ask(idle, t0);
    record.ask(idle, t0 + 1s);
    record.ask(idle, t0 + 2s);
    EXPECT_EQ(record.due, t0 + 5s) << "repeating an idle return does not postpone it";
    rates::RateAsk other = idle;
    other.pause = 1s;
    record.ask(other, t0 + 3s);
    EXPECT_EQ(record.due, t0 + 8s) << "an ask that differs replaces it";

    // Two switches are at least 3 s apart.
    record.last_switch = t0 + 6s;
    EXPECT_EQ(record.effective_due(), t0 + 9s);
    record.last_switch = t0;
    EXPECT_EQ(record.effective_due(), t0 + 8s);
    EXPECT_EQ(rates::rate_text(96000.0), "96000");
    EXPECT_EQ(rates::rate_text(44100.5), "44100.5");
}

now_playing::State playing(std::optional<std::string> title, bool plays = true, std::optional<double> elapsed = {}) {
    now_playing::State state;
    state.available = true;
    state.playing = plays;
    state.app = "com.example.player";
    state.title = std::move(title);
    state.elapsed = elapsed;
    return state;
}

TEST(HushAhead, TheNextTrackDecidesWhetherTheHushStaysIsTakenOverOrLifts) {
    using Kind = HushOutcome::Kind;
    struct Case {
        const char* name;
        hush::For why;
        now_playing::State next;
        std::optional<double> asked;
        std::optional<double> current;
        std::chrono::milliseconds after;
        Kind kind;
        std::string reason;
    };
    now_playing::State other_app = playing("B");
    other_app.app = "com.example.other";
    const Case cases[] = {
        {"a new track asks another rate", hush::For::Switch, playing("B"), 96000.0, 44100.0, 1s, Kind::SwitchTakesOver, ""},
        {"the output is at that rate already", hush::For::Switch, playing("B"), 96000.0, 96000.5, 1s, Kind::FadeIn,
         "the track shows, RER Odud asks no other rate"},
        {"the same for a stop hush", hush::For::Stop, playing("B"), 96000.0, 96000.5, 1s, Kind::Keep, ""},
        {"no track within 4 s", hush::For::Switch, playing("B"), 96000.0, 44100.0, 4s, Kind::FadeIn, "no track within 4 s"},
        {"another app shows", hush::For::Stop, other_app, std::nullopt, std::nullopt, 1s, Kind::FadeIn, "another app shows"},
        {"the same title still shows", hush::For::Switch, playing("A"), 96000.0, 44100.0, 1s, Kind::Keep, ""},
        {"no title", hush::For::Switch, playing(std::nullopt), 96000.0, 44100.0, 1s, Kind::Keep, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const hush::Hushed hushed{playing("A"), c.why, t0};
        const HushOutcome outcome = hushed.then(c.next, c.asked, c.current, t0 + c.after);
        EXPECT_EQ(outcome.kind, c.kind);
        EXPECT_EQ(std::string(outcome.reason), c.reason);
    }
}

pause::Paused paused_at(double position, std::chrono::nanoseconds play_after = 500ms) {
    return *pause::Paused::make(playing("A", true, position), std::optional<std::string>("dac"), play_after, t0, position);
}

TEST(PausedForASwitch, PlayIsPressedOnceTheSwitchIsOverWithASeekNearTheStart) {
    // Paused 2.5 s in: seen paused, the engine steady at 1 s, play 500 ms later with a seek.
    pause::Paused record = paused_at(2.5);
    EXPECT_FALSE(record.observe(playing("A", false)));
    EXPECT_EQ(record.next(t0 + 1s, true, "dac").kind, pause::Resume::Kind::Wait);
    EXPECT_EQ(record.next(t0 + 1400ms, true, "dac").kind, pause::Resume::Kind::Wait);
    pause::Resume resume = record.next(t0 + 1500ms, true, "dac");
    EXPECT_EQ(resume.debug(), "Play { seek: true }");
    EXPECT_EQ(record.describe(t0 + 2s), "paused 2000 ms ago at 2.50 s in, taken: true, over 1000 ms ago, pressed "
                                        "Some((500, 1)), zov's: true");
    // The player plays at 0.1 s: the seek took, and the record is no longer the daemon's.
    auto seek = record.observe(playing("A", true, 0.1));
    ASSERT_TRUE(seek);
    ASSERT_TRUE(std::holds_alternative<SeekResult::Took>(seek->told));
    EXPECT_EQ(std::get<SeekResult::Took>(seek->told).position, 0.1);
    EXPECT_EQ(record.next(t0 + 2s, true, "dac").kind, pause::Resume::Kind::Drop);

    pause::Paused late = paused_at(2.5);
    late.observe(playing("A", false));
    late.next(t0 + 1s, true, "dac");
    late.next(t0 + 1500ms, true, "dac");
    seek = late.observe(playing("A", true, 3.0));
    ASSERT_TRUE(seek);
    ASSERT_TRUE(std::holds_alternative<SeekResult::Ignored>(seek->told)) << "3.0 s in: ignored";
    EXPECT_EQ(std::get<SeekResult::Ignored>(seek->told).position, 3.0);

    pause::Paused four = paused_at(4.0);
    four.observe(playing("A", false));
    EXPECT_EQ(four.next(t0 + 10s, false, "dac").debug(), "Play { seek: false }")
        << "never steady: pressed 10 s after the pause, and 4.0 s in is no seek";
}

TEST(PausedForASwitch, DropsGivesUpOrPressesAgainAsThePlayerBehaves) {
    // The user plays again before the switch is over.
    pause::Paused record = paused_at(1.0);
    record.observe(playing("A", false));
    record.observe(playing("A", true));
    EXPECT_EQ(record.next(t0 + 100ms, false, "dac").kind, pause::Resume::Kind::Drop);

    // The player never showed paused: dropped at the first ready moment once it had a
    // second to show it.
    pause::Paused never = paused_at(1.0, 0ms);
    EXPECT_EQ(never.next(t0 + 1s, true, "dac").kind, pause::Resume::Kind::Drop);

    // A switch over at once (the graph's rate): the pause the player shows a moment
    // later is waited for, and the player is played again.
    pause::Paused quick = paused_at(9.0, 0ms);
    EXPECT_EQ(quick.next(t0 + 50ms, true, "dac").kind, pause::Resume::Kind::Wait);
    quick.observe(playing("A", true));
    EXPECT_EQ(quick.next(t0 + 200ms, true, "dac").kind, pause::Resume::Kind::Wait);
    quick.observe(playing("A", false));
    EXPECT_EQ(quick.next(t0 + 300ms, true, "dac").debug(), "Play { seek: false }");

    // The volume device changed.
    pause::Paused moved = paused_at(1.0);
    moved.observe(playing("A", false));
    EXPECT_EQ(moved.next(t0 + 100ms, true, "speakers").kind, pause::Resume::Kind::Drop);

    // Paused before the engine knew its output: the output known since is no change.
    pause::Paused early = *pause::Paused::make(playing("A", true, 9.0), std::nullopt, 0ms, t0, 9.0);
    early.observe(playing("A", false));
    EXPECT_EQ(early.next(t0 + 100ms, true, "dac").debug(), "Play { seek: false }");

    // The player stays paused: a second press 1 s later, then given up 1 s after that.
    pause::Paused stuck = paused_at(9.0, 0ms);
    stuck.observe(playing("A", false));
    EXPECT_EQ(stuck.next(t0 + 1s, true, "dac").debug(), "Play { seek: false }");
    stuck.observe(playing("A", false));
    EXPECT_EQ(stuck.next(t0 + 1900ms, true, "dac").kind, pause::Resume::Kind::Wait);
    EXPECT_EQ(stuck.next(t0 + 2s, true, "dac").debug(), "Play { seek: false }");
    EXPECT_EQ(stuck.next(t0 + 2900ms, true, "dac").kind, pause::Resume::Kind::Wait);
    EXPECT_EQ(stuck.next(t0 + 3s, true, "dac").kind, pause::Resume::Kind::GiveUp);
}

}  // namespace rates_test
}  // namespace
}  // namespace zov
