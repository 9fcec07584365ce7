// The store's change handlers and operations of its core, plugin and volume groups, with
// a scripted transport and virtual time.
#include <gtest/gtest.h>

#include "app/store/eq_store.h"
#include "app/store/connection_loop.h"
#include "app/store/domains/band_solo.h"
#include "app/store/domains/compare_hold.h"
#include "app/store/domains/editing_domain.h"
#include "app/store/domains/health_domain.h"
#include "app/store/domains/levels_domain.h"
#include "app/store/domains/measurements_domain.h"
#include "app/store/domains/messages_domain.h"
#include "app/store/domains/notices_domain.h"
#include "app/store/domains/plugins_domain.h"
#include "app/store/domains/presets_domain.h"
#include "app/store/domains/quit_domain.h"
#include "app/store/domains/remote_domain.h"
#include "app/store/domains/volume_domain.h"
#include "app/store/enabled_switch.h"
#include "app/store/state_merge.h"
#include "tests/app/daemon_says.h"
#include "tests/app/fake_transport.h"
#include "tests/app/read_engine_gain.h"
#include "tests/app/run_task.h"
#include "tests/app/scripted_store.h"

using namespace korvel::app;
using namespace std::chrono_literals;
using korvel::app::testing::FakeTransport;
using korvel::app::testing::daemonLists;

