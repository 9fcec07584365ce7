// The store's account hooks, sign-in request, auto-presets note and assignments, and the
// measurement models it builds on first use.
#include <gtest/gtest.h>

#include "app/measurement/measure_room_session.h"
#include "tests/app/daemon_says.h"
#include "tests/app/measurement/scripted_room.h"
#include "tests/app/read_engine_gain.h"
#include "tests/app/scripted_store.h"
#include "app/store/domains/account_domain.h"
#include "app/store/domains/context_domain.h"
#include "app/store/domains/measurements_domain.h"
#include "app/store/domains/messages_domain.h"
#include "app/store/domains/plugins_domain.h"
#include "app/store/domains/quit_domain.h"
#include "app/store/domains/remote_domain.h"
#include "app/store/domains/sound_domain.h"
#include "app/store/domains/sync_domain.h"
#include "app/store/domains/volume_domain.h"
#include "app/store/domains/windows_domain.h"
#include "app/store/state_merge.h"

using namespace korvel::app;
using korvel::app::testing::FakeTransport;
using korvel::app::testing::ScriptedStore;

namespace {

// Drives a whole store over a scripted transport and checks paths that cross its domains: an
// account's endings and confirmations reaching messages, analytics and sync, assignments waiting
// until they can be sent, and measurement models made on demand by replaceable makers. The tests
// swap the store's hooks for counters and recorders, queue work on `main`, and run it until idle
// before looking at the outcome. The fake account answers with whatever token and count were last
// written to it, so a sign-in can be imitated by setting two fields. Several tests end by
// resetting the store and then using what outlived it, because account hooks and sources may still
// be called after the store is gone.
struct FakeAccount : Account {
    std::optional<std::string> token;
    std::int64_t count = 0;
    std::optional<std::string> session() const override { return token; }
    std::int64_t signIns() const override { return count; }
};

using StoreAccount = ScriptedStore;
using korvel::app::testing::daemonReads;

}  // namespace

TEST_F(StoreAccount, AReplacedAccountReportsToTheStoreAndAGoneStoreHearsNothing) {
    auto first = std::make_shared<FakeAccount>();
    store->accounts.install(first);
    auto second = std::make_shared<FakeAccount>();
    store->accounts.install(second);
    int fromEmail = 0;
    std::vector<User> completed;
    store->accounts.confirmedFromEmail = [&] { ++fromEmail; };
    // The recorder stands in for the store's own sign-in steps and finishes at once. A coroutine
    // lambda reads its captures through the closure, so the hook has to stay installed until the
    // spawned task has run; the user is a by-value parameter and lives in the task's own frame.
    store->accounts.signedIn = [&](User u) -> Task<void> {
        completed.push_back(u);
        co_return;
    };
    // A deletion names the account by its session's token; one without a token, a
    // refusal or a sign-out never says the account is gone.
    const std::pair<Account::Ending, std::optional<std::string>> notDeleted[] = {
        {Account::Ending::deleted, std::nullopt}, {Account::Ending::refused, "s0"}, {Account::Ending::signedOut, "s0"}};
    // These endings run while the flag is still unset, so a false reading after each shows that
    // this ending left it alone. Placed after the real deletion below, the check could not tell
    // them apart.
    for (const auto& [why, token] : notDeleted) {
        second->ended(why, token);
        EXPECT_FALSE(store->accounts.accountDeleted().peek());
    }
    second->ended(Account::Ending::deleted, "s0");
    EXPECT_TRUE(store->accounts.accountDeleted().peek());
    // The confirmation is a task, so its effects are looked for after `main` has run it. One
    // confirmation must reach both hooks: the user goes to `signedIn` and the email count goes
    // from 0 to 1.
    spawn(main, second->confirmed(User{"u1", "a@example.org"}));
    main.runUntilIdle();
    EXPECT_EQ(completed, (std::vector<User>{{"u1", "a@example.org"}}));
    EXPECT_EQ(fromEmail, 1);

    // The judge follows the account's session and sign-in count.
    second->token = "s1";
    second->count = 2;
    // The account's fields were changed without telling the store, so the gate has to ask the
    // installed account at the time of the question. With token "s1" and count 2, a reply meant
    // for no session or for sign-in 1 is out of date.
    EXPECT_TRUE(store->replyGate().current(ReplyGate::Target::account(std::string("s1"))));
    EXPECT_FALSE(store->replyGate().current(ReplyGate::Target::account(std::nullopt)));
    EXPECT_TRUE(store->replyGate().current(ReplyGate::Target::signIn(2)));
    EXPECT_FALSE(store->replyGate().current(ReplyGate::Target::signIn(1)));

    // The test still holds the second account, so its hooks outlive the store they report to. Both
    // are called again, and the totals must stay at the 1 reached before the reset; a confirmation
    // that got through would add "u2".
    store.reset();
    main.runUntilIdle();
    spawn(main, second->confirmed(User{"u2", ""}));
    second->ended(Account::Ending::deleted, std::nullopt);
    main.runUntilIdle();
    EXPECT_EQ(completed.size(), 1u);
    EXPECT_EQ(fromEmail, 1);
}

