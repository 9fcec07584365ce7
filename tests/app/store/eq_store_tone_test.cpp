// The store's now-playing, overlay and tone group, with a scripted transport.
#include <gtest/gtest.h>

#include "app/runtime/virtual_executor.h"
#include "app/store/eq_store.h"
#include "app/store/domains/messages_domain.h"
#include "app/store/domains/notices_domain.h"
#include "app/store/domains/playback_domain.h"
#include "app/store/domains/plugins_domain.h"
#include "app/store/domains/sound_domain.h"
#include "app/store/domains/volume_domain.h"
#include "app/store/state_merge.h"
#include "tests/app/scripted_store.h"
#include "tests/app/daemon_says.h"
#include "tests/app/read_engine_gain.h"

using namespace korvel::app;
using namespace std::chrono_literals;
using korvel::app::testing::FakeTransport;
using korvel::app::testing::ScriptedStore;
using korvel::app::testing::daemonLaysOver;

namespace {

// Drives the store's playing, overlay and tone code against a scripted transport and checks what
// it sends, shows and reports. A test queues replies ahead in fake.shared->replies, or queues none
// so that a request stays parked and can be resolved later, and main.runUntilIdle() lets the
// store's jobs run as far as they can. Results are then read from sent(), from the captured
// analytics events and from the store's values through peek(). Where the plugin version matters
// toneAt goes first, since the version decides which tone fields go into a request.
struct StoreTone : ScriptedStore {
    // The playing flag is optional so that a test can tell an unknown state (nullopt) from a pause
    // (false).
    static NowPlayingFormat playing(std::string title, std::optional<bool> on) {
        NowPlayingFormat n;
        n.title = std::move(title);
        n.playing = on;
        return n;
    }
    // The daemon hosts the tone plugin at this version (none: no tone plugin), as its
    // plugin list says; the list's read is left out of what the test sees sent.
    void toneAt(std::optional<std::string> version) {
        std::vector<PluginInfo> hosted;
        if (version) hosted.push_back(PluginInfo{.id = "tone", .version = *version});
        const std::size_t before = fake.shared->sent.size();
        // Put at the front so that the plugin read gets this reply even if the test has already
        // queued others for its own requests.
        fake.shared->replies.push_front(FakeTransport::reply(200, json::encode(hosted)));
        ScopedJob reading(spawn(main, store->plugins.fetchPluginVersions()));
        main.runUntilIdle();
        // Exactly one request must have been added, or the pop_back below would take a line out of
        // sent that belongs to the test. ASSERT_EQ needs a function returning void, and a failure
        // here leaves toneAt but not the test that called it.
        ASSERT_EQ(fake.shared->sent.size(), before + 1);
        fake.shared->sent.pop_back();
        ASSERT_EQ(store->plugins.toneVersion().peek(), version);
    }
};

}  // namespace

TEST_F(StoreTone, TheToneFieldsTheDaemonKnowsFollowItsPluginVersion) {
    // The pivot column stands for pivotHz and midWidth, which arrive with 1.2.0, and secondBell
    // for mid2 and trebleQ, which arrive with 1.3.0. A two-part "2.0" still ranks above both,
    // while an unreadable version counts like no plugin at all: only tilt is known.
    struct Case {
        std::optional<std::string> version;
        bool tilt, pivot, secondBell;
    } cases[] = {
        {std::nullopt, true, false, false},
        {"1.1.9", true, false, false},
        {"1.2.0", true, true, false},
        {"1.3.0", true, true, true},
        {"2.0", true, true, true},
        {"bogus", true, false, false},
    };
    // The rounds share one store, so they also show that a newer list replaces what an older one
    // allowed: after "2.0" knows everything, "bogus" must take the later fields away again.
    for (const auto& c : cases) {
        toneAt(c.version);
        const std::string at = c.version.value_or("(none)");
        EXPECT_EQ(store->sound.toneKnows(&ToneSettings::tilt), c.tilt) << at;
        EXPECT_EQ(store->sound.toneKnows(&ToneSettings::pivotHz), c.pivot) << at;
        EXPECT_EQ(store->sound.toneKnows(&ToneSettings::midWidth), c.pivot) << at;
        EXPECT_EQ(store->sound.toneKnows(&ToneSettings::mid2), c.secondBell) << at;
        EXPECT_EQ(store->sound.toneKnows(&ToneSettings::trebleQ), c.secondBell) << at;
    }
}

