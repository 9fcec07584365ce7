// The phone remote alone, over a fake of what the domains share and a scripted transport:
// the daemon's state taken from its events (an unreadable one changing nothing), the phones
// paired since pairing opened counted once and pairing locked after too many wrong codes,
// a write shown at once and replaced by the daemon's current answer or, when it fails,
// reported and read again, and the own-music switch kept in the defaults.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/json/coding.h"
#include "app/runtime/virtual_executor.h"
#include "app/store/domains/remote_domain.h"
#include "app/support/defaults.h"
#include "tests/app/fake_transport.h"
#include "tests/app/store/domains/fake_store_shared.h"

using namespace korvel::app;
using korvel::app::testing::FakeStoreShared;
using korvel::app::testing::FakeTransport;

namespace {

// Drives one RemoteDomain on a virtual executor, so nothing it starts runs until a test lets the
// queue run. Requests without a scripted reply wait in the transport's parked queue; `sent` drains
// the executor before listing them, and `answer` resolves the oldest one. The tests read the
// domain's observed values with `peek` between these steps, which is how they tell a value shown
// early from one the daemon confirmed. The members are ordered by need: `main` and `shared` come
// before `remotes`, which is built over them and destroyed first.
struct RemoteAlone : ::testing::Test {
    VirtualExecutor main;
    FakeStoreShared shared{main};
    FakeTransport fake;
    MemoryDefaults defaults;
    RemoteDomain remotes{shared, {}};
    std::vector<std::string> events;

    void SetUp() override {
        shared.answerWith(fake.transport());
        shared.defaults = &defaults;
        // Only the names are kept, so a test can count events but not look at what they carry.
        shared.usage().capture = [this](const AnalyticsEvent& e) { events.push_back(e.name); };
    }
    static Remote withPhones(std::vector<std::string> ids, std::int64_t failures = 0) {
        Remote r{.enabled = true, .running = true};
        // Phones differ by id alone; the shared name means that no check here can pass because of
        // a name.
        for (auto& id : ids) r.phones.push_back(RemotePhone{.id = std::move(id), .name = "Phone"});
        r.pairing.failures = failures;
        return r;
    }
    // Each request sent, as "METHOD /path".
    std::vector<std::string> sent() {
        main.runUntilIdle();
        std::vector<std::string> out;
        for (const auto& r : fake.shared->sent) out.push_back(r.method + " " + r.url.path().toStdString());
        return out;
    }
    void answer(int status, const std::string& body) {
        main.runUntilIdle();
        ASSERT_FALSE(fake.shared->parked.empty());
        // The entry is copied and taken off the queue before it is resolved, so a request that
        // follows from the reply becomes the new front.
        auto done = fake.shared->parked.front();
        fake.shared->parked.pop_front();
        done.resolve(FakeTransport::reply(status, body));
        main.runUntilIdle();
    }
};

}  // namespace

TEST_F(RemoteAlone, TheDaemonsEventsAreTakenAndAnUnreadableOneOrALostDaemonLeavesNothingOld) {
    remotes.remoteCame(json::encode(withPhones({"a"})));
    ASSERT_TRUE(remotes.remote().peek());
    EXPECT_EQ(remotes.remote().peek()->phones.size(), 1u);
    // Cut-off JSON throws to the caller, and the phone count of 1 afterwards shows that decoding
    // fails before the shown state is touched.
    EXPECT_ANY_THROW(remotes.remoteCame(R"({"enabled":)"));
    EXPECT_EQ(remotes.remote().peek()->phones.size(), 1u);
    remotes.streamingCame(R"({"settings":{"protect_playing":true,"autoplay":false}})");
    EXPECT_TRUE(remotes.playbackSettings().peek());
    remotes.lost();
    EXPECT_FALSE(remotes.remote().peek());
    EXPECT_FALSE(remotes.playbackSettings().peek());
}

TEST_F(RemoteAlone, PhonesPairedSinceOpeningAreCountedOnceAndTooManyWrongCodesLockPairing) {
    // "a" is paired before pairing opens, so it lands in the known set and raises no event later.
    remotes.setRemote(withPhones({"a"}));
    remotes.showPairing(true);
    EXPECT_TRUE(remotes.pairingShown().peek());
    EXPECT_EQ(remotes.pairingKnown().peek(), (std::set<std::string>{"a"}));
    EXPECT_EQ(sent(), (std::vector<std::string>{"POST /remote/pairing/open"}));
    remotes.remoteCame(json::encode(withPhones({"a", "b"})));
    // The same event again: "b" is already known by now, so the count stays at 1.
    remotes.remoteCame(json::encode(withPhones({"a", "b"})));
    EXPECT_EQ(std::count(events.begin(), events.end(), "remote_phone_paired"), 1);
    EXPECT_FALSE(remotes.pairingLockedOut().peek());
    remotes.remoteCame(json::encode(withPhones({"a", "b"}, 5)));
    EXPECT_TRUE(remotes.pairingLockedOut().peek());
    // The last state still carries 5 failures, yet closing clears the lockout.
    remotes.showPairing(false);
    EXPECT_FALSE(remotes.pairingShown().peek());
    EXPECT_FALSE(remotes.pairingLockedOut().peek());
}

TEST_F(RemoteAlone, AWriteShowsAtOnceTheAnswerReplacesItAndAFailureIsReportedAndReadAgain) {
    Remote off = withPhones({});
    // `withPhones` starts enabled, so it is switched off here; otherwise the early change to true
    // could not be seen.
    off.enabled = false;
    remotes.setRemote(off);
    remotes.setRemoteEnabled(true);
    EXPECT_TRUE(remotes.remote().peek()->enabled);  // shown before the daemon answers
    EXPECT_EQ(sent(), (std::vector<std::string>{"POST /remote"}));
    // Phone "x" is in the reply but not in the early value, so equality proves that the whole
    // state was replaced and not just the switch.
    Remote answered = withPhones({"x"});
    answer(200, json::encode(answered));
    EXPECT_EQ(remotes.remote().peek(), answered);

    remotes.setGuestAccess(GuestAccess::full);
    answer(500, R"({"error":"the remote can't be changed now"})");
    EXPECT_EQ(shared.reported.size(), 1u);
    EXPECT_EQ(sent().back(), "GET /remote");
    // This reply never sets guest access, so `ask`, its default, displaces the `full` shown before
    // the write failed.
    answer(200, json::encode(answered));
    EXPECT_EQ(remotes.remote().peek()->guestAccess, GuestAccess::ask);
}

TEST_F(RemoteAlone, TheOwnMusicSwitchIsKeptInTheDefaultsAndReadBack) {
    remotes.setStreaming(true);
    EXPECT_TRUE(remotes.streaming().peek());
    EXPECT_EQ(defaults.boolean("streaming.apple"), true);
    EXPECT_EQ(defaults.boolean("streaming.askMusicState"), true);
    // A second domain over the same defaults starts with the switch off: construction reads
    // nothing, and the stored value appears only after `readDefaults`.
    RemoteDomain again{shared, {}};
    EXPECT_FALSE(again.streaming().peek());
    again.readDefaults();
    EXPECT_TRUE(again.streaming().peek());
}
