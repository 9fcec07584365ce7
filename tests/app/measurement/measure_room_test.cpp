// The Measure Room's session and model over a room measurement whose runs the test
// ends: the order of queued operations, stops before and during runs, the wind-down
// within a time limit, the model's pages, messages, checks and result curves.
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

#include "app/measurement/measure_room.h"
#include "app/measurement/measure_room_session.h"
#include "app/measurement/measurement_error.h"
#include "app/measurement/room_fit.h"
#include "app/runtime/virtual_executor.h"
#include "app/support/defaults.h"
#include "tests/app/measurement/scripted_room.h"

namespace korvel::app {
namespace {
namespace measure_room_test {

using namespace std::chrono_literals;
using testing::ScriptedRoom;
using Kind = MeasureRoomSession::Outcome::Kind;
using Screen = MeasureRoom::Screen;

// The uid shows up in the room's recorded calls ("measure speakers ...") and the name in the
// default preset name, so the expected strings below depend on both.
const OutputProfile kSpeakers{.uid = "speakers", .name = "Desk", .kind = OutputKind::speakers};

// Holds what a spawned task returned. The optional keeps "not finished yet" apart from "finished
// with an empty value", which matters for tasks whose result is a null exception_ptr.
template <class T>
struct Kept {
    std::optional<T> value;
};
// Writes through a reference once the task ends, so the Kept must outlive the spawned coroutine;
// tests declare it before they spawn and run the executor while it is still in scope.
template <class T>
Task<void> keep(Task<T> task, Kept<T>& into) {
    into.value.emplace(co_await std::move(task));
}
// Sets the flag only if the task returns normally; a task that throws leaves it false. The flag is
// held by reference, as in keep.
Task<void> keepVoid(Task<void> task, bool& done) {
    co_await std::move(task);
    done = true;
}

// The session is built from the room and the executor, so it is declared after both: members are
// built in this order and destroyed in reverse.
struct Session : ::testing::Test {
    VirtualExecutor main;
    ScriptedRoom room;
    MeasureRoomSession session{room, main};
    int firstRuns = 0;