namespace {

struct StoreCore : korvel::app::testing::ScriptedStore {
    EQStore::Date date = EQStore::Date(std::chrono::seconds(1'800'000'000));
    std::vector<std::string> logged;

    void SetUp() override {
        ScriptedStore::SetUp();
        store->outside.clock = [this] { return date; };
        store->outside.log = [this](const std::string& line) { logged.push_back(line); };
    }
    static Volume hardware(double db, std::string device = "dac") {
        Volume v;
        v.db = db;
        v.device = std::move(device);
        return v;
    }
    // The daemon's state published at `revision`, the equaliser `on`.
    void published(std::int64_t revision, bool on) {
        EQState s;
        s.revision = revision;
        s.enabled = on;
        store->stateMerge.apply(s, false);
    }
    void status(std::optional<std::string> output, std::optional<double> rate,
                std::optional<VolumeRead> read = VolumeRead::fresh) {
        DeviceStatus s;
        s.outputName = std::move(output);
        s.sampleRate = rate;
        s.volumeRead = read;
        store->stateMerge.setStatus(s);
    }
    // The daemon's hardware volume at -20 dB, moved to -15 dB and, while that write is on
    // its way (the transport holds it), to -10 dB: the change that waits.
    void changeBehindAWrite() {
        Volume v = hardware(-20);
        v.minDb = -60;
        store->volumes.pushed(v);
        store->volumes.setVolume(-15);
        main.runUntilIdle();
        ASSERT_EQ(fake.shared->parked.size(), 1u);
        store->volumes.setVolume(-10);
        ASSERT_EQ(store->volumes.volumePending().peek().db, -10.0);
    }
    // An engine-gain readout the daemon gave: a cut of 3 dB at revision 7.
    void showGain() {
        korvel::app::testing::readEngineGain(*store, main, fake, 3.0, 7);
        ASSERT_TRUE(store->volumes.engineGain().peek());
    }
};

}  // namespace

TEST_F(StoreCore, ThreeSwitchesWithinTwentySecondsMeanTheUserCompared) {
    for (int i = 0; i < 3; ++i) fake.shared->replies.push_back(FakeTransport::reply(200, "{}"));
    store->enabledSwitch().set(false);
    date += 10s;
    store->enabledSwitch().set(true);
    date += 10500ms;  // the first and third are 20.5 s apart
    store->enabledSwitch().set(false);
    EXPECT_FALSE(store->enabledSwitch().compared().peek());
    for (int i = 0; i < 1; ++i) fake.shared->replies.push_back(FakeTransport::reply(200, "{}"));
    date += 9500ms;  // now the last three lie exactly 20 s apart
    store->enabledSwitch().set(true);
    EXPECT_TRUE(store->enabledSwitch().compared().peek());
    EXPECT_EQ(store->enabledSwitch().toggles.size(), 3u);
    main.runUntilIdle();
    EXPECT_EQ(sent(), (std::vector<std::string>{
                          R"(POST /enabled {"enabled":false})", R"(POST /enabled {"enabled":true})",
                          R"(POST /enabled {"enabled":false})", R"(POST /enabled {"enabled":true})",
                          // Only the newest switch on reads the engine gain.
                          "GET /state"}));
}

TEST_F(StoreCore, SwitchingOffEndsASoloAndTellsTheNotifierSwitchingOnDoesNot) {
    int acted = 0, reminded = 0;
    store->notices.userActed = [&] { ++acted; };
    store->notices.followEnabled = [&] { ++reminded; };
    store->solo.toggleSolo(2);
    store->enabledSwitch().set(true);  // already on: the reminder still follows
    EXPECT_EQ(store->solo.soloBand().peek(), 2);
    EXPECT_EQ(reminded, 1);
    store->enabledSwitch().set(false);
    EXPECT_EQ(store->solo.soloBand().peek(), std::nullopt);
    EXPECT_EQ(acted, 1);
    EXPECT_EQ(reminded, 2);
}

TEST_F(StoreCore, AFailedSwitchShowsTheFailureAndRereads) {
    fake.shared->replies.push_back(FakeTransport::reply(500, R"({"error":"engine busy"})"));
    store->enabledSwitch().set(false);
    main.runUntilIdle();
    EXPECT_TRUE(store->messages.lastError().peek());
    EXPECT_FALSE(store->health.enabled().peek());  // kept until the daemon's value comes back
    auto requests = sent();
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ(requests[1], "GET /state");
    // The switch is counted, and so is the failure, by its kind and the daemon's status.
    const std::vector<AnalyticsEvent> expected = {
        {"eq_toggled", {{"enabled", false}}},
        {"error_shown", {{"action", "enable"}, {"reason", "korveld"}, {"status", 500}}},
    };
    EXPECT_EQ(captured, expected);
    main.advance(std::chrono::seconds(4));
    EXPECT_FALSE(store->messages.lastError().peek());  // an error shows for 4 s
}

// State the daemon published before it took a switch, arriving after the click, leaves the
// switch as the user set it; state published after the switch landed is followed, another
// client's change included, also when it came before the switch's answer.
TEST_F(StoreCore, TheSwitchIsHeldAgainstStateOlderThanItsWrite) {
    published(5, true);
    store->enabledSwitch().set(false);
    main.runUntilIdle();
    ASSERT_EQ(fake.shared->parked.size(), 1u);  // POST /enabled on its way
    published(6, true);                          // published before korveld took the switch
    EXPECT_FALSE(store->health.enabled().peek());
    auto done = fake.shared->parked.front();
    fake.shared->parked.pop_front();
    done.resolve(FakeTransport::reply(200, "{}", {{"Korvel-Revision", "8"}}));
    main.runUntilIdle();
    published(7, true);  // still older than the switch
    EXPECT_FALSE(store->health.enabled().peek());
    published(8, false);
    EXPECT_FALSE(store->health.enabled().peek());
    published(9, true);  // switched on elsewhere after this one landed
    EXPECT_TRUE(store->health.enabled().peek());

    // A new connection, to a daemon that started again and counts its revisions from its
    // own start: its state is followed, never held against the ended connection's.
    store->stateMerge.readStarting();
    published(3, false);
    EXPECT_FALSE(store->health.enabled().peek());
    published(4, true);
    EXPECT_TRUE(store->health.enabled().peek());

    // Another client's switch, published after korveld took this one but come before its
    // answer, is shown once the answer lands: no later state brings it again.
    store->enabledSwitch().set(false);
    main.runUntilIdle();
    ASSERT_EQ(fake.shared->parked.size(), 1u);
    published(5, false);  // this switch
    published(6, true);   // the other client's
    EXPECT_FALSE(store->health.enabled().peek());
    done = fake.shared->parked.front();
    fake.shared->parked.pop_front();
    done.resolve(FakeTransport::reply(200, "{}", {{"Korvel-Revision", "5"}}));
    main.runUntilIdle();
    EXPECT_TRUE(store->health.enabled().peek());
}

// A switch thrown while the one before is still on its way leaves that one to end (the
// gate judges its reply): answered in either order, both end their hold, and the state
// published after them both is followed, another client's switch included.
TEST_F(StoreCore, SwitchesOvertakenOnTheirWayStillEndTheirHolds) {
    struct Case {
        const char* what;
        bool newer_first;  // the newer switch is answered before the older
        bool older_fails;
    };
    for (const Case c : {Case{"answered in order", false, false}, Case{"the newer answered first", true, false},
                         Case{"the older failing after the newer landed", true, true}}) {
        SCOPED_TRACE(c.what);
        store->stateMerge.readStarting();
        published(1, true);
        store->enabledSwitch().set(false);
        main.runUntilIdle();
        store->enabledSwitch().set(true);
        main.runUntilIdle();
        ASSERT_EQ(fake.shared->parked.size(), 2u);
        auto older = fake.shared->parked.front();
        auto newer = fake.shared->parked.back();
        fake.shared->parked.clear();
        const auto answer = [&](auto& done, std::int64_t revision, bool fails) {
            if (fails) done.resolve(FakeTransport::reply(500, R"({"error":"busy"})"));
            else done.resolve(FakeTransport::reply(200, "{}", {{"Korvel-Revision", std::to_string(revision)}}));
            main.runUntilIdle();
        };
        if (c.newer_first) {
            answer(newer, 3, false);
            answer(older, 2, c.older_fails);
        } else {
            answer(older, 2, c.older_fails);
            answer(newer, 3, false);
        }
        fake.shared->parked.clear();  // a failure's read of the state
        EXPECT_TRUE(store->health.enabled().peek());
        published(4, false);  // another client switched off since
        EXPECT_FALSE(store->health.enabled().peek());
        published(5, true);
        EXPECT_TRUE(store->health.enabled().peek());
    }
}

TEST_F(StoreCore, SwitchingOffWhileAReadoutShowsMarksItForOneCarryOver) {
    showGain();
    store->health.enabledCame(false);
    EXPECT_TRUE(store->volumes.offPending());
    // A state one revision on that says off keeps the readout, with the new revision.
    store->stateMerge.follow("state", R"({"enabled":false,"selected":"flat","revision":8})", 8);
    ASSERT_TRUE(store->volumes.engineGain().peek());
    EXPECT_EQ(store->volumes.engineGain().peek()->revision, 8);
    EXPECT_FALSE(store->volumes.offPending());
    // A state no newer than the readout keeps it; the next one drops it: one carry-over.
    store->stateMerge.follow("state", R"({"enabled":false,"selected":"flat","revision":8})", 8);
    EXPECT_TRUE(store->volumes.engineGain().peek());
    store->stateMerge.follow("state", R"({"enabled":false,"selected":"flat","revision":9})", 9);
    EXPECT_FALSE(store->volumes.engineGain().peek());
}

TEST_F(StoreCore, RelaunchQuitsOnlyWhenTheHelperStarted) {
    int quits = 0;
    store->quit.quit = [&] { ++quits; };
    store->quit.startRelauncher = [] {};
    store->quit.relaunch();
    EXPECT_EQ(quits, 1);
    store->quit.startRelauncher = [] { throw std::runtime_error("no shell"); };
    store->quit.relaunch();
    EXPECT_EQ(quits, 1);
    // The failure's kind only: its text may name a path.
    EXPECT_EQ(logged, std::vector<std::string>{"korvel: starting the relaunch helper: std::runtime_error 0"});
    ASSERT_TRUE(store->messages.lastError().peek());
    EXPECT_EQ(store->messages.lastError().peek()->english, "Couldn't restart korvel: quit it and open it again.");
}

TEST_F(StoreCore, AnUnreadHardwareVolumeIsShownAfterTwoUnbrokenSeconds) {
    store->volumes.pushed(hardware(-20));
    status("DAC", 48000, VolumeRead::unread);
    EXPECT_FALSE(store->volumes.volumeRowShown());
    main.advance(1900ms);
    EXPECT_FALSE(store->volumes.volumeUnreadShown().peek());
    main.advance(100ms);
    EXPECT_TRUE(store->volumes.volumeUnreadShown().peek());
    EXPECT_TRUE(store->volumes.volumeRowShown());

    // A fresh read hides the line at once and shows the row.
    status("DAC", 48000, VolumeRead::fresh);
    EXPECT_FALSE(store->volumes.volumeUnreadShown().peek());
    EXPECT_TRUE(store->volumes.volumeRowShown());
    // Unread again, then fresh within the wait: the line never shows.
    status("DAC", 48000, VolumeRead::unread);
    main.advance(1s);
    status("DAC", 48000, VolumeRead::fresh);
    main.advance(5s);
    EXPECT_FALSE(store->volumes.volumeUnreadShown().peek());

    // A software volume is never waited for.
    Volume software = hardware(-20);
    software.software = true;
    store->volumes.pushed(software);
    status("DAC", 48000, VolumeRead::unread);
    main.advance(5s);
    EXPECT_FALSE(store->volumes.volumeUnreadShown().peek());
    EXPECT_TRUE(store->volumes.volumeRowShown());
}

// The daemon as the connection loop meets it: its state, whose status has the output's
// volume unread, and its hardware volume read on each connection; its event stream stays
// open until the test ends it. While it is away every request is refused.
struct LoopDaemon {
    bool away = false;
    std::shared_ptr<LineFeed> events;  // the open stream's reader