TEST_F(StoreTone, ToneEditsSendOnlyTheNewestKnownSettingsAndClearOnlyForNewPlugins) {
    toneAt("1.2.0");
    // The edit may set mid2 although the plugin has no such field; it is the request that leaves
    // it out, as the first expected body shows.
    store->sound.setTone([](ToneSettings& t) {
        t.enabled = true;
        t.tilt = -1;
        t.mid2 = 3;  // unknown to 1.2.0
    });
    // No reply is queued, so the first POST stays parked and the next two edits have to wait
    // behind it. Of those, tilt -2 is overwritten by -3 before anything can be sent.
    main.runUntilIdle();  // in flight
    store->sound.setTone([](ToneSettings& t) { t.tilt = -2; });
    store->sound.setTone([](ToneSettings& t) { t.tilt = -3; });
    // Queued before the parked request is resolved, because that resolution lets the sender post
    // the waiting edit within the same run; without a reply the second POST would park.
    fake.shared->replies.push_back(FakeTransport::reply(200, "{}"));
    fake.shared->parked.front().resolve(FakeTransport::reply(200, "{}", {{"Korvel-Revision", "12"}}));
    main.runUntilIdle();
    ASSERT_EQ(sent().size(), 2u);  // the first, then only the newest
    EXPECT_EQ(sent()[0], R"(POST /plugins/tone {"enabled":true,"tilt":-1.0})");
    EXPECT_EQ(sent()[1], R"(POST /plugins/tone {"enabled":true,"tilt":-3.0})");
    // Only the first reply carried a revision. The second, without the header, must not reset it.
    EXPECT_EQ(store->sound.toneRevision(), 12);
    // Three edits give one event: switching tone on counts, moving the tilt does not.
    EXPECT_EQ(captured, (std::vector<AnalyticsEvent>{events::settingChanged(AnalyticsSetting::tone, true)}));

    toneAt("1.3.0");
    fake.shared->replies.push_back(FakeTransport::reply(200, "{}"));
    store->sound.setTone([](ToneSettings& t) { t.mid2.reset(); });
    main.runUntilIdle();
    // With a plugin that knows mid2, an emptied field has to travel as an explicit null, since
    // leaving it out would not tell the daemon to clear it. Just this part of the body is searched
    // for, so the other fields are left open.
    EXPECT_NE(sent().back().find(R"("mid2":null)"), std::string::npos) << sent().back();
}

TEST_F(StoreTone, AFailedToneSendForgetsTheEditAndReadsAgain) {
    // A successful write first gives the store revision 7, so that the -1 checked later proves the
    // revision was forgotten and not simply never set.
    fake.shared->replies.push_back(FakeTransport::reply(200, "{}", {{"Korvel-Revision", "7"}}));
    store->sound.setTone([](ToneSettings& t) { t.tilt = 2; });
    main.runUntilIdle();
    ASSERT_EQ(store->sound.toneRevision(), 7);
    // Cleared so that the failing POST is sent()[0] and the request after it sent()[1].
    fake.shared->sent.clear();
    fake.shared->replies.push_back(FakeTransport::reply(500, R"({"error":"no tone"})"));
    store->sound.setTone([](ToneSettings& t) { t.tilt = 1; });
    // Read before the loop runs: the edit counts as soon as setTone returns, not when the request
    // goes out.
    EXPECT_TRUE(store->sound.toneEdited());
    main.runUntilIdle();
    EXPECT_EQ(store->sound.toneRevision(), -1);
    EXPECT_FALSE(store->sound.toneEdited());
    ASSERT_TRUE(store->messages.lastError().peek());
    EXPECT_EQ(captured.back().name, "error_shown");
    EXPECT_EQ(captured.back().properties["action"], "plugin_setting");
    // A lower bound only, as the resync may go on with further requests.
    ASSERT_GE(sent().size(), 2u);
    EXPECT_EQ(sent()[1], "GET /state");  // the resync
}