    // Takes the session to a finished result. The first release ends the first run and the second
    // ends the verifying one, with the executor run between them so that the second run is under
    // way before it is released. A failed ASSERT here leaves only this helper, and the calling
    // test goes on.
    void toResult() {
        Kept<MeasureRoomSession::Outcome> outcome;
        spawn(main, keep(measure(), outcome));
        main.runUntilIdle();
        room.release();
        main.runUntilIdle();
        room.release();
        main.runUntilIdle();
        ASSERT_TRUE(outcome.value && outcome.value->kind == Kind::result);
    }
    // The tilt of 0 appears in the recorded call as 0.000000. The callback counts how often the
    // session reports its first run as done, which should be once per measurement that gets that
    // far.
    Task<MeasureRoomSession::Outcome> measure() {
        return session.measure("mic", kSpeakers, std::nullopt, 0, "1 Jan 2027", [this] { ++firstRuns; });
    }
};

TEST_F(Session, RunsOperationsInTheOrderAskedAndAUseWaitsForTheMeasurement) {
    Kept<MeasureRoomSession::Outcome> outcome;
    Kept<std::exception_ptr> used, saved;
    spawn(main, keep(measure(), outcome));
    // Use and save are asked for before any result exists, and the executor has not run yet, so
    // only the session's queue can put them after the measurement.
    spawn(main, keep(session.use(), used));
    spawn(main, keep(session.save(), saved));
    main.runUntilIdle();
    // One call alone has reached the room: the measurement holds the queue while its first run is
    // unfinished.
    EXPECT_EQ(room.calls, (std::vector<std::string>{"measure speakers 0.000000 1 Jan 2027"}));
    room.release();
    main.runUntilIdle();
    EXPECT_EQ(firstRuns, 1);
    EXPECT_FALSE(used.value) << "the use waits for the measurement";
    room.release();
    main.runUntilIdle();
    ASSERT_TRUE(outcome.value && used.value && saved.value);
    EXPECT_EQ(outcome.value->kind, Kind::result);
    EXPECT_EQ(outcome.value->result->id, "room-1");
    // The holder is filled with a null exception_ptr: the use finished, and without an error.
    EXPECT_EQ(*used.value, nullptr);
    EXPECT_EQ(*saved.value, nullptr);
    EXPECT_EQ(room.calls, (std::vector<std::string>{"measure speakers 0.000000 1 Jan 2027", "verify", "accept", "save"}));
}

TEST_F(Session, StopsBeforeTheTurnDuringEitherRunAndAfterBothRuns) {
    struct Case {
        const char* name;
        int releasesBeforeStop;  // -1: stop before the measurement's turn
        int firstRuns;
    };
    // The number of releases picks the moment of the stop: 0 leaves the first run in progress, and
    // 1 ends it so that the stop falls in the verifying run, after the first-run callback has
    // fired once. With -1 no release happens, since the loop below does not run.
    for (const Case& c : {Case{"before its turn", -1, 0}, Case{"first run", 0, 0}, Case{"second run", 1, 1}}) {
        SCOPED_TRACE(c.name);
        // Each case has its own room and session, so its recorded calls start empty and nothing
        // queued by an earlier case can take a turn.
        ScriptedRoom r;
        MeasureRoomSession s(r, main);
        int firsts = 0;
        Kept<MeasureRoomSession::Outcome> blocker, outcome;
        // This measurement takes the queue's turn first, so the one under test is still waiting
        // when the stop comes.
        if (c.releasesBeforeStop < 0) spawn(main, keep(s.measure("mic", kSpeakers, std::nullopt, 0, "d", [] {}), blocker));
        spawn(main, keep(s.measure("mic", kSpeakers, std::nullopt, 0, "d", [&] { ++firsts; }), outcome));
        main.runUntilIdle();
        for (int i = 0; i < c.releasesBeforeStop; ++i) {
            r.release();
            main.runUntilIdle();
        }
        // One stop covers the running operation and the waiting one: in the first case both the
        // blocker and the queued measurement end as stopped.
        s.stop();
        main.runUntilIdle();
        if (c.releasesBeforeStop < 0) {
            ASSERT_TRUE(blocker.value);
            EXPECT_EQ(blocker.value->kind, Kind::stopped);
            EXPECT_EQ(std::count(r.calls.begin(), r.calls.end(), "verify"), 0);
            // The single measure call is the blocker's own; a second would mean the queued
            // measurement had started despite the stop.
            EXPECT_EQ(std::count_if(r.calls.begin(), r.calls.end(), [](auto& x) { return x.starts_with("measure"); }), 1)
                << "the stopped second measurement never reached the room";
        }
        ASSERT_TRUE(outcome.value);
        EXPECT_EQ(outcome.value->kind, Kind::stopped);
        EXPECT_EQ(firsts, c.firstRuns);
        EXPECT_FALSE(r.result()) << "nothing of a stopped run remains";
    }
}

TEST_F(Session, AFailedRunPassesItsErrorAndLeavesNoHalfResult) {
    Kept<MeasureRoomSession::Outcome> outcome;
    spawn(main, keep(measure(), outcome));
    main.runUntilIdle();
    // Releasing with an exception ends the held first run with that error instead of a success.
    room.release(std::make_exception_ptr(MeasurementError(MeasurementError::Kind::unsafeInput)));
    main.runUntilIdle();
    ASSERT_TRUE(outcome.value);
    EXPECT_EQ(outcome.value->kind, Kind::failed);
    // The error travels inside the outcome and is not thrown out of the task; otherwise keep would
    // never have filled the holder.
    EXPECT_THROW(std::rethrow_exception(outcome.value->error), MeasurementError);
    EXPECT_EQ(room.calls.back(), "discard");
}

TEST_F(Session, FinishingReturnsOnceTheDiscardRanOrTheTimeIsUp) {
    bool done = false;
    spawn(main, keepVoid(session.finish(3s), done));
    main.runUntilIdle();
    EXPECT_TRUE(done) << "an idle queue discards at once";
    // The stop comes first, so that a run in progress would end and free the queue for the
    // discard.
    EXPECT_EQ(room.calls, (std::vector<std::string>{"stop", "discard"}));

    // A save the daemon is slow to answer holds the queue (a stop does not end it): the
    // time limit ends the wait, and the discard still runs after the save.
    toResult();
    // Set only after toResult, and the calls are cleared next, so the list checked below starts
    // with the held save.
    room.holdSave = true;
    room.calls.clear();
    Kept<std::exception_ptr> saved;
    spawn(main, keep(session.save(), saved));
    main.runUntilIdle();
    // The first half left the flag true; without this reset the check at 2.9 s would fail at once.
    done = false;
    spawn(main, keepVoid(session.finish(3s), done));
    main.advance(2900ms);
    EXPECT_FALSE(done);
    // 2900 + 200 = 3100 ms, just past the 3 s limit, so the wait ends although the save is still
    // held.
    main.advance(200ms);
    EXPECT_TRUE(done);
    // No discard yet: it is queued behind the save, and it runs once the release below lets the
    // save finish, though finish has long returned.
    EXPECT_EQ(room.calls, (std::vector<std::string>{"save", "stop"}));
    room.release();
    main.runUntilIdle();
    ASSERT_TRUE(saved.value);
    EXPECT_EQ(room.calls.back(), "discard");
}

// The model sits over a real session and a scripted room. It is declared last, so it is destroyed
// before the fields its collaborators refer to.
struct Model : ::testing::Test {
    VirtualExecutor main;
    ScriptedRoom room;
    std::shared_ptr<MeasureRoomSession> session = std::make_shared<MeasureRoomSession>(room, main);
    std::optional<OutputProfile> output = kSpeakers;
    std::vector<MeasurementInput> mics{{"usb-mic", "USB Mic", false}, {"umik", "Measurement Mic", false}};
    std::set<std::string> listed;
    std::shared_ptr<MemoryDefaults> defaults = std::make_shared<MemoryDefaults>();
    std::unique_ptr<MeasureRoom> model;

