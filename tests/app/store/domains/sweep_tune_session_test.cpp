// The Sweep Tune session's request discipline and state, against a scripted daemon: the
// lane refuses a second user action and lets a stop overtake it, an unanswered request is
// taken back after its bound, documents of an older version or an older daemon run are
// dropped, and the tone, marks and saving send what the daemon expects.
#include <gtest/gtest.h>

#include "app/store/domains/sweep_tune_session.h"
#include "app/runtime/virtual_executor.h"
#include "tests/app/fake_transport.h"

using namespace korvel::app;
using namespace korvel::app::testing;
using namespace std::chrono_literals;

namespace {

// Plays the daemon with whole state documents: a test either hands one to the session with `adopt`
// or has the transport return it as a reply. Replies are queued before the request they answer; a
// request that finds none is parked until `answerParked` resolves it or virtual time passes its
// bound. Actions are coroutines run through `start`, whose result stays empty while the action
// waits. Versions matter throughout, since a document with a lower version than the one shown,
// within the same run, is dropped. Without a session number the document is idle and has no
// device, output or draft.
SweepTuneState document(std::int64_t version, std::optional<std::int64_t> session = 4) {
    SweepTuneState s;
    s.status = session ? SweepTuneState::Status::active : SweepTuneState::Status::idle;
    s.run = "r1";
    s.version = version;
    s.session = session;
    if (session) {
        s.device = "usb:1";
        s.outputName = "Desk";
        s.kind = OutputKind::speakers;
        s.draft = SweepTuneDraft{};
    }
    return s;
}

// The session is held by pointer so that a test can end it while the executor still has work
// queued. `main` and `fake` are declared first and so outlive it. `hooks` is kept as a member so
// that a test can add one hook and hand the set over again without losing `shown`.
struct Session : ::testing::Test {
    VirtualExecutor main;
    FakeTransport fake;
    std::unique_ptr<SweepTuneSession> session;
    std::vector<std::string> shown;
    SweepTuneView::Hooks hooks;

    Session() {
        ZovClient client;
        client.base = QUrl("http://127.0.0.1:7531");
        client.transport = fake.transport();
        session = std::make_unique<SweepTuneSession>(client, main);
        hooks.shown = [this](std::exception_ptr e) { shown.push_back(describeError(e)); };
        view().setHooks(hooks);
    }
    // The session as the window sees it.
    SweepTuneView& view() { return *session; }
    // Call this before the action it answers: `start` runs the executor until idle, so a reply
    // queued afterwards comes too late and the request is already parked.
    void answer(const SweepTuneState& s) { fake.shared->replies.push_back(FakeTransport::reply(200, json::encode(s))); }
    void answerParked(const SweepTuneState& s) {
        ASSERT_FALSE(fake.shared->parked.empty());
        fake.shared->parked.front().resolve(FakeTransport::reply(200, json::encode(s)));
        fake.shared->parked.pop_front();
        main.runUntilIdle();
    }
    std::vector<std::string> sent() const {
        std::vector<std::string> out;
        // The path is listed fully encoded, so the escapes in an output's id stay visible to the
        // checks.
        for (const auto& r : fake.shared->sent) out.push_back(r.method + " " + r.url.path(QUrl::FullyEncoded).toStdString());
        return out;
    }
    // The index counts every request sent, reads included, and the request must have a body. After
    // a GET, the first POST is at 1.
    json::Value body(std::size_t i) const { return korvel::json::parse(*fake.shared->sent.at(i).body); }
    // Runs an action as far as it can go and returns where its result will land. The pointer is
    // never null; the optional inside stays empty while the action waits. The task and the pointer
    // are passed to the lambda as parameters, not captured, because the coroutine's frame keeps
    // its parameters while captures would die with the temporary lambda. The shared pointer lets
    // the coroutine finish even if the test has dropped its copy.
    template <class T>
    std::shared_ptr<std::optional<T>> start(Task<T> task) {
        auto out = std::make_shared<std::optional<T>>();
        spawn(main, [](Task<T> t, std::shared_ptr<std::optional<T>> o) -> Task<void> { o->emplace(co_await std::move(t)); }(
                        std::move(task), out));
        main.runUntilIdle();
        return out;
    }
    // An active session of this computer with an approved level, on screen.
    void approved(double db = -20) {
        SweepTuneState s = document(1);
        s.approvedDb = db;
        session->adopt(s);
        view().setEligible(true);
    }
};

}  // namespace