TEST_F(StoreAccount, ASignOutIsRecordedAfterTheIdentityIsReset) {
    store->accounts.install(std::make_shared<FakeAccount>());
    std::vector<std::string> happened;
    store->outside.analytics->capture = [&](const AnalyticsEvent& e) { happened.push_back(e.name); };
    store->outside.analytics->reset = [&] { happened.push_back("reset"); };
    // The order of the two recorded names is the point: an event captured before the reset would
    // still be tied to the user who is leaving.
    store->accounts.accountEnded(Account::Ending::signedOut, "s1");
    store->accounts.signOut();
    main.runUntilIdle();
    EXPECT_EQ(happened, (std::vector<std::string>{"reset", "signed_out"}));
}

TEST_F(StoreAccount, ASignInRequestOpensTheAccountTabAndItsOriginIsTakenOnce) {
    int opened = 0;
    store->windows.openSettings = [&] { ++opened; };
    // Two requests are made with no take between them. The later origin replaces the earlier, so
    // the first take gives `menu`; taking it puts the origin back to `settings`, which the second
    // take returns. Settings are opened for both requests, though the first had already chosen the
    // account tab.
    store->accounts.askForSignIn(SignInFrom::onboarding);
    store->accounts.askForSignIn(SignInFrom::menu);
    EXPECT_TRUE(store->accounts.askingForSignIn().peek());
    EXPECT_EQ(store->windows.settingsTab().peek(), SettingsTab::account);
    EXPECT_EQ(opened, 2);
    EXPECT_EQ(store->accounts.takeSignInFrom(), SignInFrom::menu);
    EXPECT_EQ(store->accounts.takeSignInFrom(), SignInFrom::settings);
}

