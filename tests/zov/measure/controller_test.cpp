// The phone measurement controller on its mailbox, at instants the test chooses: a
// scripted phone and application take turns through the steps the routes run.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "base/json.h"
#include "zov/http/reply_slots.h"
#include "zov/measure/controller.h"

namespace zov::phone_measure {
namespace {
namespace controller_test {

namespace json = korvel::json;
using namespace std::chrono_literals;

// Thirty-two lower-case hex digits, the form command() takes: the same length with capitals, or
// one digit fewer, is refused below.
const std::string kToken = "0123456789abcdef0123456789abcdef";

// An answer that is no refusal becomes 200 with an empty text, so a command that wrongly succeeds
// fails the comparison with both values shown instead of throwing.
StatusText refusal_of(const Answer& answer) {
    const auto* refusal = std::get_if<StatusText>(&answer);
    return refusal ? *refusal : StatusText{200, ""};
}

// Time stands still in these tests except through pass(), so every limit can be met to the
// millisecond. The helpers play the two sides: poll() and offer_microphone() the application,
// ask() the phone.
class Controller : public ::testing::Test {
protected:
    Controller() : box(Mailbox::make(std::chrono::system_clock::time_point(std::chrono::milliseconds(1'700'000'000'123)))) {}

    // Both clocks move by the same elapsed time, but the stimulus clock starts at one second:
    // after pass(2500ms) it reads 3'500'000'000 ns.
    Clocks at() const { return Clocks{start + elapsed, 1'000'000'000 + static_cast<std::uint64_t>(elapsed.count())}; }
    void pass(std::chrono::nanoseconds d) { elapsed += d; }
    json::Value poll() { return next(box, at().now); }
    // Looking is not free of effects: a look that finds the application come or gone raises the
    // revision, so a request built before it may be out of date.
    json::Value state() { return box.state(at().now); }

    // The application offers one microphone.
    void offer_microphone() {
        // The poll makes the application count as present; without it commands get 503. The report
        // starts as a copy of the box's own to carry the current generation, since one of an older
        // generation is dropped.
        poll();
        Report report = box.report;
        report.sequence = 1;
        report.inputs = {Input{"mic-1", "Microphone", true}};
        take_report(box, report, at().now);
    }
    // A request that passes the checks for a start once the microphone is offered; tests spoil one
    // field at a time. It holds the revision of the moment it is built, so one kept across a
    // change needs a new revision.
    Request ask(const std::string& action) {
        Request r;
        r.action = action;
        r.confirmed = true;
        r.revision = box.revision;
        r.input_uid = "mic-1";
        r.authorization = kToken;
        return r;
    }

    const Instant start{};
    std::chrono::nanoseconds elapsed{0};
    Mailbox box;
};

TEST_F(Controller, AFreshMailboxAnswersIdleAndCountsRevisionsFromTheWallClock) {
    // Empties what earlier calls may have left, so the revision taken below can only come from
    // this test's state().
    clear_reply_slots();
    EXPECT_EQ(json::write(state()),
              R"({"available":false,"error":null,"generation":0,"inputs":[],"level_db":-120.0,"phase":"idle",)"
              R"("progress":0.0,"restoration_needed":false,"result":null,"revision":1700000000123,"stop_failed":false})");
    // The reply's header carries the same revision.
    EXPECT_EQ(take_reply_revision(), 1700000000123u);
    // A wall clock before 1970 gives zero; the unsigned revision would otherwise wrap to a huge
    // number.
    EXPECT_EQ(Mailbox::make(std::chrono::system_clock::time_point(-1s)).revision, 0u);
}

TEST_F(Controller, AvailabilityFollowsTheApplicationsPollsAndRaisesTheRevisionOnlyWhenItFlips) {
    const std::uint64_t first = box.revision;
    poll();
    EXPECT_EQ(state()["available"], true);
    EXPECT_EQ(box.revision, first + 1);
    // At 1.9 s the application still counts as present, and an unchanged look leaves the revision
    // alone.
    pass(1900ms);
    EXPECT_EQ(state()["available"], true);
    EXPECT_EQ(box.revision, first + 1);
    pass(100ms);  // two whole seconds since the poll
    EXPECT_EQ(state()["available"], false);
    EXPECT_EQ(box.revision, first + 2);
    state();
    EXPECT_EQ(box.revision, first + 2);
}

TEST_F(Controller, EachCommandIsFetchedOnceAndALaterOneReplacesAnUnfetchedOne) {
    const std::uint64_t generation = box.generation;
    box.issue("verify", std::nullopt, true, false, 5);
    // The deadline is two seconds after the instant given: 5 + 2'000'000'000 ns, written as text
    // and not as a number.
    EXPECT_EQ(json::write(box.pending->to_json()),
              R"({"generation":1,"action":"verify","input_uid":null,"confirmed":true,"one_click":false,"deadline_ns":"2000000005"})");
    // Replaces the verify nobody fetched. Its generation is used up all the same, so the accept is
    // number 2 and number 1 never reaches the application.
    box.issue("accept", std::nullopt, true, true, 5);
    json::Value fetched = poll();
    EXPECT_EQ(fetched["command"]["action"], "accept");
    EXPECT_EQ(fetched["command"]["generation"], generation + 2);
    EXPECT_EQ(fetched["generation"], generation + 2);
    EXPECT_TRUE(poll()["command"].is_null());
    // The report moved to the new generation; its phase waits for the caller.
    EXPECT_EQ(state()["generation"], generation + 2);
    EXPECT_EQ(state()["phase"], "idle");
}

TEST_F(Controller, APhoneOwnedRunStartsReportsAndEndsItsAuthorisation) {
    offer_microphone();
    ASSERT_EQ(box.report.inputs.size(), 1u);
    const Answer started = command(box, ask("start"), at());
    ASSERT_TRUE(std::holds_alternative<json::Value>(started)) << refusal_of(started).text;
    EXPECT_EQ(std::get<json::Value>(started)["phase"], "starting");
    ASSERT_TRUE(box.authorization);
    // The stimulus clock reads 1'000'000'000 ns here, so the authorisation expires at
    // 4'000'000'000 and is to be confirmed by 3'000'000'000.
    EXPECT_EQ(box.authorization->expires_ns, at().stimulus_ns + 3'000'000'000);
    EXPECT_EQ(box.authorization->confirm_by_ns, at().stimulus_ns + 2'000'000'000);
    EXPECT_TRUE(serves_stimulus(box, box.generation, at().now));

    json::Value fetched = poll();
    EXPECT_EQ(fetched["command"]["action"], "start");
    EXPECT_EQ(fetched["command"]["input_uid"], "mic-1");

    // Heartbeats keep the run; reports of the run advance it.
    pass(2500ms);
    Heartbeat beat{box.generation, kToken};
    EXPECT_FALSE(std::holds_alternative<StatusText>(heartbeat(box, beat, at())));
    pass(2500ms);
    // Five seconds in, the clock reads 6'000'000'000 ns, past the first expiry of 4'000'000'000:
    // only the heartbeat at 2.5 s keeps the run.
    EXPECT_FALSE(expire(box, at().stimulus_ns));

    Report measuring = box.report;
    // Sequences count within a generation: the microphone's report used 1 before the start, and 1
    // is new again under the start's generation.
    measuring.sequence = 1;
    measuring.phase = "measuring";
    measuring.progress = 0.5;
    const std::uint64_t revision = box.revision;
    take_report(box, measuring, at().now);
    EXPECT_EQ(box.revision, revision + 1);
    // The same report with only a higher sequence is taken without a new revision.
    measuring.sequence = 2;
    take_report(box, measuring, at().now);
    EXPECT_EQ(box.report.sequence, 2u);
    EXPECT_EQ(box.revision, revision + 1);
    // Stale reports change nothing.
    Report stale = measuring;
    // This one repeats sequence 2 and is dropped for that. The next has a higher sequence, 9, but
    // the generation before, which no sequence makes up for.
    stale.phase = "error";
    take_report(box, stale, at().now);
    stale.generation -= 1;
    stale.sequence = 9;
    take_report(box, stale, at().now);
    EXPECT_EQ(box.report.phase, "measuring");
    EXPECT_TRUE(box.authorization);

    // A result is at rest: the authorisation ends and the phone's heartbeat is refused.
    Report done = measuring;
    done.sequence = 3;
    done.phase = "result";
    done.result = ResultInfo{"Room", 70, {}, false, false};
    take_report(box, done, at().now);
    EXPECT_FALSE(box.authorization);
    EXPECT_EQ(refusal_of(heartbeat(box, beat, at())),
              (StatusText{409, "This phone no longer owns an active measurement."}));
}

TEST_F(Controller, AMissedHeartbeatStopsTheRunThreeSecondsOn) {
    offer_microphone();
    ASSERT_FALSE(std::holds_alternative<StatusText>(command(box, ask("start"), at())));
    poll();
    // The authorisation lasts until 4'000'000'000 ns on the stimulus clock: 2999 ms leaves it one
    // millisecond, and the next one reaches it. An instant equal to the expiry counts as expired.
    pass(2999ms);
    EXPECT_FALSE(expire(box, at().stimulus_ns));
    pass(1ms);
    // Read before expire(), which issues the stop and so moves the generation on by one.
    const std::uint64_t generation = box.generation;
    EXPECT_TRUE(expire(box, at().stimulus_ns));
    EXPECT_EQ(box.report.phase, "stopping");
    EXPECT_EQ(box.report.error, "Phone authorisation expired after three seconds without a heartbeat.");
    EXPECT_FALSE(box.authorization);
    json::Value fetched = poll();
    EXPECT_EQ(fetched["command"]["action"], "stop");
    EXPECT_EQ(fetched["command"]["generation"], generation + 1);
    EXPECT_EQ(fetched["command"]["confirmed"], false);
    EXPECT_EQ(fetched["command"]["one_click"], true);
    // The authorisation is gone, so a second look finds nothing to expire and issues no second
    // stop.
    EXPECT_FALSE(expire(box, at().stimulus_ns));
}

TEST_F(Controller, CommandsAreCheckedInOrder) {
    Request start = ask("start");
    EXPECT_EQ(refusal_of(command(box, start, at())), (StatusText{503, "Open korvel on the computer to measure."}));
    offer_microphone();
    // More than two seconds without a poll, so the application counts as gone although its
    // microphone is still listed. The poll below brings it back.
    pass(2500ms);
    EXPECT_EQ(refusal_of(command(box, ask("start"), at())).status, 503);
    poll();

    start = ask("start");
    start.confirmed = false;
    EXPECT_EQ(refusal_of(command(box, start, at())), (StatusText{409, "Confirm this action explicitly before continuing."}));
    start = ask("start");
    // One behind is enough: the revision must match exactly.
    start.revision -= 1;
    EXPECT_EQ(refusal_of(command(box, start, at())).text, "Measurement changed. Check the latest result before confirming.");
    for (const char* token : {"0123456789ABCDEF0123456789abcdef", "0123456789abcdef0123456789abcde"}) {
        start = ask("start");
        start.authorization = token;
        EXPECT_EQ(refusal_of(command(box, start, at())).text, "A phone-owned run authorisation is required.") << token;
    }
    start = ask("start");
    start.input_uid = "mic-2";
    EXPECT_EQ(refusal_of(command(box, start, at())).text, "This action needs a valid input or the required confirmed runs.");
    // Nothing needs restoring here, so a restore is refused in the same words as an action that
    // does not exist.
    EXPECT_EQ(refusal_of(command(box, ask("restore"), at())).text,
              "This action needs a valid input or the required confirmed runs.");
    EXPECT_EQ(refusal_of(command(box, ask("dance"), at())).text,
              "This action needs a valid input or the required confirmed runs.");

    // Same instant as the refusals above: a refused command does not start the two seconds' wait.
    ASSERT_FALSE(std::holds_alternative<StatusText>(command(box, ask("start"), at())));
    // Still the same instant, yet the answer is about the running measurement and not the wait, so
    // that check comes first.
    EXPECT_EQ(refusal_of(command(box, ask("start"), at())).text, "Stop or finish the current measurement first.");
}

TEST_F(Controller, CommandsComeAtMostOnceInTwoWholeSeconds) {
    offer_microphone();
    Report rest = box.report;
    // The microphone's report was sequence 1 of this generation, so this one must be higher to be
    // taken.
    rest.sequence = 2;
    rest.result = ResultInfo{"Room", 50, {}, true, true};
    take_report(box, rest, at().now);
    Request accept = ask("accept");
    accept.one_click = true;
    ASSERT_FALSE(std::holds_alternative<StatusText>(command(box, accept, at())));
    EXPECT_EQ(box.report.phase, "accepting");
    EXPECT_FALSE(box.authorization);  // accepting needs none

    // The application finished; the phone tries again 1.9 s after its command.
    poll();
    // Copied anew because the accept moved the generation; a report built on the old copy would be
    // dropped as stale.
    rest = box.report;
    rest.sequence = 1;
    rest.phase = "accepted";
    take_report(box, rest, at().now);
    pass(1900ms);
    // Keeps the application present: its last poll was at 0 s, so without this one the try at 2.0
    // s would get 503.
    poll();
    // The reports since raised the revision; with the old one the refusal would be about a changed
    // measurement and not the wait.
    accept.revision = box.revision;
    EXPECT_EQ(refusal_of(command(box, accept, at())), (StatusText{429, "Wait two seconds before another measurement action."}));
    pass(100ms);
    accept.revision = box.revision;
    // Two seconds after the accepted command and 0.1 s after the refused one: the wait counts from
    // the former.
    EXPECT_FALSE(std::holds_alternative<StatusText>(command(box, accept, at())));
}

TEST_F(Controller, OneClickAcceptNeedsAVerifiedScoreOfFifty) {
    offer_microphone();
    Report rest = box.report;
    rest.sequence = 2;
    // One point short of what a one-click accept needs; the test before passes with 50.
    rest.result = ResultInfo{"Room", 49, {}, true, false};
    take_report(box, rest, at().now);
    Request accept = ask("accept");
    accept.one_click = true;
    EXPECT_EQ(refusal_of(command(box, accept, at())).text, "This action needs a valid input or the required confirmed runs.");
    // Verifying needs an unverified result.
    EXPECT_EQ(refusal_of(command(box, ask("verify"), at())).text,
              "This action needs a valid input or the required confirmed runs.");
    // The same request without one click is taken at 49, so the limit binds one-click accepts
    // only. Its revision still matches, as the refusals raised none.
    accept.one_click = false;
    EXPECT_FALSE(std::holds_alternative<StatusText>(command(box, accept, at())));
}

TEST_F(Controller, ARestorationComesFirst) {
    offer_microphone();
    Report rest = box.report;
    rest.sequence = 2;
    rest.restoration_needed = true;
    take_report(box, rest, at().now);
    EXPECT_EQ(refusal_of(command(box, ask("start"), at())).text, "Restore the previous correction on the computer first.");
    // The restore is what the refusal asks for, and it runs without an authorisation even though
    // the request carries a token.
    ASSERT_FALSE(std::holds_alternative<StatusText>(command(box, ask("restore"), at())));
    EXPECT_EQ(box.report.phase, "stopping");
    EXPECT_FALSE(box.authorization);
}

TEST_F(Controller, AStopIssuesAnUnconfirmedOneClickStop) {
    offer_microphone();
    ASSERT_FALSE(std::holds_alternative<StatusText>(command(box, ask("start"), at())));
    // Takes no request, so no revision or confirmation is checked, and it works at the very
    // instant of the start, without the two seconds' wait.
    const json::Value state = stop(box, at());
    EXPECT_EQ(state["phase"], "stopping");
    EXPECT_FALSE(box.authorization);
    // Asked with the current generation, so the stimulus is refused because the run ended and not
    // because the number is old.
    EXPECT_FALSE(serves_stimulus(box, box.generation, at().now));
    // The start was never fetched; the stop took its place, so the application sees only the stop.
    const json::Value fetched = poll();
    EXPECT_EQ(fetched["command"]["action"], "stop");
    EXPECT_EQ(fetched["command"]["confirmed"], false);
    EXPECT_EQ(fetched["command"]["one_click"], true);
}

}  // namespace controller_test
}  // namespace
}  // namespace zov::phone_measure