TEST_F(StoreTone, HeldToneSettingsComeBackUnlessTheDaemonAlreadyHadThem) {
    ToneSettings mine, theirs;
    mine.tilt = 1;
    theirs.tilt = 4;
    // Each fetch of the stages' curves is one GET /response.
    auto curves = [&] {
        int n = 0;
        for (const std::string& line : sent()) n += line.starts_with("GET /response") ? 1 : 0;
        return n;
    };
    // The held tone returns when its revision is above that of the write: at 22 against 21 the
    // daemon's tilt 4 replaces tilt 1. At 12 against 12 it is no newer than the write, so it is
    // dropped and tilt 1 stays.
    struct Case {
        std::int64_t theirs, written;  // the revisions of the daemon's tone and of the write
        bool theirsComeBack;
    } cases[] = {{12, 12, false}, {22, 21, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.written);
        // My tone is on its way; the daemon's tone comes meanwhile and is held.
        const std::size_t at = fake.shared->parked.size();
        // In the second round the store already shows this very tone, because the first round kept
        // it, and the edit must still produce a write.
        store->sound.setTone([&](ToneSettings& t) { t = mine; });
        main.runUntilIdle();
        // The write sits at index at, behind whatever was parked before, and is picked out by that
        // index below.
        ASSERT_EQ(fake.shared->parked.size(), at + 1);
        EQState s;
        s.revision = c.theirs;
        s.plugins = Plugins{};
        s.plugins->tone = theirs;
        store->stateMerge.apply(s, false);
        ASSERT_TRUE(store->sound.heldTone());
        // While the write is under way the user's own tone stays on show, although a newer state
        // has been applied.
        EXPECT_EQ(store->plugins.plugins().peek()->tone, mine);
        // Both counts are taken while the tone is held, so the comparisons below see only what
        // settling the write adds.
        const std::int64_t replaced = store->sound.toneReplaced().peek();
        const int fetched = curves();
        // The write lands at its revision and the sender runs dry.
        auto done = fake.shared->parked.at(at);
        // Removed by position so that other parked requests keep waiting; the cast is there
        // because iterator offsets are signed.
        fake.shared->parked.erase(fake.shared->parked.begin() + static_cast<std::ptrdiff_t>(at));
        done.resolve(FakeTransport::reply(200, "{}", {{"Korvel-Revision", std::to_string(c.written)}}));
        main.runUntilIdle();
        EXPECT_FALSE(store->sound.heldTone());
        EXPECT_EQ(store->plugins.plugins().peek()->tone, c.theirsComeBack ? theirs : mine);
        // A returning tone is announced once and its curves are fetched once. A dropped one must
        // do neither, since nothing on show changed.
        EXPECT_EQ(store->sound.toneReplaced().peek(), replaced + (c.theirsComeBack ? 1 : 0));
        EXPECT_EQ(curves(), fetched + (c.theirsComeBack ? 1 : 0));
    }
}