    void SetUp() override { model = make(); }
    // Builds a fresh model on the same session, room and defaults. The collaborators capture the
    // fixture and read its fields when called, so a test can change the output, the microphones or
    // the listed presets after the model exists.
    std::unique_ptr<MeasureRoom> make() {
        MeasureRoom::Collaborators c;
        c.session = session;
        c.output = [this] { return output; };
        c.inputs = [this] { return mics; };
        c.listed = [this](const std::string& id) { return listed.contains(id); };
        c.defaults = defaults;
        c.date = [] { return std::string("1 Jan 2027"); };
        return std::make_unique<MeasureRoom>(std::move(c), main);
    }
    // Needs a model on the set-up page, because next leads on from there only. The score and the
    // verified flag are set before the start, so that the verifying run finds them when it ends.
    void toResult(int score, bool verified = true) {
        room.verified.score = score;
        room.verified.verified = verified;
        model->next();
        model->start();
        main.runUntilIdle();
        room.release();
        main.runUntilIdle();
        room.release();
        main.runUntilIdle();
    }
    // Runs the task without advancing the clock, so it suits only operations that need no timer to
    // finish.
    void await(Task<void> task) {
        bool done = false;
        spawn(main, keepVoid(std::move(task), done));
        main.runUntilIdle();
        ASSERT_TRUE(done);
    }
};

TEST(MeasureRoomTable, EveryTransitionAndNoOther) {
    using E = MeasureRoom::Event;
    // Nine events, each with the pages it may leave and the page it leads to. Closed is missing
    // from every list of sources, so no event leads out of it, not even a second close.
    const std::vector<std::tuple<E, std::vector<Screen>, Screen>> table{
        {E::next, {Screen::setUp}, Screen::place},
        {E::start, {Screen::place}, Screen::firstRun},
        {E::firstRunDone, {Screen::firstRun}, Screen::secondRun},
        {E::reliable, {Screen::secondRun}, Screen::result},
        {E::unreliable, {Screen::secondRun}, Screen::unreliable},
        {E::stopped, {Screen::firstRun, Screen::secondRun}, Screen::place},
        {E::failed, {Screen::firstRun, Screen::secondRun}, Screen::failed},
        {E::again, {Screen::result, Screen::unreliable, Screen::failed}, Screen::setUp},
        {E::close,
         {Screen::setUp, Screen::place, Screen::firstRun, Screen::secondRun, Screen::result, Screen::unreliable, Screen::failed},
         Screen::closed}};
    const std::vector<Screen> all{Screen::setUp,  Screen::place,      Screen::firstRun, Screen::secondRun,
                                  Screen::result, Screen::unreliable, Screen::failed,   Screen::closed};
    // Tries all 9 x 8 = 72 pairs. The table lists 19 of them; the other 53 must give nullopt, so a
    // transition added to the model without a row here fails.
    for (const auto& [event, from, to] : table)
        for (Screen s : all) {
            const bool listed = std::find(from.begin(), from.end(), s) != from.end();
            EXPECT_EQ(MeasureRoom::after(s, event), listed ? std::optional(to) : std::nullopt)
                << int(event) << " from " << int(s);
        }
}

TEST(MeasureRoomTable, MessagesChecksAndAdvice) {
    using K = MeasurementError::Kind;
    // Three kinds share this sentence: invalidRun, trialLapsed and notConfirmed.
    const std::string finish = "The measurement couldn't finish. Check that this output is your speakers, then measure again.";
    for (auto [kind, starts] : std::vector<std::pair<K, std::string>>{{K::unavailable, "korvel couldn't use the microphone."},
                                                                     {K::unsafeInput, "The microphone stopped or heard too much"},
                                                                     {K::notHeard, "The microphone didn't hear the test signal."},
                                                                     {K::serverGone, "The audio server went away"},
                                                                     {K::microphoneGone, "The microphone went away"},
                                                                     {K::invalidRun, finish},
                                                                     {K::trialLapsed, finish},
                                                                     {K::notConfirmed, finish}})
        EXPECT_TRUE(MeasureRoom::messageFor(std::make_exception_ptr(MeasurementError(kind))).english.starts_with(starts));
    // Apps that played are named where the microphone heard more than the signal, and only there.
    const std::string played = "Player, Browser played during the measurement, so the microphone heard more than the test "
                               "signal and it stopped. Pause it, then measure again.";
    // The second argument names the apps that played. For the kinds marked false the message must
    // differ from the one naming them, even though the same apps are passed.
    for (auto [kind, named] : std::vector<std::pair<K, bool>>{
             {K::unsafeInput, true}, {K::notHeard, true}, {K::invalidRun, true}, {K::unavailable, false}, {K::notConfirmed, false},
             {K::serverGone, false}, {K::microphoneGone, false}}) {
        const AppMessage m = MeasureRoom::messageFor(std::make_exception_ptr(MeasurementError(kind)), {"Player", "Browser"});
        EXPECT_EQ(m.english == played, named) << m.english;
    }

    RoomConfidence clean;
    // With no reasons there are three passed checks. The one about deep dips has no passed form
    // and appears only when its reason is present.
    EXPECT_EQ(MeasureRoom::checks(clean), (std::vector<MeasureRoom::Check>{
                                              {true, "Both runs agree"}, {true, "Good microphone level"}, {true, "Calibrated microphone"}}));
    EXPECT_FALSE(MeasureRoom::advice(clean));
    RoomConfidence bad;
    bad.reasons = {"Microphone level is low", "Runs disagree", "No microphone calibration", "Deep nulls were left unboosted"};
    // The checks keep their own order whatever the order of the reasons: the level reason comes
    // first in the input, yet the disagreement is listed first.
    EXPECT_EQ(MeasureRoom::checks(bad),
              (std::vector<MeasureRoom::Check>{{false, "The two runs disagree"},
                                               {false, "The microphone level was low"},
                                               {false, "No calibration file, so treble is less certain"},
                                               {false, "Some deep dips were left as they are"}}));
    // One piece of advice is given even when several reasons hold; disagreeing runs win over a low
    // level, whose advice appears once it stands alone.
    EXPECT_EQ(MeasureRoom::advice(bad), "Close doors and windows, then measure again.");
    bad.reasons = {"Microphone level is low"};
    EXPECT_EQ(MeasureRoom::advice(bad), "Move the microphone closer to your speakers, then measure again.");
}

TEST(MeasureRoomTable, CurvesAreLevelledAtTheMidsAndTheCorrectionAddsItsResponse) {
    const auto& f = RoomRun::frequencies();
    std::vector<double> db(f.size());
    // A straight slope of 3 dB per octave around 70 dB: 67 at 500 Hz, 70 at 1 kHz, 73 at 2 kHz.
    // The 70 dB offset is what the levelling has to remove.
    for (std::size_t i = 0; i < f.size(); ++i) db[i] = 70 + 3 * std::log2(f[i] / 1000);
    const RoomRun run(db, 10, -30);
    const std::vector<Band> bands{Band{.type = 0, .frequency = 100, .gain = -6, .q = 1.0}};
    // The second argument is the correction already in place during the run, the third the new
    // one. When they are equal the difference is zero, so the corrected curve matches the measured
    // one exactly.
    const auto same = MeasureRoom::curvesOf(run, bands, bands);
    EXPECT_EQ(same.corrected, same.measured);
    double mean = 0;
    int n = 0;
    for (std::size_t i = 0; i < f.size(); ++i)
        if (f[i] >= 500 && f[i] <= 2000) mean += same.measured[i], ++n;
    // The mean over the grid points from 500 to 2000 Hz becomes 0, while the slope itself stays.
    EXPECT_NEAR(mean / n, 0, 1e-9);
    // A -6 dB bell at 100 Hz: the corrected curve is 6 dB lower at 100 Hz (nearest grid
    // point, 100.8 Hz) and all but unchanged two decades up.
    const auto cut = MeasureRoom::curvesOf(run, {}, bands);
    // Finds the first grid point at or above 100 Hz; the loop has no bound of its own and relies
    // on the grid reaching that far.
    std::size_t at100 = 0;
    while (f[at100] < 100) ++at100;
    EXPECT_NEAR(cut.corrected[at100] - cut.measured[at100], -6, 0.05);
    EXPECT_NEAR(cut.corrected.back() - cut.measured.back(), 0, 0.05);
}

TEST_F(Model, WalksTheRunsToTheResultAndUsesIt) {
    // With no choice made, the first microphone in the list is taken.
    EXPECT_EQ(model->inputUID.peek(), "usb-mic");
    EXPECT_EQ(model->access.peek(), MicAccess::allowed);
    model->next();
    EXPECT_EQ(model->screen.peek(), Screen::place);
    // The target reaches the room as a tilt: gentleTilt turns into the -0.500000 in the recorded
    // call, where the Session tests pass 0.
    model->target.set(MeasureRoom::Target::gentleTilt);
    model->start();
    EXPECT_EQ(model->screen.peek(), Screen::firstRun);
    main.runUntilIdle();
    EXPECT_EQ(room.calls.front(), "measure speakers -0.500000 1 Jan 2027");
    room.progress_.set(0.45);
    EXPECT_DOUBLE_EQ(model->progress(), 0.45);
    room.release();
    main.runUntilIdle();
    EXPECT_EQ(model->screen.peek(), Screen::secondRun);
    room.release();
    main.runUntilIdle();
    EXPECT_EQ(model->screen.peek(), Screen::result);
    EXPECT_DOUBLE_EQ(model->progress(), 0) << "no capture runs";
    EXPECT_EQ(model->savedName.peek(), "Room \u2013 Desk \u2013 1 Jan 2027");
    ASSERT_TRUE(model->curves.peek());
    EXPECT_EQ(model->curves.peek()->measured.size(), RoomRun::kPoints);
    EXPECT_FALSE(model->shown());

    await(model->use());
    // Stands in for the preset list catching up after the use; shown reports the choice only while
    // the preset it made is listed.
    listed.insert("room-1");
    EXPECT_EQ(model->shown(), MeasureRoom::Choice::used);
    await(model->saveOnly());
    EXPECT_EQ(std::count(room.calls.begin(), room.calls.end(), "save"), 0) << "nothing is saved after a use";
    listed.clear();  // the user deleted the preset
    EXPECT_FALSE(model->shown());
}

TEST_F(Model, ScoresDecideBetweenTheResultAndTheUnreliablePage) {
    // The limit is inclusive: 50 still reaches the result and 49 does not. An unverified run goes
    // to the unreliable page even with a score of 90.
    for (auto [score, verified, page] : std::vector<std::tuple<int, bool, Screen>>{
             {50, true, Screen::result}, {49, true, Screen::unreliable}, {90, false, Screen::unreliable}}) {
        model = make();
        toResult(score, verified);
        EXPECT_EQ(model->screen.peek(), page) << score << " " << verified;
        await(model->measureAgain());
        EXPECT_EQ(model->screen.peek(), Screen::setUp);
        EXPECT_FALSE(model->confidence.peek());
    }
    // The room refuses to use an unverified result: the message says so, nothing chosen.
    model = make();
    // Saving and using differ for an unverified result: the use fails and leaves no choice, while
    // the save below goes through and is recorded as the choice.
    toResult(90, false);
    await(model->use());
    EXPECT_FALSE(model->chosen.peek());
    ASSERT_TRUE(model->message.peek());
    EXPECT_TRUE(model->message.peek()->english.starts_with("korvel couldn't use the microphone."));
    await(model->saveOnly());
    EXPECT_EQ(model->chosen.peek(), MeasureRoom::Choice::saved);
}

TEST_F(Model, RefusesToGoOnWithoutSpeakersOrAListedMicrophone) {
    // An output of unknown kind is held back just like headphones; only one known to be speakers
    // may go on.
    for (auto kind : {std::optional(OutputKind::headphones), std::optional<OutputKind>()}) {
        output->kind = kind;
        model->next();
        EXPECT_EQ(model->screen.peek(), Screen::setUp);
    }
    output->kind = OutputKind::speakers;
    mics.clear();
    // The changed list takes effect on a refresh, which drops a chosen microphone that is gone
    // and, further down, picks the first one of the new list.
    model->refresh();
    EXPECT_FALSE(model->inputUID.peek());
    model->next();
    EXPECT_EQ(model->screen.peek(), Screen::setUp);
    EXPECT_FALSE(model->addCalibration("20 0\n20000 0\n"));
    mics = {{"umik", "Measurement Mic", false}};
    model->refresh();
    EXPECT_EQ(model->inputUID.peek(), "umik");
}

TEST_F(Model, KeepsCalibrationsPerMicrophoneAndAStoredOneThatNoLongerReadsFailsTheStart) {
    // addCalibration returns something only when the text is refused, so a true result here means
    // an error and the empty one below means success.
    ASSERT_TRUE(model->addCalibration("not a calibration"));
    EXPECT_EQ(model->calibrations.peek(), 0);
    EXPECT_FALSE(model->addCalibration("* a microphone\n20 -1.5\n1000 0\n20000 2\n"));
    EXPECT_EQ(model->calibrations.peek(), 1);
    EXPECT_FALSE(model->message.peek());
    // Stored under the chosen microphone's uid alone; the other listed microphone stays without a
    // calibration.
    EXPECT_TRUE(model->calibrationStore().get("usb-mic"));
    EXPECT_FALSE(model->calibrationStore().get("umik"));

    // Written straight into the defaults, past the parsing that addCalibration does, so the bad
    // text is first met when the run starts.
    defaults->set(MicCalibrations::key("usb-mic"), "garbled");
    model->next();
    model->start();
    // The failure shows before the executor has run: start reads the calibration itself and does
    // not reach the session.
    EXPECT_EQ(model->screen.peek(), Screen::failed);
    EXPECT_TRUE(model->message.peek()->english.starts_with("The measurement couldn't finish."));
    EXPECT_TRUE(room.calls.empty()) << "nothing was measured";
}

TEST_F(Model, AStopReturnsToPlacingAndAFailureShowsItsSentence) {
    model->next();
    model->start();
    main.runUntilIdle();
    model->stop();
    // The stop is only requested here. The flag stays set until the session's stopped outcome
    // arrives, which needs the executor to run.
    EXPECT_TRUE(model->stopping.peek());
    main.runUntilIdle();
    EXPECT_EQ(model->screen.peek(), Screen::place);
    EXPECT_FALSE(model->stopping.peek());
    EXPECT_FALSE(model->message.peek());

    // The stop led back to the placing page, from which start is allowed directly, with no next
    // before it.
    model->start();
    main.runUntilIdle();
    room.release(std::make_exception_ptr(MeasurementError(MeasurementError::Kind::unsafeInput)));
    main.runUntilIdle();
    EXPECT_EQ(model->screen.peek(), Screen::failed);
    EXPECT_TRUE(model->message.peek()->english.starts_with("The microphone stopped or heard too much"));
}

TEST_F(Model, ClosingDuringARunStopsItAndTheLateOutcomeChangesNoPage) {
    model->next();
    model->start();
    main.runUntilIdle();
    bool closed = false;
    spawn(main, keepVoid(model->close(), closed));
    main.runUntilIdle();
    EXPECT_TRUE(closed);
    // The stopped outcome of the run arrives as well, but closed is not among the pages that event
    // may leave, so the page does not go back to placing.
    EXPECT_EQ(model->screen.peek(), Screen::closed);
    EXPECT_EQ(room.calls.back(), "discard");
    EXPECT_FALSE(model->measuring());
}

}  // namespace measure_room_test
}  // namespace
}  // namespace korvel::app
