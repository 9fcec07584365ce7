// The EQ options, the volume mode and the phone remote following its plugin's switch, with
// a scripted transport: what is sent, what is shown, and what the iCloud ledger is handed.
#include <gtest/gtest.h>

#include "app/store/eq_store.h"
#include "app/store/domains/plugins_domain.h"
#include "app/store/domains/remote_domain.h"
#include "app/store/domains/sound_domain.h"
#include "app/store/domains/sync_domain.h"
#include "app/store/domains/volume_domain.h"
#include "tests/app/scripted_store.h"

using namespace korvel::app;
using korvel::app::testing::FakeTransport;
using korvel::app::testing::ScriptedStore;

namespace {

// The fixture drives the store's sound, plugin and remote settings over a transport that parks
// each request until the test answers it. A test changes a setting, runs the executor until idle
// so the requests go out, then hands back the replies in the order the requests were parked. What
// was sent, what the store shows and what the sync ledger receives are then compared with the
// change.
struct SoundSettings : ScriptedStore {
    // Answers the oldest parked request, with headers of the test's choosing, and runs the store
    // until it has taken the reply in. The request leaves the queue before it is resolved, so
    // whatever the reply sets off finds the next one in front. The assertion returns from this
    // helper alone, not from the test that calls it.
    void answerWith(int status, const std::string& body, Headers headers) {
        ASSERT_FALSE(fake.shared->parked.empty());
        auto done = fake.shared->parked.front();
        fake.shared->parked.pop_front();
        done.resolve(FakeTransport::reply(status, body, std::move(headers)));
        main.runUntilIdle();
    }
    static Headers revision(int r) { return {{"Korvel-Revision", std::to_string(r)}}; }
};

}  // namespace

TEST_F(SoundSettings, TheVolumeModeIsSentOnceAndTheVolumeReadAfterIt) {
    store->sound.setVolumeMode(VolumeMode::software);
    store->sound.setVolumeMode(VolumeMode::software);  // already in effect: nothing more
    main.runUntilIdle();
    // The replies are matched by order alone: the first body goes to the POST, the second to the
    // volume read.
    answer(200, R"({"matched":false,"level_match":false,"volume":"software"})");
    answer(200, R"({"db":-12.0,"mute":false,"min_db":-60.0,"max_db":0.0,"software":true,"device":"dac"})");
    EXPECT_EQ(sent(), (std::vector<std::string>{R"(POST /advanced {"volume":"software"})", "GET /volume"}));
    ASSERT_TRUE(store->volumes.volume().peek());
    EXPECT_EQ(store->volumes.volume().peek()->db, -12.0);
    // Two calls with the same mode must count as one change in the analytics too, whatever other
    // events were captured.
    std::size_t changes = 0;
    for (const AnalyticsEvent& e : captured) changes += e.name == "setting_changed";
    EXPECT_EQ(changes, 1u);
}

TEST_F(SoundSettings, AnOptionChangeIsWrittenWholeWithoutALedgerAndLeftToOneThatTakesIt) {
    store->sound.setAdvanced([](Advanced& a) { a.matched = true; });
    main.runUntilIdle();
    ASSERT_EQ(sent().size(), 1u);
    // Searching backwards from position 0 can match only at the start, so this checks the
    // beginning of the body and leaves the fields after it open.
    EXPECT_EQ(sent()[0].rfind("POST /advanced {\"matched\":true", 0), 0u) << sent()[0];
    answerWith(200, R"({"matched":true,"level_match":false})", revision(7));
    EXPECT_EQ(store->syncs.legacyCommitted(), 7);

    // Forgets the first POST, so that an empty list below speaks for the second change alone.
    fake.shared->sent.clear();
    store->attach(std::make_shared<SyncCoordinator>());
    store->syncs.keySync()->keys = std::make_shared<SyncKeyApplier>();
    // With an epoch adopted the key ledger takes local changes, and the callback notes which field
    // each one concerns.
    store->syncs.keySync()->keys->adopted = "epoch-1";
    std::vector<SyncField> handed;
    store->syncs.keySync()->keys->local = [&](SyncField f, const json::Value&) { handed.push_back(f); };
    store->sound.setAdvanced([](Advanced& a) { a.levelMatch = true; });
    main.runUntilIdle();
    EXPECT_TRUE(sent().empty());
    // Only the field that changed is handed over: matched was already true from the first half and
    // is not repeated.
    EXPECT_EQ(handed, std::vector<SyncField>{SyncField::levelMatch});
    EXPECT_TRUE(store->sound.advanced().peek().levelMatch);
}

TEST_F(SoundSettings, ThePhoneRemoteFollowsTheRemotePluginsSwitchAndComesBackWithIt) {
    Remote on;
    on.enabled = true;
    store->remotes.setRemote(on);
    store->plugins.remoteFollows(false);
    EXPECT_FALSE(store->remotes.remote().peek()->enabled);
    // The remote was on when the plugin went off, and this mark is what lets it come back; once it
    // has been used, it no longer reads as true.
    EXPECT_EQ(store->outside.defaults->boolean("remoteOnBeforeDisabled"), true);
    store->plugins.remoteFollows(true);
    EXPECT_TRUE(store->remotes.remote().peek()->enabled);
    EXPECT_FALSE(store->outside.defaults->boolean("remoteOnBeforeDisabled"));
    main.runUntilIdle();
    // The executor first ran after both switches, yet each switch has its own request, in the
    // order they were made.
    EXPECT_EQ(sent(), (std::vector<std::string>{R"(POST /remote {"enabled":false})", R"(POST /remote {"enabled":true})"}));

    // Already off: switching the plugin off and on leaves it off.
    Remote off;
    store->remotes.setRemote(off);
    store->plugins.remoteFollows(false);
    store->plugins.remoteFollows(true);
    EXPECT_FALSE(store->remotes.remote().peek()->enabled);
}