TEST_F(StoreTone, TurningRerOdudOnNotesWhetherTheOutputCanFollowAndCountsOnlyRealSwitches) {
    fake.shared->replies.assign(3, FakeTransport::reply(200, "{}"));
    store->plugins.setDacSync([](DacSyncSettings& s) { s.enabled = true; });
    // Guards the two dereferences in the next line; going on without the value would be undefined
    // behaviour.
    ASSERT_TRUE(store->plugins.plugins().peek() && store->plugins.plugins().peek()->dacSync);
    EXPECT_EQ(*store->plugins.plugins().peek()->dacSync, DacSyncSettings{.enabled = true});  // only what changed
    EXPECT_FALSE(store->plugins.turnedOnNow().peek().contains("dac-sync"));  // no rates: not offered as on
    // Enabling what is already enabled is no switch, so the event count stays at one.
    store->plugins.setDacSync([](DacSyncSettings& s) { s.enabled = true; });
    EXPECT_EQ(captured, (std::vector<AnalyticsEvent>{events::settingChanged(AnalyticsSetting::dacSync, true)}));
    main.runUntilIdle();
    // Unlike the tone body, this one spells out unset rates as null.
    EXPECT_EQ(sent().front(), R"(POST /plugins/dac-sync {"enabled":true,"max_rate":null,"idle_rate":null})");

    DeviceStatus s;
    s.availableRates = std::vector<double>{44100, 48000};
    s.dac = true;
    store->stateMerge.setStatus(s);
    // Switched off first, since only a real change from off to on is noted, and this time the
    // rates are known.
    store->plugins.setDacSync([](DacSyncSettings& d) { d.enabled = false; });
    store->plugins.setDacSync([](DacSyncSettings& d) { d.enabled = true; });
    EXPECT_TRUE(store->plugins.turnedOnNow().peek().contains("dac-sync"));
}

TEST_F(StoreTone, WhatPlaysFeedsTheHistoryOnlyWhileContextEqPlaysAndAlwaysTheReminder) {
    struct Seen : SeenMusic {
        std::vector<std::string> titles;
        void saw(const NowPlayingFormat& n, std::chrono::system_clock::time_point) override {
            titles.push_back(n.title.value_or(""));
        }
    };
    auto record = std::make_shared<Seen>();
    const std::vector<std::string>& seen = record->titles;
    int checks = 0;
    // The history is a factory and not an object. The test keeps its own pointer to the same
    // record, which also keeps the reference to its titles valid.
    store->playback.history = [record] { return record; };
    ASSERT_EQ(store->playback.seen(), record);  // made on first need, as the loop does
    store->notices.checkReminder = [&] { ++checks; };
    store->playback.adoptNowPlaying(playing("a", true));  // no context EQ settings
    Plugins p;
    p.contextEQ = ContextEQSettings{};
    store->plugins.showSettings(p);
    store->playback.adoptNowPlaying(playing("b", true));
    store->playback.adoptNowPlaying(playing("b", true));  // equal: nothing
    store->playback.adoptNowPlaying(playing("c", std::nullopt));
    store->playback.adoptNowPlaying(playing("d", false));
    // Context EQ still has settings but is now listed as bypassed, so "e" must stay out of the
    // history although it plays.
    store->plugins.received({PluginInfo{.id = "context-eq", .bypass = true}});
    store->playback.adoptNowPlaying(playing("e", true));
    EXPECT_EQ(seen, (std::vector<std::string>{"b"}));
    // Six calls give five checks: a, b, c, d and e each count once, and the repeated b is the one
    // that is ignored.
    EXPECT_EQ(checks, 5);
}

TEST_F(StoreTone, AnotherOverlayDropsTheEngineGain) {
    // States no newer than the reading: only a change of the overlay drops it.
    ContextOverlay o;
    o.preset = "p";
    daemonLaysOver(*store, o, 7);
    korvel::app::testing::readEngineGain(*store, main, fake, 3.0, 7);
    // The same overlay again must leave the reading in place. Only the move from "p" to "q" drops
    // it, with the number 7 unchanged throughout.
    daemonLaysOver(*store, o, 7);
    EXPECT_TRUE(store->volumes.engineGain().peek());
    o.preset = "q";
    daemonLaysOver(*store, o, 7);
    EXPECT_FALSE(store->volumes.engineGain().peek());
}