TEST_F(StoreAccount, TheAutoPresetsNoteShowsSavingBeforeADroppedChoice) {
    EXPECT_FALSE(store->context.contextAssignmentNote());
    // A choice whose preset is gone by the time the send loop runs is dropped, unsent.
    Plugins p;
    // Without context EQ settings the choice below would be refused and nothing would be pending.
    p.contextEQ = ContextEQSettings{};
    store->plugins.showSettings(p);
    // The preset is listed while the choice is made, so the choice is accepted, and it is taken
    // off the list before the send loop starts. The send hook is emptied in between to keep the
    // choice waiting until `startContextSend` is called by hand.
    daemonReads(*store, {Preset{.id = "gone"}});
    store->context.sendContextAssignments = [] {};
    store->context.assignContext(ContextScope::track, "t", std::string("gone"));
    // Waiting to go out: saving.
    EXPECT_EQ(store->context.contextAssignmentNote()->english, "Saving auto presets\u2026");
    daemonReads(*store, {});
    store->context.startContextSend();
    main.runUntilIdle();
    EXPECT_FALSE(store->context.contextAssignments().peek().hasPending());
    // No request went out and nothing is pending, so the choice was dropped by the loop itself and
    // not refused by the daemon.
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(store->context.contextAssignmentNote()->english,
              "The preset you chose no longer exists, so that auto preset wasn't saved.");
    // Writes held for a full read are saving too, before the dropped choice.
    store->context.suspendAssignments();
    EXPECT_EQ(store->context.contextAssignmentNote()->english, "Saving auto presets\u2026");
    // The message about the dropped choice returns once the hold ends, so the hold covers it
    // without clearing it.
    store->context.resumeAfterRead();
    main.runUntilIdle();
    EXPECT_EQ(store->context.contextAssignmentNote()->english,
              "The preset you chose no longer exists, so that auto preset wasn't saved.");
}

// The note says the auto presets are saving while the attached key sync has an assignment
// still to upload; a setting's or the graph colours' upload, a pending write not to upload
// or an uploaded one is no auto preset saving, and without a key sync nothing is.
TEST_F(StoreAccount, TheAutoPresetsNoteShowsSavingWhileTheKeySyncHasAnAssignmentToUpload) {
    struct Case {
        const char* what;
        SyncTarget target;
        bool pending;
        bool upload;
        bool saving;
    };
    const SyncTarget album = SyncTarget::assignment(ContextScope::album, "a1");
    // The first two rows meet every condition; the others each break one. The album with a pending
    // write but `upload` false is not saving, nor is the same album with `upload` true and no
    // pending write.
    const std::vector<Case> cases = {
        {"an assignment to upload", album, true, true, true},
        {"an artist's removal to upload", SyncTarget::assignment(ContextScope::artist, "r1"), true, true, true},
        {"an assignment pending, not to upload", album, true, false, false},
        {"an assignment uploaded", album, false, true, false},
        {"a setting to upload", SyncTarget::setting(SyncField::matched), true, true, false},
        {"the graph colours to upload", SyncTarget{SyncTarget::Kind::graphColours}, true, true, false},
    };
    for (const Case& c : cases) {
        auto sync = std::make_shared<SyncCoordinator>();
        sync->keys = std::make_shared<SyncKeyApplier>();
        SyncKeyLedger::Key key;
        // The write is of the assign kind for settings and graph colours too, so those rows differ
        // from the first in their target and in the scope and key taken from it.
        if (c.pending) key.pending = SyncWrite{SyncWrite::Kind::assign, c.target.scope, c.target.key, "p1"};
        key.upload = c.upload;
        sync->keys->ledger.keys[c.target] = key;
        // The ledger is filled before attaching, so the first check covers what the store learns
        // from the attachment alone, before any call to `changed`.
        store->attach(sync);
        // The note is read afresh at each call, and having no note at all counts as not saving.
        const auto saving = [&] {
            const auto note = store->context.contextAssignmentNote();
            return note && note->english == "Saving auto presets\u2026";
        };
        EXPECT_EQ(saving(), c.saving) << c.what << ", as attached";
        // The key sync empties its ledger and tells the store, then fills it again.
        sync->keys->ledger.keys.clear();
        // Told after the edit, so whatever the store reads in answer is already the emptied
        // ledger.
        sync->changed();
        EXPECT_FALSE(saving()) << c.what << ", with an empty ledger";
        sync->keys->ledger.keys[c.target] = key;
        sync->changed();
        EXPECT_EQ(saving(), c.saving) << c.what << ", told of the ledger";
        // One store serves the whole table, so detaching also keeps this row's key sync out of the
        // next.
        store->attach(nullptr);
        EXPECT_FALSE(saving()) << c.what << ", with no key sync";
    }
}