    ZovClient client() {
        ZovClient client;
        client.transport = [this](HttpRequest request) {
            return Async<HttpExchange>([this, request](Completion<HttpExchange> done, Executor&) -> Async<HttpExchange>::Abort {
                const std::string path = request.url.path().toStdString();
                if (away)
                    done.fail(std::make_exception_ptr(ConnectionRefused("Connection refused")));
                else if (path == "/state")
                    done.resolve(FakeTransport::reply(200, json::encode(state())));
                else if (path == "/presets")
                    done.resolve(FakeTransport::reply(200, "[]"));
                else if (path == "/volume")
                    done.resolve(FakeTransport::reply(200, json::encode(StoreCore::hardware(-20))));
                else
                    done.resolve(FakeTransport::reply(404, R"({"error":"no route"})"));
                return {};
            });
        };
        client.eventLines = [this](const QUrl&, std::shared_ptr<LineFeed> lines) -> std::function<void()> {
            events = std::move(lines);
            return [] {};
        };
        return client;
    }
    static EQState state() {
        EQState s;
        s.enabled = true;
        s.status = DeviceStatus{.outputName = "DAC", .sampleRate = 48000.0, .volumeRead = VolumeRead::unread};
        return s;
    }
};

TEST(StoreConnection, ConnectingOrLosingTheDaemonStartsTheUnreadWaitOver) {
    VirtualExecutor main;
    LoopDaemon daemon;
    EQStore store(daemon.client(), main);
    store.outside.log = [](const std::string&) {};
    int connects = 0;
    Executor::TimePoint connectedAt;
    Observation counting = store.connectionLoop.connection().observe([&] {
        if (!store.connectionLoop.connection().peek().connected()) return;
        ++connects;
        connectedAt = main.now();
    });
    const auto connectedAgain = [&](int times) { return main.runUntil([&] { return connects == times; }); };
    const auto unreadShownAfter = [&](Executor::Duration since) {
        main.advance(connectedAt + since - main.now());
        return store.volumes.volumeUnreadShown().peek();
    };
    ScopedJob loop(spawn(main, store.connectionLoop.run()));
    ASSERT_TRUE(connectedAgain(1));
    ASSERT_TRUE(store.volumes.volume().peek());  // the hardware volume, read on connecting
    main.advance(1500ms);

    // The stream ends and the loop connects again at once: two more seconds from there.
    daemon.events->end();
    ASSERT_TRUE(connectedAgain(2));
    EXPECT_FALSE(unreadShownAfter(1999ms));
    EXPECT_TRUE(unreadShownAfter(2s));

    // The daemon goes: its volume goes with it, and no line shows while it is away,
    // however often the loop is refused.
    daemon.away = true;
    daemon.events->end();
    ASSERT_TRUE(main.runUntil([&] { return store.connectionLoop.connection().peek().state == EQStore::Connection::State::unreachable; }));
    EXPECT_FALSE(store.volumes.volumeUnreadShown().peek());
    main.advance(5s);
    EXPECT_FALSE(store.volumes.volumeUnreadShown().peek());
    EXPECT_FALSE(store.volumes.volumeRowShown());

    // Back: the wait starts at the new connection.
    daemon.away = false;
    main.advance(1s);
    ASSERT_TRUE(connectedAgain(3));
    EXPECT_FALSE(unreadShownAfter(1999ms));
    EXPECT_TRUE(unreadShownAfter(2s));
}

TEST_F(StoreCore, TheStatusHandlerTellsApartARateChangeAndAnOutputChange) {
    int followed = 0;
    store->notices.followOutput = [&] { ++followed; };
    status("DAC", 48000);
    EXPECT_EQ(followed, 1);  // from no output to "DAC"
    showGain();
    status("DAC", 48000);  // nothing changed
    EXPECT_TRUE(store->volumes.engineGain().peek());
    status("DAC", 96000);  // the rate alone
    EXPECT_FALSE(store->volumes.engineGain().peek());
    EXPECT_EQ(followed, 1);
    showGain();
    status("Speakers", 96000);
    EXPECT_FALSE(store->volumes.engineGain().peek());
    EXPECT_EQ(followed, 2);

    // A pending volume that can no longer be written is forgotten on the next status.
    changeBehindAWrite();
    status("Speakers", 96000, VolumeRead::stale);
    EXPECT_EQ(store->volumes.volumePending().peek(), VolumeRequest{});
}

TEST_F(StoreCore, ForgettingAnUnwritableVolumeRestoresTheDaemonsValue) {
    status("DAC", 48000, VolumeRead::fresh);
    changeBehindAWrite();
    EXPECT_FALSE(store->volumes.dropUnwritableVolume());
    EXPECT_EQ(store->volumes.volumePending().peek().db, -10.0);

    // A local change over a volume whose reading went stale is undone.
    EXPECT_EQ(store->volumes.volume().peek()->db, -10);
    EXPECT_EQ(store->volumes.volumeApplied()->db, -20);
    status("DAC", 48000, VolumeRead::stale);
    EXPECT_EQ(store->volumes.volume().peek()->db, -20);
    EXPECT_EQ(store->volumes.volumePending().peek(), VolumeRequest{});

    // A change waiting when the daemon is lost has no volume left to go to.
    status("DAC", 48000, VolumeRead::fresh);
    store->volumes.setVolume(-12);
    EXPECT_EQ(store->volumes.volumePending().peek().db, -12.0);
    store->volumes.lost();
    EXPECT_TRUE(store->volumes.dropUnwritableVolume());
    EXPECT_EQ(store->volumes.volumePending().peek(), VolumeRequest{});
}

TEST_F(StoreCore, RaisingTheVolumeSoonAfterChoosingAPresetReadsTheEngineGain) {
    struct Case {
        const char* what;
        std::chrono::seconds after;
        double to;
        std::string device;
        bool raised;
    } cases[] = {
        {"raised after 29 s", 29s, -10, "dac", true},
        {"raised after 31 s", 31s, -10, "dac", false},
        {"on another device", 5s, -10, "other", false},
        {"lowered", 5s, -30, "dac", false},
    };
    for (const auto& c : cases) {
        fake.shared->sent.clear();
        SetUp();  // a fresh store for each case
        store->volumes.pushed(hardware(-20));
        store->volumes.presetChosen(std::nullopt);
        date += c.after;
        store->volumes.pushed(hardware(c.to, c.device));
        EXPECT_EQ(store->volumes.raisedAfterPreset().peek(), c.raised) << c.what;
        main.runUntilIdle();
        EXPECT_EQ(sent().size(), c.raised ? 1u : 0u) << c.what;
    }
}

TEST_F(StoreCore, AVolumeReportEqualToTheShownOneKeepsTheReadout) {
    store->volumes.pushed(hardware(-20));
    showGain();
    store->volumes.pushed(hardware(-20));
    EXPECT_TRUE(store->volumes.engineGain().peek());
    store->volumes.pushed(hardware(-19));
    EXPECT_FALSE(store->volumes.engineGain().peek());
}

TEST_F(StoreCore, TheEngineGainReadInstallsOnlyAReplyNothingOvertook) {
    Headers revision{{"Korvel-Revision", "12"}};
    fake.shared->replies.push_back(
        FakeTransport::reply(200, R"({"headroom":{"preamp_db":-6,"trim_db":-1.5,"loudness_db":-4}})", revision));
    store->volumes.readEngineGain();
    main.runUntilIdle();
    ASSERT_TRUE(store->volumes.engineGain().peek());
    // Preamp and trim add to a cut of 7.5 dB; the gap is loudness plus trim.
    EXPECT_DOUBLE_EQ(store->volumes.engineGain().peek()->cutDb, 7.5);
    EXPECT_DOUBLE_EQ(*store->volumes.engineGain().peek()->gapDb, -5.5);
    EXPECT_EQ(store->volumes.engineGain().peek()->revision, 12);

    // Dropped while in flight: the reply installs nothing, even without a readout.
    store->volumes.dropEngineGain();
    store->volumes.readEngineGain();
    main.runUntilIdle();
    ASSERT_EQ(fake.shared->parked.size(), 1u);  // the read is in flight
    store->volumes.dropEngineGain();
    fake.shared->parked.front().resolve(FakeTransport::reply(200, R"({"headroom":{"preamp_db":-3,"trim_db":0}})"));
    main.runUntilIdle();
    EXPECT_FALSE(store->volumes.engineGain().peek());
}

TEST_F(StoreCore, PluginSettingsForgetStagesTheDaemonShowsOff) {
    struct Case {
        const char* what;
        const char* plugins;
        bool crossfeedKept;
        bool dacSyncKept;
    } cases[] = {
        {"no settings for either", R"({})", true, true},
        {"crossfeed level absent", R"({"crossfeed":{}})", false, true},
        {"crossfeed off", R"({"crossfeed":{"level":"off"}})", false, true},
        {"crossfeed medium", R"({"crossfeed":{"level":"medium"}})", true, true},
        {"sync enabled absent", R"({"dac-sync":{}})", true, false},
        {"sync on", R"({"dac-sync":{"enabled":true}})", true, true},
    };
    for (const auto& c : cases) {
        store->plugins.note("crossfeed", true);
        store->plugins.note("dac-sync", true);
        store->plugins.showSettings(json::decode<Plugins>(c.plugins));
        EXPECT_EQ(store->plugins.turnedOnNow().peek().contains("crossfeed"), c.crossfeedKept) << c.what;
        EXPECT_EQ(store->plugins.turnedOnNow().peek().contains("dac-sync"), c.dacSyncKept) << c.what;
    }
    // Noting what is already noted assigns nothing.
    int assigned = 0;
    Observation counted = store->plugins.turnedOnNow().observe([&] { ++assigned; });
    ASSERT_TRUE(store->plugins.turnedOnNow().peek().contains("crossfeed"));
    store->plugins.note("crossfeed", false);
    store->plugins.note("crossfeed", false);
    EXPECT_EQ(assigned, 1);
}

TEST_F(StoreCore, TheSamePluginSettingsKeepTheReadoutButStillFollowTheRemote) {
    int follows = 0;
    store->remotes.followRemoteRunning = [&](bool) { ++follows; };
    store->plugins.showSettings(json::decode<Plugins>(R"({"limiter":{"enabled":true}})"));
    showGain();
    store->plugins.showSettings(json::decode<Plugins>(R"({"limiter":{"enabled":true}})"));
    EXPECT_TRUE(store->volumes.engineGain().peek());
    EXPECT_EQ(follows, 2);
    store->plugins.showSettings(json::decode<Plugins>(R"({"limiter":{"enabled":false}})"));
    EXPECT_FALSE(store->volumes.engineGain().peek());
}

TEST_F(StoreCore, HostedPluginsAnswerWhetherTheyAreEnabledOrWaiting) {
    auto list = json::decode<std::vector<PluginInfo>>(
        R"([{"id":"a","version":"1"},{"id":"b","version":"1","bypass":true,"state":"manual_retry"},
            {"id":"c","version":"1","bypass":false,"state":"ready"}])");
    store->plugins.received(list);
    EXPECT_TRUE(store->plugins.pluginEnabled("a"));
    EXPECT_FALSE(store->plugins.pluginEnabled("b"));
    EXPECT_TRUE(store->plugins.pluginEnabled("c"));
    EXPECT_TRUE(store->plugins.pluginEnabled("not-hosted"));
    ASSERT_EQ(store->plugins.waitingPlugins().size(), 1u);
    EXPECT_EQ(store->plugins.waitingPlugins()[0].id, "b");