TEST_F(Session, StartSendsNothingWithoutARead_AndANonceOf32HexDigits) {
    auto early = start(view().start(SweepTuneBaseline::flat));
    // A discarded action still completes, so the result is present at once; an empty one would
    // mean that it is waiting.
    ASSERT_TRUE(*early);
    EXPECT_TRUE((*early)->isDiscarded());
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(view().counters().nonce.size(), 32u);
    EXPECT_EQ(view().counters().nonce.find_first_not_of("0123456789abcdef"), std::string::npos);

    // An idle document answers the read. The start's reply then needs a version above 1 to move
    // the state on.
    answer(document(1, std::nullopt));
    start(view().open(OutputProfile{.uid = "usb:1", .name = "Desk", .kind = OutputKind::speakers}, 12));
    answer(document(2));
    auto started = start(view().start(SweepTuneBaseline::flat));
    ASSERT_TRUE(*started && (*started)->isApplied());
    EXPECT_EQ(sent(), (std::vector<std::string>{"GET /sweep-tune", "POST /sweep-tune/session"}));
    // The whole text is compared, so an extra field would fail the test. The revision 12 is the
    // one given to `open`, and the nonce is the one the session already held before the read.
    EXPECT_EQ(korvel::json::write(body(1)),
              R"({"baseline":"flat","device":"usb:1","expected_revision":12,"nonce":")" + view().counters().nonce + R"("})");
    EXPECT_TRUE(view().active());
    auto again = start(view().start(SweepTuneBaseline::flat));  // already active
    EXPECT_TRUE((*again)->isDiscarded());
    EXPECT_EQ(sent().size(), 2u);
}

TEST_F(Session, AReadAnswered404AsksForAnUpdate) {
    fake.shared->replies.push_back(FakeTransport::reply(404, R"({"error":"not found"})"));
    start(view().open(std::nullopt, std::nullopt));
    EXPECT_TRUE(view().needsUpdate());
    EXPECT_EQ(view().note(), "Update korvel to use Sweep Tune.");
    EXPECT_EQ(view().screen(), SweepTuneView::Screen::updatePage);
}

TEST_F(Session, AUserActionMeetingAnotherIsRefusedAndAStopOvertakesIt) {
    approved(-20);
    auto approving = start(view().confirm(-20, std::nullopt));  // parked: holds the lane
    EXPECT_EQ(view().working(), SweepTuneView::Control::approve);
    auto playing = start(view().play(SweepTuneToneMode::manual));
    // The play is refused at once while the approval is still waiting, so its result is here
    // before the approval's.
    ASSERT_TRUE(*playing);
    EXPECT_TRUE((*playing)->isDiscarded()) << "refused, not queued";
    EXPECT_EQ(sent(), (std::vector<std::string>{"POST /sweep-tune/approve"}));

    EXPECT_TRUE(view().key(SweepTuneView::Key::space));  // the stop goes out beside it
    // The key only hands the stop on; the request goes out when the executor runs.
    main.runUntilIdle();
    EXPECT_EQ(sent(), (std::vector<std::string>{"POST /sweep-tune/approve", "POST /sweep-tune/stop"}));
    EXPECT_TRUE(view().takenBack());
    // The approval is the older of the two parked requests, so `answerParked` resolves it and not
    // the stop. Version 2 is above the adopted 1, so the document is taken in although the action
    // itself ends discarded.
    SweepTuneState late = document(2);
    late.approvedDb = -20;
    answerParked(late);  // the approval's answer after the stop: taken in, not applied
    ASSERT_TRUE(*approving);
    EXPECT_TRUE((*approving)->isDiscarded());
    EXPECT_EQ(view().state()->version, 2);
    EXPECT_FALSE(view().working());
}