TEST_F(StoreAccount, AssignmentsNeedContextEqAndAListedPreset) {
    int sends = 0;
    store->context.sendContextAssignments = [&] { ++sends; };
    daemonReads(*store, {Preset{.id = "p1"}});
    // "p1" is listed already, so the missing settings are the one thing that can refuse this
    // choice.
    store->context.assignContext(ContextScope::album, "k", std::string("p1"));
    EXPECT_FALSE(store->context.contextAssignments().peek().hasPending());  // no context EQ settings
    Plugins p;
    p.contextEQ = ContextEQSettings{};
    store->plugins.showSettings(p);
    // The settings are there now, so this refusal comes from the unlisted id. A refused choice
    // must not start a send either, hence the count of 0 below.
    store->context.assignContext(ContextScope::album, "k", std::string("missing"));
    EXPECT_FALSE(store->context.contextAssignments().peek().hasPending());
    EXPECT_EQ(sends, 0);
    store->context.assignContext(ContextScope::album, "k", std::string("p1"));
    // An empty preset asks for the key's removal and needs no listed preset.
    store->context.assignContext(ContextScope::track, "t", std::nullopt);
    EXPECT_EQ(sends, 2);
    const auto& pending = store->context.contextAssignments().peek().pending;
    // Edits are numbered across scopes in the order they are accepted: the album's is 1 and the
    // track's is 2. The two refused choices before them used up no number.
    EXPECT_EQ(pending.at(ContextScope::album).at("k"), (ContextEQAssignments::Edit{"p1", 1}));
    EXPECT_EQ(pending.at(ContextScope::track).at("t"), (ContextEQAssignments::Edit{std::nullopt, 2}));
    // Laid over the daemon's assignments, the removal takes the key away.
    EXPECT_EQ(store->context.adopt(ContextEQSettings{{{"t", "p0"}}, {}, {}}, std::nullopt),
              (ContextEQSettings{{}, {{"k", "p1"}}, {}}));
    // The merged result is kept as the view as well as returned: "t" with "p0" is gone and "k"
    // with "p1" has been added.
    EXPECT_EQ(store->context.contextView(), (ContextEQSettings{{}, {{"k", "p1"}}, {}}));
}

TEST_F(StoreAccount, MeasurementModelsAreBuiltOnceAndShareOneRoomAndOneRun) {
    RoomMeasurement* phoneRoom = nullptr;
    int rooms = 0;
    // Makers are replaced before the first use, since a model already built is kept and a later
    // maker would not be asked.
    store->measurements.makers.room = [&](const ZovClient&, Executor::Duration renewal) {
        ++rooms;
        EXPECT_EQ(renewal, std::chrono::seconds(1));
        return std::make_unique<RoomMeasurement>();
    };
    store->measurements.makers.phone = [&](const ZovClient&, RoomMeasurement& room, std::shared_ptr<Defaults>) {
        phoneRoom = &room;
        return std::make_unique<PhoneMeasurement>();
    };
    // Asking for the phone model alone must bring the room into being, because the phone's maker
    // takes it by reference. Both models have to share that room, so `rooms` stays at 1 even after
    // `room()` is called directly.
    PhoneMeasurement& phone = store->measurements.phone();  // builds the room model first
    EXPECT_EQ(&store->measurements.phone(), &phone);
    EXPECT_EQ(phoneRoom, &store->measurements.room());
    EXPECT_EQ(rooms, 1);

    // A readout has to be showing before the trial plays, or its absence afterwards would prove
    // nothing. The room came from a replaced maker, so the store must connect itself to whatever
    // room the maker returns.
    korvel::app::testing::readEngineGain(*store, main, fake, 2, std::nullopt);
    ASSERT_TRUE(store->volumes.engineGain().peek());
    store->measurements.room().trialPlays();
    EXPECT_FALSE(store->volumes.engineGain().peek());

    daemonReads(*store, {Preset{.id = "p1"}});
    store->sound.outputCame(OutputProfile{.uid = "usb-1"}, std::nullopt);
    korvel::app::testing::ScriptedRoom flow;
    RoomMeasurement* sessionRoom = nullptr;
    int sessions = 0;
    store->measurements.makers.session = [&](RoomMeasurement& room, Executor& ex) {
        ++sessions;
        sessionRoom = &room;
        return std::make_shared<MeasureRoomSession>(flow, ex);
    };
    store->measurements.makers.finish = [](MeasureRoomSession& s, Executor::Duration within) { return s.finish(within); };
    // Two sources are taken to show that they share one session, made once over the same room as
    // the other models. Two sessions would mean two runs on one output.
    MeasureRoomSource one = store->measurements.measureRoomSource();
    MeasureRoomSource two = store->measurements.measureRoomSource();
    EXPECT_EQ(one.session, two.session);
    EXPECT_EQ(sessions, 1);
    EXPECT_EQ(sessionRoom, &store->measurements.room());
    EXPECT_TRUE(store->quit.finishMeasurement);  // quitting winds the session down
    EXPECT_TRUE(one.listed("p1"));
    EXPECT_FALSE(one.listed("p2"));
    EXPECT_EQ(one.output()->uid, "usb-1");
    // Both sources outlive the store. "p2" was not listed a moment ago, so the same question
    // turning true shows that the answer now comes from the store's absence.
    store.reset();
    main.runUntilIdle();
    EXPECT_TRUE(two.listed("p2"));  // every id counts as listed once the store is gone
    EXPECT_FALSE(two.output());
}

