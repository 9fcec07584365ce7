// The store's timed messages and the phone remote's pairing state, with a scripted
// transport and virtual time; the remote's writes against the real korveld.
#include <gtest/gtest.h>

#include "app/store/eq_store.h"
#include "app/store/domains/measurements_domain.h"
#include "app/store/domains/messages_domain.h"
#include "app/store/domains/plugins_domain.h"
#include "app/store/domains/remote_domain.h"
#include "tests/app/scripted_store.h"
#include "tests/app/korveld_fixture.h"
#include "tests/app/run_task.h"

using namespace korvel::app;
using namespace std::chrono_literals;
using korvel::app::testing::FakeTransport;
using korvel::app::testing::ScriptedStore;

namespace {

// Test fixture for the store's messages and the phone remote. Tests queue replies in
// fake.shared->replies, call a domain, then let virtual time pass with settle(); what the store
// did is read from its peeked values, from the requests in fake.shared->sent, from the recorded
// events in captured and from the copied texts.
struct StoreMessages : ScriptedStore {
    std::vector<std::string> copied;

    void SetUp() override {
        ScriptedStore::SetUp();
        // The base SetUp has to come first, since this hook is set on the store it leaves behind.
        // The hook keeps copied texts in the fixture, so no test touches a real clipboard.
        store->messages.copy = [this](const std::string& text) { copied.push_back(text); };
    }
    // The run before the advance lets freshly started tasks reach their wait, so the wait is
    // counted from the present virtual time. Without it a wait would begin after the advance and
    // end a whole span late. The run after it carries out what the advance made due.
    void settle(Executor::Duration span) {
        main.runUntilIdle();
        main.advance(span);
        main.runUntilIdle();
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : captured) out.push_back(e.name);
        return out;
    }
    // Makes a remote with the fixed pairing code 4711, in which each phone's id is also its name.
    // The window's end and the fallback stay unset, so a test that needs an open window or a plain
    // link adds them itself.
    static Remote remoteWith(std::vector<std::string> phones, std::int64_t failures = 0) {
        Remote r;
        for (auto& id : phones) r.phones.push_back(RemotePhone{.id = id, .name = id});
        r.pairing.code = "4711";
        r.pairing.failures = failures;
        r.urlBase = "https://mac.example:7532";
        return r;
    }
};

}  // namespace

// The first error comes at 0 s and the second at 2 s. At 4 s the first wait ends and must leave
// the second error standing; that one goes at 6 s, so it is still there at 5.999 s and gone one
// millisecond later.
TEST_F(StoreMessages, AnErrorIsClearedFourSecondsAfterTheNewestOneOnly) {
    store->report(SystemFailure("first"), AnalyticsAction::save);
    settle(2s);
    store->report(SystemFailure("second"), std::nullopt);
    settle(2s);  // the first one's wait ends: its ticket is stale
    ASSERT_TRUE(store->messages.lastError().peek());
    EXPECT_EQ(store->messages.lastError().peek()->english, "second");
    settle(1999ms);
    EXPECT_TRUE(store->messages.lastError().peek());
    settle(1ms);
    EXPECT_FALSE(store->messages.lastError().peek());
    // Only the failure's kind is recorded, never its text.
    ASSERT_EQ(captured.size(), 1u);
    // The single event belongs to the first report; the second passed no action and recorded
    // nothing. The status is 0 because this failure came from no HTTP answer.
    EXPECT_EQ(captured[0].properties, nlohmann::json({{"action", "save"}, {"reason", "other"}, {"status", 0}}));
}

TEST_F(StoreMessages, ANoticeLastsSixSecondsAndAnInstantWaitClearsItAtOnce) {
    store->show(AppMessage{"Signed in", "Signed in"});
    settle(5999ms);
    EXPECT_TRUE(store->messages.notice().peek());
    settle(1ms);
    EXPECT_FALSE(store->messages.notice().peek());

    // This wait finishes as soon as it is awaited, so the notice goes during a plain run of the
    // executor, with no advance of virtual time.
    store->messages.messageWait = [](Executor::Duration) -> Task<void> { co_return; };
    store->show(AppMessage{"Again", "Again"});
    main.runUntilIdle();
    EXPECT_FALSE(store->messages.notice().peek());
}