TEST_F(Session, ARequestUnansweredForItsBoundIsTakenBackAndTheToneStopped) {
    approved(-20);
    auto playing = start(view().play(SweepTuneToneMode::sweep));
    EXPECT_EQ(sent().size(), 1u);
    // The two steps bracket the bound: no result at 3.9 s, a failure by 4.1 s. Time is virtual, so
    // the test does not wait.
    main.advance(3900ms);
    EXPECT_FALSE(*playing);
    main.advance(200ms);
    ASSERT_TRUE(*playing);
    ASSERT_TRUE((*playing)->isFailed());
    EXPECT_EQ((*playing)->errorText(), "korvel's sound engine didn't answer in time, so the tone stopped. Try again.");
    // Comparing the whole list also shows that the failure is reported exactly once.
    EXPECT_EQ(shown, std::vector<std::string>{(*playing)->errorText()});
    EXPECT_EQ(sent().back(), "POST /sweep-tune/stop");
}

TEST_F(Session, OlderVersionsAndDocumentsOfAReplacedDaemonAreDropped) {
    SweepTuneState first = document(5);
    first.sequence = 30;
    session->adopt(first);
    session->adopt(document(4));
    EXPECT_EQ(view().state()->version, 5) << "an older version";
    // This document has the same version but a sequence of 0, which tells it from the first. The
    // state takes the 0 while the session's own counter stays at 30.
    session->adopt(document(5));
    EXPECT_EQ(view().state()->sequence, 0) << "the same version is taken";
    EXPECT_EQ(view().counters().sequence, 30);

    // Version 1 is below the 5 shown, but versions are compared only within one run, and the new
    // run name marks a restart.
    SweepTuneState restarted = document(1, 1);
    restarted.run = "r2";
    session->adopt(restarted);
    EXPECT_EQ(view().restarts(), 1);
    EXPECT_EQ(view().state()->run, "r2");
    EXPECT_EQ(view().counters().sequence, 30) << "never goes down";
    // Version 9 would win on number alone; it is dropped because its run "r1" has already been
    // replaced.
    session->adopt(document(9));  // a late one of the old run
    EXPECT_EQ(view().state()->run, "r2");
    EXPECT_EQ(view().restarts(), 1);
}

TEST_F(Session, TheChosenLevelFollowsTheApprovalDownAndARaiseWaitsForConfirmation) {
    approved(-25);
    EXPECT_EQ(view().selected(), -25) << "held to the approved level";
    SweepTuneState playing = document(2);
    playing.approvedDb = -25;
    playing.stopEpoch = 1;
    // A running tone of this session makes it hold the tone, which the next check needs before a
    // level can be changed by renewal.
    playing.tone = SweepTuneTone{.generation = 3, .mode = SweepTuneToneMode::manual, .frequencyHz = 1000, .levelDb = -25};
    session->adopt(playing);
    ASSERT_TRUE(view().counters().holding);

    answer(playing);
    // -30 is below the approved -25, so it goes out at once as a renewal of tone 3 and carries no
    // confirmation.
    auto lower = start(view().setLevel(-30));
    ASSERT_TRUE(*lower && (*lower)->isApplied());
    EXPECT_EQ((*lower)->value, SweepTuneView::LevelChange::sent);
    EXPECT_EQ(body(0)["action"], "renew");
    EXPECT_EQ(body(0)["level_db"], -30.0);
    EXPECT_EQ(body(0)["tone"], 3);
    EXPECT_FALSE(body(0).contains("confirmed"));

    // This answers the stop that the raise sends first: a higher version, no tone and the next
    // stop epoch.
    SweepTuneState stopped = playing;
    stopped.version = 3;
    stopped.tone.reset();
    stopped.stopEpoch = 2;
    answer(stopped);
    // -10 is above the approved -25. The tone is stopped, -10 waits as the pending level, and the
    // selected level stays at the -30 chosen before.
    auto raise = start(view().setLevel(-10));
    ASSERT_TRUE(*raise && (*raise)->isApplied());
    EXPECT_EQ((*raise)->value, SweepTuneView::LevelChange::needsStopAndConfirmation);
    EXPECT_EQ(sent().back(), "POST /sweep-tune/stop");
    EXPECT_EQ(view().pendingLevel(), -10);
    EXPECT_EQ(view().selected(), -30);
    auto refused = start(view().play(SweepTuneToneMode::manual));
    EXPECT_TRUE((*refused)->isDiscarded()) << "no tone while a level waits";
}