    // The same entries in another order count as a change.
    showGain();
    std::swap(list[0], list[2]);
    store->plugins.received(list);
    EXPECT_FALSE(store->volumes.engineGain().peek());
}

TEST_F(StoreCore, TheEngineGainIsNotReadIntoTheStoreWhileACompareSweepTuneOrMeasurementRuns) {
    const std::string reply = R"({"headroom":{"preamp_db":-6,"trim_db":0}})";
    // The store's own Sweep Tune session, told of the daemon's session documents, and its
    // room measurement, which says whether a half runs.
    struct Measurement final : RoomMeasurement {
        bool* measuring;
        explicit Measurement(bool* flag) : measuring(flag) {}
        bool running() const override { return *measuring; }
    };
    bool measuring = false;
    store->measurements.makers.room = [&](const ZovClient&, Executor::Duration) {
        return std::make_unique<Measurement>(&measuring);
    };
    (void)store->measurements.room();
    SweepTuneState session;
    session.run = "run";
    // A draft edited in the editor: a hold compares it with the preset as the editor opened.
    Preset listed;
    listed.id = "a";
    listed.bands = {Band{}};
    daemonLists(*store, {listed});
    store->stateMerge.select("a");
    store->editing.editorOpened();
    ASSERT_TRUE(store->edit(false, [](Preset& p) { p.bands[0].gain = 3; }));
    for (int busy = 0; busy < 4; ++busy) {
        store->compare.release();
        main.runUntilIdle();  // what the edit and the compare send waits for its answer
        session.status = SweepTuneState::Status::idle;
        ++session.version;
        store->measurements.sweepTune().adopt(session);
        measuring = false;
        showGain();  // read before the compare, the Sweep Tune or the measurement starts
        if (busy == 1) {
            store->compare.hold();
            ASSERT_TRUE(store->compare.comparing().peek());
            main.runUntilIdle();
        }
        if (busy == 2) {
            session.status = SweepTuneState::Status::active;
            ++session.version;
            store->measurements.sweepTune().adopt(session);
            ASSERT_TRUE(store->measurements.sweepTuneActive());
        }
        measuring = busy == 3;
        fake.shared->replies.push_back(FakeTransport::reply(200, reply));
        store->volumes.readEngineGain();
        main.runUntilIdle();
        if (busy == 0) {
            ASSERT_TRUE(store->volumes.engineGain().peek());
            EXPECT_DOUBLE_EQ(store->volumes.engineGain().peek()->cutDb, 6);
        } else {
            EXPECT_FALSE(store->volumes.engineGain().peek()) << busy;
        }
    }
}

TEST(StoreLevels, TheLiveLevelStreamYieldsEachFramesPeakAndClosesWhenDropped) {
    VirtualExecutor main;
    ZovClient client;
    std::vector<std::string> opened;
    bool ends = true, stopped = false;
    client.eventLines = [&](const QUrl& url, std::shared_ptr<LineFeed> feed) -> std::function<void()> {
        opened.push_back(url.path().toStdString());
        if (!ends) return [&] { stopped = true; };
        for (const char* line : {R"(data: {"bins":[1,2],"level":{"peakDb":-6.5,"holdDb":-3,"limiting":true}})", "",
                                 "event: spectrum", R"(data: {"level":{"holdDb":-3}})", "",  // no peak
                                 "data: not json", "", R"(data: {"bins":[]})", "",
                                 R"(data: {"level":{"peakDb":"loud"}})", "", R"(data: {"level":{"peakDb":0}})", ""})
            feed->line(line);
        feed->end();
        return [] {};
    };
    EQStore store(client, main);
    auto read = [&]() -> Task<std::vector<std::optional<double>>> {
        PeakLevels levels = store.levels.levels();
        std::vector<std::optional<double>> peaks;
        for (;;) {
            auto next = co_await levels.next();
            if (!next) break;
            peaks.push_back(*next);
        }
        co_return peaks;
    };
    const std::vector<std::optional<double>> expected = {-6.5, std::nullopt, std::nullopt, std::nullopt,
                                                         std::nullopt, 0.0};
    EXPECT_EQ(korvel::app::testing::run(main, read()), expected);
    EXPECT_EQ(opened, std::vector<std::string>{"/spectrum"});

    // A listener that stops closes the stream.
    ends = false;
    std::optional<PeakLevels> listening = store.levels.levels();
    EXPECT_FALSE(stopped);
    listening.reset();
    EXPECT_TRUE(stopped);
}
