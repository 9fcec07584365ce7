// The per-app volumes alone, over a fake of what the domains share and a transport that
// holds each request until the test answers it: the daemon's "apps" payloads as it writes
// them, and a list pushed while a write is on its way kept back until the write's answer.
#include <string>

#include <gtest/gtest.h>

#include "app/runtime/virtual_executor.h"
#include "app/store/domains/apps_domain.h"
#include "tests/app/fake_transport.h"
#include "tests/app/store/domains/fake_store_shared.h"

using namespace korvel::app;
using korvel::app::testing::FakeStoreShared;
using korvel::app::testing::FakeTransport;

namespace {

// A list of one app as the daemon writes it.
std::string listed(bool mute) {
    return std::string(R"({"apps":[{"id":"mpv","name":"mpv","playing":true,"call":false,"db":-6,"mute":)") +
           (mute ? "true" : "false") + R"(,"applied":true}]})";
}

struct AppsAlone : ::testing::Test {
    VirtualExecutor main;
    FakeStoreShared shared{main};
    FakeTransport fake;
    AppsDomain apps{shared, [] { return true; }};

    AppsAlone() { shared.client().transport = fake.transport(); }
    bool shownMute() { return apps.apps().peek()->apps.at(0).mute; }
    void answer(const std::string& body) {
        ASSERT_FALSE(fake.shared->parked.empty());
        auto parked = fake.shared->parked.front();
        fake.shared->parked.pop_front();
        parked.resolve(FakeTransport::reply(200, body));
        main.runUntilIdle();
    }
};

}  // namespace

TEST_F(AppsAlone, TheDaemonsListShowsAnUnreadableOneChangesNothingAndALostConnectionClearsIt) {
    apps.appsCame(listed(false));
    ASSERT_TRUE(apps.apps().peek());
    EXPECT_EQ(apps.apps().peek()->apps.at(0).db, -6);
    EXPECT_ANY_THROW(apps.appsCame(R"({"apps":[{"id":)"));
    EXPECT_FALSE(shownMute());
    apps.lost();
    EXPECT_FALSE(apps.apps().peek());
}

TEST_F(AppsAlone, AListPushedWhileAWriteIsOnItsWayIsOwedAndTheWritesAnswerShows) {
    apps.appsCame(listed(false));
    apps.setAppMute("mpv", true);
    EXPECT_TRUE(shownMute());  // at once
    main.runUntilIdle();
    ASSERT_EQ(fake.shared->sent.size(), 1u);
    EXPECT_EQ(fake.shared->sent[0].method, "POST");
    EXPECT_EQ(fake.shared->sent[0].url.path().toStdString(), "/apps/mpv");
    EXPECT_TRUE(apps.appsPosting().peek());
    apps.appsCame(listed(false));  // from before the write: kept back
    EXPECT_TRUE(shownMute());
    EXPECT_TRUE(apps.appsOwed());
    answer(listed(true));
    // The write landed; the owed list is read again, and its answer shows.
    ASSERT_EQ(fake.shared->sent.size(), 2u);
    EXPECT_EQ(fake.shared->sent[1].method, "GET");
    answer(listed(true));
    EXPECT_TRUE(shownMute());
    EXPECT_FALSE(apps.appsSending().peek());
    EXPECT_FALSE(apps.appsOwed());
}