TEST_F(Session, PlaysCarryRisingSequencesAndTheStopEpoch) {
    approved(-20);
    // It has the same version as the document `approved` adopted, so it is taken and sets the
    // sequence to 10.
    SweepTuneState s = document(1);
    s.approvedDb = -20;
    s.stopEpoch = 6;
    s.sequence = 10;
    session->adopt(s);
    answer(s);
    answer(s);
    start(view().play(SweepTuneToneMode::manual));
    // Both replies still state sequence 10, yet this play sends 12: the session counts on from its
    // own last number, 11, and not from the reply.
    start(view().play(SweepTuneToneMode::sweep));
    ASSERT_EQ(sent().size(), 2u);
    EXPECT_EQ(body(0)["sequence"], 11);
    EXPECT_EQ(body(1)["sequence"], 12);
    EXPECT_EQ(body(0)["confirmed"], true);
    EXPECT_FALSE(body(0).contains("tone"));
    EXPECT_EQ(body(0)["stop_epoch"], 6);
    EXPECT_EQ(body(1)["mode"], "sweep");
}

TEST_F(Session, TheMarkButtonNamesThePointThatComesNext) {
    // The lambda below reads the current version, so a state must be there first. It then adds one
    // each time, or its document could be dropped as old.
    session->adopt(document(1));
    auto label = [&](SweepTuneKind kind, std::optional<SweepTunePending> pending) {
        SweepTuneState s = document(view().state()->version + 1);
        s.draft->pending = pending;
        session->adopt(s);
        view().marker().setMarkKind(kind);
        return view().marker().markLabel();
    };
    // The pending values after the kind are where it starts, its strongest point and where it
    // ends. The label names the first one lacking: with 180 and 300 but no strongest point it
    // still asks for that, and with all three it begins again.
    const auto peak = SweepTuneKind::peak, dip = SweepTuneKind::dip;
    EXPECT_EQ(label(peak, std::nullopt), "Mark where it starts");
    EXPECT_EQ(label(peak, SweepTunePending{peak, 180, std::nullopt, std::nullopt}), "Mark where it's loudest");
    EXPECT_EQ(label(dip, SweepTunePending{dip, 180, std::nullopt, std::nullopt}), "Mark where it's quietest");
    EXPECT_EQ(label(dip, SweepTunePending{peak, 180, std::nullopt, std::nullopt}), "Mark where it starts")
        << "a fix of the other kind does not advance";
    EXPECT_EQ(label(peak, SweepTunePending{peak, 180, 250, std::nullopt}), "Mark where it ends");
    EXPECT_EQ(label(peak, SweepTunePending{peak, 180, std::nullopt, 300}), "Mark where it's loudest");
    EXPECT_EQ(label(peak, SweepTunePending{peak, 180, 250, 300}), "Mark where it starts");
}

TEST_F(Session, OverlappingFixesOfOneKindAndSideMayMerge) {
    // The first fix spans 100 to 200 with a gain of -3. A second from 150 with -1 overlaps it on
    // the same side. A gain of 0 is on neither side, and a start at 200 only touches the end, so
    // those two give no pair.
    struct Case {
        double gainB, startB, endB;
        bool pair;
    } cases[] = {{-1, 150, 300, true}, {0, 150, 300, false}, {-1, 200, 300, false}};
    for (const Case& c : cases) {
        SweepTuneState s = document(view().state() ? view().state()->version + 1 : 1);
        // The third fix has the same kind and a negative gain but no marks, so it has no span to
        // overlap and adds no pair in any case.
        s.draft->bells = {SweepTuneBell{1, SweepTuneKind::peak, SweepTuneMarks{100, std::nullopt, 200}, 150, -3, 1},
                          SweepTuneBell{2, SweepTuneKind::peak, SweepTuneMarks{c.startB, std::nullopt, c.endB}, 220, c.gainB, 1},
                          SweepTuneBell{3, SweepTuneKind::peak, std::nullopt, 160, -2, 1}};
        session->adopt(s);
        EXPECT_EQ(view().marker().mergeCandidates().size(), c.pair ? 1u : 0u) << c.gainB << " " << c.startB;
    }
}