TEST_F(StoreAccount, TheSweepTuneAndAutoPresetsSourcesAnswerFromTheStoreWhileItLives) {
    // Both sources are taken before any state has been read, so later answers show that they look
    // at the store when asked and hold no copy from this moment.
    SweepTuneSource tune = store->measurements.sweepTuneSource();
    HeldView<AutoPresetsSource> autoPresets = store->context.autoPresetsSource();
    EXPECT_TRUE(autoPresets.live());
    EXPECT_FALSE(tune.storeRevision());  // no state read yet
    store->stateMerge.apply(korvel::app::testing::daemonState("", 0), false);  // the first state read
    // Revision 0 is a real answer and differs from the empty one before the first read, so callers
    // must test for presence and not for zero.
    EXPECT_EQ(tune.storeRevision(), 0);
    store->sound.outputCame(OutputProfile{.uid = "usb-1"}, std::nullopt);
    EXPECT_EQ(tune.output()->uid, "usb-1");
    Remote remote;
    remote.running = true;
    store->remotes.setRemote(remote);
    EXPECT_TRUE(tune.remote()->running);
    curvesAside();
    // The reply is queued before the request so that the transport has it ready when `main` runs.
    // The request names no output; the "usb-1" in the sent path comes from the output the store
    // currently shows.
    fake.shared->replies.push_back(FakeTransport::reply(200, json::encode(OutputProfile{.uid = "usb-1"})));
    bool done = false;
    tune.setOutput(OutputRequest::setCorrection("p1"), [&] { done = true; });
    main.runUntilIdle();
    EXPECT_TRUE(done);
    ASSERT_FALSE(sent().empty());
    EXPECT_EQ(sent()[0], R"(POST /outputs/usb-1 {"correction":"p1"})");

    daemonReads(*store, {Preset{.id = "p1"}});
    store->stateMerge.select("p1");
    EXPECT_EQ(autoPresets->presets().size(), 1u);
    EXPECT_EQ(autoPresets->selectedID(), "p1");
    store->context.suspendAssignments();
    // Asserted first, because two empty notes would also compare equal below.
    ASSERT_TRUE(store->context.contextAssignmentNote());
    EXPECT_EQ(autoPresets->contextAssignmentNote(), store->context.contextAssignmentNote());
    int sends = 0;
    store->context.sendContextAssignments = [&] { ++sends; };
    Plugins p;
    p.contextEQ = ContextEQSettings{};
    store->plugins.showSettings(p);
    // The source passes the choice on to the store's assignments, under the same conditions:
    // settings shown and "p1" listed. The send hook is called even though writes are suspended at
    // this point.
    autoPresets->assignContext(ContextScope::artist, "a", std::string("p1"));
    EXPECT_EQ(sends, 1);

    store.reset();
    main.runUntilIdle();
    EXPECT_FALSE(tune.output());
    EXPECT_FALSE(tune.storeRevision());
    EXPECT_FALSE(tune.remote());
    EXPECT_FALSE(autoPresets.live());  // its holders ask no more
    // The callback would turn `done` back to false, so `done` staying true shows that it was not
    // called. A caller waiting on it gets no answer once the store is gone.
    tune.setOutput(OutputRequest{}, [&] { done = false; });  // nothing happens
    EXPECT_TRUE(done);
}