// Nothing is asserted here: a resumed task that used the destroyed store would show as a crash or
// a sanitizer report.
TEST_F(StoreMessages, AMessageWaitingWhenTheStoreGoesTouchesNothing) {
    store->report(std::runtime_error("late"), std::nullopt);
    // Lets the message's task reach its wait, so that the store is destroyed with the wait pending
    // and not before it began.
    main.runUntilIdle();
    store.reset();  // the cancelled wait returns, and its task must not clear a freed member
    // Five seconds is past the four an error stays, so a wait that outlived the store would end
    // here.
    main.advance(5s);
    main.runUntilIdle();
}

// The copies are made at 0 s and 5 s. At 10 s the first copy's eight seconds are over, yet the
// mark must stay; it goes at 13 s, eight seconds after the second copy.
TEST_F(StoreMessages, CopyingAPhonesLinkAgainKeepsTheMarkEightSecondsAfterTheSecondCopy) {
    auto link = [&] {
        fake.shared->replies.push_back(FakeTransport::reply(200, R"({"url":"https://mac.example/#c=1","expires_at":9})"));
    };
    link();
    store->remotes.copyLink("phone/1");
    settle(5s);
    link();
    store->remotes.copyLink("phone/1");
    settle(5s);
    EXPECT_EQ(store->remotes.linkCopied().peek(), "phone/1");
    settle(3s);
    EXPECT_FALSE(store->remotes.linkCopied().peek());
    EXPECT_EQ(copied, (std::vector<std::string>{"https://mac.example/#c=1", "https://mac.example/#c=1"}));
    ASSERT_EQ(fake.shared->sent.size(), 2u);
    // The slash inside the phone's id must travel as %2F, or it would split the id into two path
    // segments. The path is read fully encoded so that the comparison sees the escaped form.
    EXPECT_EQ(fake.shared->sent[0].url.path(QUrl::FullyEncoded).toStdString(), "/remote/phones/phone%2F1/link");
}

TEST_F(StoreMessages, ThePairingAddressMarkLastsOneAndAHalfSeconds) {
    // The wall clock stands still at 1,000,000 s while the mark's wait runs on the executor's
    // virtual time, so advancing that time cannot end the pairing window, which is open for
    // another 600 s.
    store->outside.clock = [] { return EQStore::Date(std::chrono::seconds(1'000'000)); };
    Remote open = remoteWith({});
    open.pairing.openUntil = 1'000'600;
    store->remotes.setRemote(open);
    store->remotes.copyPairingLink(false);
    EXPECT_EQ(copied, (std::vector<std::string>{"https://mac.example:7532/#c=4711"}));
    EXPECT_TRUE(store->remotes.pairingLinkCopied().peek());
    settle(1499ms);
    EXPECT_TRUE(store->remotes.pairingLinkCopied().peek());
    settle(1ms);
    EXPECT_FALSE(store->remotes.pairingLinkCopied().peek());
}

TEST_F(StoreMessages, ThePairingLinkIsCopiedOnlyWhileTheWindowIsOpenAndTheChosenLinkExists) {
    const std::int64_t now = 1'000'000;
    // The clock stands half a second past a whole second, while a window's end is given in whole
    // seconds. At 1,000,000.5 s an end of 1,000,001 is still open and an end of 1,000,000 is over.
    store->outside.clock = [&] { return EQStore::Date(std::chrono::milliseconds(now * 1000 + 500)); };
    // One row for each combination of window and link. An empty copied means that nothing may
    // reach the clipboard and no mark may appear; the plain link takes the fallback's base address
    // with the same pairing code.
    struct Case {
        const char* what;
        std::optional<std::int64_t> openUntil;
        bool unencrypted;
        bool withFallback;
        std::optional<std::string> copied;
    } cases[] = {
        {"open", now + 600, false, false, "https://mac.example:7532/#c=4711"},
        {"half a second left", now + 1, false, false, "https://mac.example:7532/#c=4711"},
        {"ended half a second ago", now, false, false, std::nullopt},
        {"closed", std::nullopt, false, false, std::nullopt},
        {"the plain link without a fallback", now + 600, true, false, std::nullopt},
        {"the plain link of a running fallback", now + 600, true, true, "http://192.0.2.7:7533/#c=4711"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        copied.clear();
        Remote r = remoteWith({});
        r.pairing.openUntil = c.openUntil;
        if (c.withFallback) r.fallback = RemoteFallback{.enabled = true, .running = true, .urlBase = "http://192.0.2.7:7533"};
        store->remotes.setRemote(r);
        store->remotes.copyPairingLink(c.unencrypted);
        EXPECT_EQ(copied.empty() ? std::nullopt : std::optional(copied.back()), c.copied);
        EXPECT_EQ(store->remotes.pairingLinkCopied().peek(), c.copied.has_value());
        // Two seconds outlast the mark's one and a half. Without this, a case that must copy
        // nothing could find the mark of the case before it.
        settle(2s);
    }
}

TEST_F(StoreMessages, PairingCountsANewPhoneOnceAndLocksOutAfterFiveWrongCodes) {
    fake.shared->replies.push_back(FakeTransport::reply(200, R"({"code":"4711","failures":0})"));
    store->remotes.showPairing(true);  // no remote state yet: nobody is known
    main.runUntilIdle();
    EXPECT_TRUE(store->remotes.pairingKnown().peek().empty());
    // Pairing was opened with no phone known, so "a" counts as newly paired here. The next call
    // brings the same phone again and records nothing more.
    store->remotes.setRemote(remoteWith({"a"}));
    store->remotes.setRemote(remoteWith({"a"}, 4));
    EXPECT_FALSE(store->remotes.pairingLockedOut().peek());
    // One update carries both changes: "b" is new, which gives the second paired event, and the
    // fifth failure locks pairing out where four did not.
    store->remotes.setRemote(remoteWith({"a", "b"}, 5));
    EXPECT_TRUE(store->remotes.pairingLockedOut().peek());
    EXPECT_EQ(store->remotes.pairingKnown().peek(), (std::set<std::string>{"a", "b"}));
    EXPECT_EQ(names(), (std::vector<std::string>{"remote_pairing_started", "remote_phone_paired", "remote_phone_paired"}));

    // Hiding clears the lock-out and closes the window on the daemon; a phone seen while
    // hidden is not counted.
    fake.shared->replies.push_back(FakeTransport::reply(200, R"({"code":"4711","failures":0})"));
    store->remotes.showPairing(false);
    main.runUntilIdle();
    EXPECT_FALSE(store->remotes.pairingLockedOut().peek());
    store->remotes.setRemote(remoteWith({"a", "b", "c"}));
    EXPECT_EQ(captured.size(), 3u);
    EXPECT_EQ(fake.shared->sent.back().url.path().toStdString(), "/remote/pairing/close");
}

// The opening succeeds and logs nothing, so the one line comes from the refused closing. It holds
// the status and the sentence from the error field, not the raw JSON, and the pairing view is
// hidden in spite of the refusal.
TEST_F(StoreMessages, AClosingOfPairingTheDaemonRefusesIsLoggedWithItsReasonOnly) {
    std::vector<std::string> logged;
    store->outside.log = [&](const std::string& line) { logged.push_back(line); };
    fake.shared->replies.push_back(FakeTransport::reply(200, R"({"code":"4711","failures":0})"));
    store->remotes.showPairing(true);
    main.runUntilIdle();
    fake.shared->replies.push_back(FakeTransport::reply(409, R"({"error":"the remote isn't running: turn it on first"})"));
    store->remotes.showPairing(false);
    main.runUntilIdle();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0], "korvel: closing pairing: 409 the remote isn't running: turn it on first");
    EXPECT_FALSE(store->remotes.pairingShown().peek());
}

TEST_F(StoreMessages, AnInPlaceChangeOfTheRemoteIsFollowedOnce) {
    int follows = 0;
    store->remotes.followRemoteRunning = [&](bool) { ++follows; };
    store->remotes.setRemote(remoteWith({}));
    // Counting starts afresh here, so that a call made by the assignment above is not mixed with
    // those of the change under test.
    follows = 0;
    // The replies are used in the order they are queued: the first refuses the write, the second
    // answers the read that follows the refusal.
    fake.shared->replies.push_back(FakeTransport::reply(500, R"({"error":"no"})"));
    fake.shared->replies.push_back(FakeTransport::reply(200, json::encode(remoteWith({}))));
    store->remotes.setGuestAccess(GuestAccess::full);
    // The executor has not run since the setter was called, so the new value and its one
    // notification come before any answer from the daemon.
    EXPECT_EQ(follows, 1);
    EXPECT_EQ(store->remotes.remote().peek()->guestAccess, GuestAccess::full);
    // The refusal is shown and the remote's state read again.
    main.runUntilIdle();
    EXPECT_TRUE(store->messages.lastError().peek());
    // The value is back to ask because the second reply is a remote with the default guest access,
    // which replaces the value set ahead of the answer.
    EXPECT_EQ(store->remotes.remote().peek()->guestAccess, GuestAccess::ask);
    ASSERT_EQ(fake.shared->sent.size(), 2u);
    EXPECT_EQ(*fake.shared->sent[0].body, R"({"guest_access":"full"})");
    EXPECT_EQ(fake.shared->sent[1].method, "GET");
}

// Neither of the first two calls may send anything: one trims to the name the phone already has,
// the other to an empty name. The third trims to "Kitchen" and sends that.
TEST_F(StoreMessages, ARenameIsTrimmedAndSentOnlyWhenItChangesTheName) {
    store->remotes.rename("p1", "Phone", "  Phone \n");
    store->remotes.rename("p1", "Phone", " \t");
    main.runUntilIdle();
    EXPECT_TRUE(fake.shared->sent.empty());
    fake.shared->replies.push_back(FakeTransport::reply(200, json::encode(remoteWith({"p1"}))));
    store->remotes.rename("p1", "Phone", " Kitchen\n");
    main.runUntilIdle();
    ASSERT_EQ(fake.shared->sent.size(), 1u);
    EXPECT_EQ(*fake.shared->sent[0].body, R"({"name":"Kitchen"})");
    // No remote was set in this test, so having one now shows that the store took over the state
    // in the rename's reply.
    EXPECT_TRUE(store->remotes.remote().peek());
}

TEST_F(StoreMessages, TheMusicAppSwitchIsKeptAndRecordedBothWaysWithoutTellingTheDaemon) {
    for (const bool on : {true, false}) {
        captured.clear();
        store->remotes.setStreaming(on);
        EXPECT_EQ(store->remotes.streaming().peek(), on);
        EXPECT_EQ(store->outside.defaults->boolean("streaming.apple"), on);
        ASSERT_EQ(captured.size(), 1u);
        EXPECT_EQ(captured[0].name, "remote_streaming_enabled");
        EXPECT_EQ(captured[0].properties, nlohmann::json({{"enabled", on}}));
    }
    // Only switching on lets the music app be asked for its state.
    EXPECT_EQ(store->outside.defaults->boolean("streaming.askMusicState"), true);
    // Runs whatever the switch may have left waiting, so that a request sent from a task would be
    // seen by the next check.
    main.runUntilIdle();
    EXPECT_TRUE(fake.shared->sent.empty());
    // A new store starts with the switch as it was left.
    store->outside.defaults->set("streaming.apple", true);
    // The second store shares the first one's defaults and must have the switch on as soon as it
    // is built, without a run of the executor.
    EQStore again(ZovClient{}, main, store->outside.defaults);
    EXPECT_TRUE(again.remotes.streaming().peek());
}

namespace {
struct RemoteOnKorveld : korvel::app::testing::KorveldTest {};
}  // namespace

TEST_F(RemoteOnKorveld, TheRemoteSettersAndPairingReachTheDaemon) {
    EQStore store(client, main);
    store.outside.log = [](const std::string&) {};
    store.messages.copy = [](const std::string&) {};
    store.remotes.setRemote(call<Remote>("GET", "/remote").reply);
    // Waits on the daemon's side without running the store inside a check.
    auto until = [&](const std::function<bool()>& ready) {
        // At most 200 rounds of 25 ms, about five seconds. The predicate given to runUntil is
        // false throughout, so a round ends by its time limit, and ready() is called after the
        // executor has returned.
        for (int i = 0; i < 200; ++i) {
            main.runUntil([] { return false; }, 25ms);
            if (ready()) return true;
        }
        return false;
    };

    // The two setters follow each other without a wait, and the check wants both values in one
    // answer of the daemon, so neither write may undo the other.
    store.remotes.setGuestAccess(GuestAccess::music);
    store.remotes.setGuestsBrowseLibrary(true);
    EXPECT_TRUE(until([&] {
        Remote r = call<Remote>("GET", "/remote").reply;
        return r.guestAccess == GuestAccess::music && r.guestsBrowseLibrary == true;
    }));

    store.remotes.showPairing(true);
    EXPECT_TRUE(until([&] { return !store.remotes.remote().peek()->pairing.code.empty(); }));
    // Compares the whole pairing state and not just the code, so that the store's copy agrees with
    // the daemon in its other fields too.
    EXPECT_EQ(store.remotes.remote().peek()->pairing, call<Remote>("GET", "/remote").reply.pairing);
    store.remotes.showPairing(false);

    // A refusal shows its sentence and reads the state again.
    store.remotes.revoke("no-such-phone");
    EXPECT_TRUE(until([&] { return store.messages.lastError().peek().has_value(); }));
}

TEST_F(StoreMessages, ThePlayerBridgeAndThePhoneMeasurementFollowWhetherTheRemoteRuns) {
    // Both fakes write to this one list, which therefore shows the order between them as well: the
    // player is told before the phone at each change.
    auto heard = std::make_shared<std::vector<std::string>>();
    struct Player : StreamingPlayer {
        std::shared_ptr<std::vector<std::string>> heard;
        void follow(bool running) override { heard->push_back(running ? "player on" : "player off"); }
    };
    struct Phone : PhoneMeasurement {
        std::shared_ptr<std::vector<std::string>> heard;
        void follow(bool running) override { heard->push_back(running ? "phone on" : "phone off"); }
    };
    auto player = std::make_shared<Player>();
    player->heard = heard;
    store->outside.streamingPlayer = player;
    store->measurements.makers.phone = [heard](const ZovClient&, RoomMeasurement&, std::shared_ptr<Defaults>) {
        auto phone = std::make_unique<Phone>();
        phone->heard = heard;
        return phone;
    };
    Remote running = remoteWith({});
    running.running = true;
    store->remotes.setRemote(running);
    store->plugins.showSettings(Plugins{});  // every assignment of the plugins tells them again
    store->remotes.lost();  // no remote known: not running
    // Three pairs for three steps: the running remote, the plugins' assignment that repeats the
    // unchanged state, and the loss of the remote, which counts as not running.
    EXPECT_EQ(*heard, (std::vector<std::string>{"player on", "phone on", "player on", "phone on", "player off",
                                                "phone off"}));
}

TEST_F(StoreMessages, AReadOfTheRemoteShowsOnlyTheNewestReplyAndPassesOnItsFailure) {
    using korvel::app::testing::Outcome;
    Outcome<void> first, second;
    spawn(main, keep(store->remotes.readRemote(), first));
    spawn(main, keep(store->remotes.readRemote(), second));
    // No reply is queued, so both reads stay parked and the test can choose the order of their
    // answers.
    main.runUntilIdle();
    ASSERT_EQ(fake.shared->parked.size(), 2u);
    answer(200, json::encode(remoteWith({"newer"})), 1);  // the second read answers first
    answer(200, json::encode(remoteWith({"older"})));     // the first one's reply is stale
    // A stale reply is dropped quietly: the first read still finishes and reports no error to its
    // caller.
    EXPECT_TRUE(first.done && second.done && !first.error && !second.error);
    ASSERT_EQ(store->remotes.remote().peek()->phones.size(), 1u);
    EXPECT_EQ(store->remotes.remote().peek()->phones[0].id, "newer");

    fake.shared->replies.push_back(FakeTransport::reply(503, R"({"error":"remote off"})"));
    // A failed read throws to the one who awaits it, and the remote's last known state stays in
    // place.
    EXPECT_THROW(korvel::app::testing::run(main, store->remotes.readRemote()), ZovError);
    EXPECT_EQ(store->remotes.remote().peek()->phones[0].id, "newer");
}