TEST_F(Session, ASaveIsKeptAndUsedOnItsOutputWhoseIdIsEscaped) {
    SweepTuneState s = document(1);
    s.device = "usb:1 x";
    session->adopt(s);
    // The discarded mark sends nothing, which is why the save's body is found at index 0 below.
    auto missing = start(view().marker().setMark(42, SweepTunePoint::start));
    EXPECT_TRUE((*missing)->isDiscarded());
    fake.shared->replies.push_back(FakeTransport::reply(
        200, R"({"preset":"st-1","name":"Sweep Tune - Desk","revision":41,"device":"usb:1 x"})"));
    auto saved = start(view().result().save());
    ASSERT_TRUE(*saved && (*saved)->isApplied());
    EXPECT_EQ(view().note(), SweepTuneResult::savedNote());
    EXPECT_EQ(body(0)["draft_revision"], 0);
    fake.shared->replies.push_back(FakeTransport::reply(200, json::encode(OutputProfile{.uid = "usb:1 x"})));
    auto used = start(view().result().useForOutput());
    ASSERT_TRUE(*used && (*used)->isApplied());
    EXPECT_EQ(sent().back(), "POST /outputs/usb%3A1%20x");
    // The preset and the revision 41 both come from the save's reply, not from the session's
    // document.
    EXPECT_EQ(korvel::json::write(body(1)), R"({"correction":"st-1","expected_revision":41,"require_current":true})");
    // Using the save clears it, so the second use has nothing to send and the count stays at two.
    EXPECT_FALSE(view().saved());
    auto nothing = start(view().result().useForOutput());
    EXPECT_TRUE((*nothing)->isDiscarded());
    EXPECT_EQ(sent().size(), 2u);
}

TEST_F(Session, TheSafetyQuestionNamesOutputKindAndTopLevel) {
    const std::string plain = view().confirmation(-20);
    EXPECT_EQ(plain.rfind("Play a test tone on “this output” (output kind not set) rising to -40.0 dBFS RMS at most, its peaks 3 dB higher? Set your", 0), 0u)
        << plain;
    SweepTuneState s = document(1);
    s.owner = SweepTuneOwner{"p1", "Pixel", true};
    session->adopt(s);
    const std::string phone = view().confirmation(-10);
    EXPECT_NE(phone.find("“Desk” (speakers) rising to -22.0 dBFS RMS at most, its peaks 3 dB higher? “Pixel” controls it from the phone"),
              std::string::npos)
        << phone;
}

TEST_F(Session, SpaceAndEscapeWithNothingToStop) {
    // Escape counts as handled even with nothing playing, while Space is passed back; neither
    // sends a request.
    EXPECT_TRUE(view().key(SweepTuneView::Key::escape));
    EXPECT_FALSE(view().key(SweepTuneView::Key::space));
    main.runUntilIdle();
    EXPECT_TRUE(sent().empty());
}

// The store ends with the session's work still queued. A stop that Space handed on is
// dropped unstarted, and a request admitted into its lane just before the end is never
// sent: both would read the session they belong to after it went.
TEST_F(Session, ASessionThatEndsWithAStopStillQueuedSendsNothingMore) {
    approved(-20);
    SweepTuneState playing = document(2);
    playing.approvedDb = -20;
    // Without a running tone Space would return false, as in the test before, and no stop would be
    // queued.
    playing.tone = SweepTuneTone{.generation = 1, .mode = SweepTuneToneMode::manual, .frequencyHz = 1000, .levelDb = -20};
    session->adopt(playing);
    ASSERT_TRUE(view().key(SweepTuneView::Key::space)) << "a tone to stop";
    // The reset must come before the executor runs, since the stop is still queued at this point.
    // `view` dereferences the session, so it must not be called after this.
    session.reset();
    main.runUntilIdle();
    EXPECT_TRUE(sent().empty());
}

TEST_F(Session, ASessionThatEndsAsARequestIsAdmittedSendsNothing) {
    approved(-20);
    // The end comes between the lane's admission and the exchange's first step.
    hooks.began = [this] { main.post([this] { session.reset(); }); };
    // The hook posts the reset instead of doing it directly, so the session is not destroyed
    // inside its own call. The post runs when `start` drains the executor.
    view().setHooks(hooks);
    start(view().confirm(-20, std::nullopt));
    // Shows that the hook did run; without this check, an approval refused early would also leave
    // the list of requests empty.
    EXPECT_FALSE(session);
    EXPECT_TRUE(sent().empty());
}