TEST_F(StoreAccount, EverySignInClearsTheDeletionTellsAnalyticsShowsWhoAndFollowsTheCloud) {
    // The deletion is set first so that the sign-in has something to clear.
    store->accounts.accountEnded(Account::Ending::deleted, "s0");
    ASSERT_TRUE(store->accounts.accountDeleted().peek());
    std::vector<std::string> identified, events;
    int clouds = 0;
    store->outside.analytics->identify = [&](const std::string& id) { identified.push_back(id); };
    store->outside.analytics->capture = [&](const AnalyticsEvent& e) { events.push_back(e.name); };
    store->syncs.followCloud = [&] { ++clouds; };
    for (int i = 0; i < 2; ++i) {  // the same user twice: every step again
        spawn(main, store->accounts.signedIn(User{"u1", "ann@example.com"}));
        main.runUntilIdle();
        EXPECT_FALSE(store->accounts.accountDeleted().peek());
        ASSERT_TRUE(store->messages.notice().peek());
        EXPECT_EQ(store->messages.notice().peek()->text, "Signed in as ann@example.com.");
        // Clearing the notice makes the second round show its own; a leftover from the first would
        // otherwise satisfy the check.
        store->messages.clear();
    }
    EXPECT_EQ(identified, (std::vector<std::string>{"u1", "u1"}));
    // Counted by name, so other events captured along the way do not matter.
    EXPECT_EQ(std::ranges::count(events, "sign_in_completed"), 2);
    EXPECT_EQ(clouds, 2);
}

TEST_F(StoreAccount, AnEndedSignInClearsWhatWasShownStopsSyncAndForgetsTheUserInUsageEvents) {
    auto signedIn = std::make_shared<FakeAccount>();
    store->accounts.install(signedIn);
    int resets = 0, follows = 0;
    store->outside.analytics->reset = [&] { ++resets; };
    store->syncs.followCloud = [&] { ++follows; };
    for (auto ending : {Account::Ending::signedOut, Account::Ending::refused, Account::Ending::deleted}) {
        SCOPED_TRACE(static_cast<int>(ending));
        // Both messages are put up again for every ending, as the ending before cleared them.
        store->show(AppMessage::english_("Signed in as a@example.org."));
        store->messages.showError(AppMessage::english_("Something went wrong. Try again."));
        // Totals are compared with those just before the ending, so exactly one reset and one
        // cloud follow must come from each; a missing one cannot be hidden by a doubled one
        // elsewhere.
        const int resetsBefore = resets, followsBefore = follows;
        // The ending goes through the installed account's own hook, so the link made by `install`
        // is covered along with the clearing.
        signedIn->ended(ending, std::string("token"));
        EXPECT_FALSE(store->messages.notice().peek());
        EXPECT_FALSE(store->messages.lastError().peek());
        EXPECT_EQ(resets, resetsBefore + 1);
        EXPECT_EQ(follows, followsBefore + 1);
    }
}
