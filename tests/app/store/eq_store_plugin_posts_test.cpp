// The store's plugin settings writes, bypass and retry, with a scripted transport and
// virtual time: a burst keeps one write in flight and one merged write waiting, a refused
// write rolls back to what the daemon holds, daemon states met while a write is out wait
// in the hold, and impulse files are admitted only as bounded regular files.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "app/store/eq_store.h"
#include "app/store/domains/messages_domain.h"
#include "app/store/domains/notices_domain.h"
#include "app/store/domains/plugins_domain.h"
#include "app/store/domains/sync_domain.h"
#include "app/store/sources/panel_source.h"
#include "app/store/state_merge.h"
#include "app/system/user_folders.h"
#include "tests/app/daemon_fakes.h"
#include "tests/app/scripted_store.h"

using namespace korvel::app;
using namespace std::chrono_literals;
using korvel::app::testing::FakeTransport;
using korvel::app::testing::ScriptedStore;
using korvel::app::testing::Scratch;

namespace {

// Calls the store's plugin setters and compares the settings shown, the hold kept for each plugin
// and the request lines sent. A setter changes the shown value at once and starts the sending, so
// the tests run main until it is idle before they look at sent(). Nothing lands until a parked
// request is answered, which lets a test put more changes, a daemon state or a reconnection in
// between. The two table tests that need a fresh store and transport for each row call SetUp and
// TearDown themselves.
struct PluginPosts : ScriptedStore {
    void SetUp() override {
        ScriptedStore::SetUp();
        // Gives the store an empty settings value, so that widener() and the comparisons have one
        // to look into.
        store->plugins.showSettings(Plugins{});
    }
    std::optional<WidenerSettings> widener() { return store->plugins.plugins().peek()->widener; }
    const PluginHold& widenerHold() { return store->plugins.pluginHolds().at("widener"); }
    // Leaves the speaker setup alone. In these tests it is often absent, and an absent field is
    // left out of the body, which is why the expected requests name only enabled and strength.
    static std::function<void(WidenerSettings&)> strength(WidenerStrength s) {
        return [s](WidenerSettings& w) {
            w.enabled = true;
            w.strength = s;
        };
    }
    bool asked(const std::string& line) {
        // Matches the start of a line, so "GET /state" is found whatever follows it, and a body
        // can be given in part or in full.
        for (const std::string& s : sent())
            if (s.rfind(line, 0) == 0) return true;
        return false;
    }
    static Headers revision(int r) { return {{"Korvel-Revision", std::to_string(r)}}; }
    // A state of the daemon's that carries `plugins`, merged as a read merges it.
    void daemonPlugins(const Plugins& plugins) {
        EQState s;
        s.plugins = plugins;
        s.revision = 1;
        store->stateMerge.apply(s, false);
        // Holds only while no write is out: a state met during a write waits in the hold, and the
        // comparison would fail. Call this before the first setter.
        ASSERT_EQ(store->plugins.plugins().peek(), plugins);
    }
    void answerWith(int status, const std::string& body, Headers headers) {
        ASSERT_FALSE(fake.shared->parked.empty());
        // The oldest parked request is answered. It is taken off the list before it is resolved,
        // because running the queue afterwards can park new requests.
        auto done = fake.shared->parked.front();
        fake.shared->parked.pop_front();
        done.resolve(FakeTransport::reply(status, body, std::move(headers)));
        main.runUntilIdle();
    }
};

}  // namespace

TEST_F(PluginPosts, ABurstKeepsOneWriteInFlightAndTheNewestWholeValueWaiting) {
    store->plugins.setWidener(strength(WidenerStrength::light));
    main.runUntilIdle();
    store->plugins.setWidener(strength(WidenerStrength::medium));
    // Strong replaces the waiting medium, which is never sent: a body is the whole value, so an
    // older one adds nothing.
    store->plugins.setWidener(strength(WidenerStrength::strong));
    main.runUntilIdle();
    ASSERT_EQ(sent(), std::vector<std::string>{R"(POST /plugins/widener {"enabled":true,"strength":"light"})"});
    ASSERT_TRUE(widenerHold().next);
    // Compares parsed values, so the order of keys and the spacing do not matter.
    EXPECT_EQ(widenerHold().next->body, json::Value::parse(R"({"enabled":true,"strength":"strong"})"));
    EXPECT_EQ(widener()->strength, WidenerStrength::strong);  // shown at once

    // Back to the value in flight: nothing is left to send.
    store->plugins.setWidener(strength(WidenerStrength::light));
    // Light is what the write in flight already carries, so sending it again would change nothing
    // and the waiting write is dropped.
    EXPECT_FALSE(widenerHold().next);
    answer(200, "{}");
    // The landing finds no waiting write, so the count stays at one and the hold is no longer
    // sending.
    EXPECT_EQ(sent().size(), 1u);
    EXPECT_FALSE(widenerHold().sending);
    EXPECT_FALSE(store->messages.lastError().peek());
}

// Partial writes carry only changed keys, so waiting ones are joined key by key instead of being
// replaced. A key leaves the waiting body once its value is what the daemon will hold after the
// write in flight lands.
TEST_F(PluginPosts, PartialPostsMergeAndDropKeysTheWriteInFlightAlreadyCarries) {
    Plugins p;
    // The starting point matters below: enabled, 2.0 dB and dynamic bass off are what the first
    // write is made from.
    p.loudness = Toggled{true, 2.0, false};
    store->plugins.showSettings(p);
    const PluginSlot slot = pluginSlot(&Plugins::loudness, "loudness");
    // Each change shows first, as the setters do; then only its keys are posted.
    auto change = [&](const json::Value& keys) {
        Plugins next = *store->plugins.plugins().peek();
        // The change is laid over the plugin's full body and read back, so fields that `keys` does
        // not name keep their values.
        json::Value whole = slot.body(next);
        for (auto it = keys.begin(); it != keys.end(); ++it) whole[it.key()] = it.value();
        next.loudness = json::read<Toggled>(whole);
        store->plugins.showSettings(next);
        store->plugins.post(slot, keys, std::nullopt);
        main.runUntilIdle();
    };
    change(json::Value{{"extra_loudness_db", 4.0}});
    change(json::Value{{"dynamic_bass", true}});
    // 4.0 is in flight, so 5.0 differs and has to wait; it joins the dynamic_bass key already
    // there. The waiting body then holds both keys and no third request is sent.
    change(json::Value{{"extra_loudness_db", 5.0}});
    ASSERT_EQ(sent(), std::vector<std::string>{R"(POST /plugins/loudness {"extra_loudness_db":4.0})"});
    const PluginHold& h = store->plugins.pluginHolds().at("loudness");
    ASSERT_TRUE(h.next);
    // Not a whole value: the body must be merged with later changes, not taken as the full
    // settings.
    EXPECT_FALSE(h.next->whole);
    EXPECT_EQ(h.next->body, json::Value::parse(R"({"dynamic_bass":true,"extra_loudness_db":5.0})"));
    // Setting the level back to what the write in flight was made from leaves only the rest.
    change(json::Value{{"extra_loudness_db", 4.0}});
    EXPECT_EQ(store->plugins.pluginHolds().at("loudness").next->body, json::Value::parse(R"({"dynamic_bass":true})"));
    // The write in flight does not mention dynamic_bass, but false is the value from before it.
    // The last waiting key goes, and with it the whole waiting write.
    change(json::Value{{"dynamic_bass", false}});
    EXPECT_FALSE(store->plugins.pluginHolds().at("loudness").next);
}

TEST_F(PluginPosts, ARefusedWriteRollsBackToWhatTheDaemonHoldsReadsAgainAndIsReportedOnce) {
    Plugins daemon;
    daemon.widener = WidenerSettings{false, SpeakerSetup::desktop, WidenerStrength::light};
    // Tells the store what the daemon holds before the user changes it; this is the value a
    // refusal has to restore.
    daemonPlugins(daemon);
    store->plugins.setWidener(strength(WidenerStrength::strong));
    main.runUntilIdle();
    answer(400, R"({"error":"no widener here"})");
    // The whole value returns, not just the strength: the widener is off again and has its desktop
    // setup back.
    EXPECT_EQ(widener(), daemon.widener);
    ASSERT_TRUE(store->messages.lastError().peek());
    EXPECT_TRUE(asked("GET /state"));  // the whole state again
    std::size_t writes = 0;
    // Each comparison adds 0 or 1, so this counts the widener writes among all requests, the state
    // read included.
    for (const std::string& s : sent()) writes += s.rfind("POST /plugins/widener", 0) == 0;
    EXPECT_EQ(writes, 1u);  // never resent on its own
    std::size_t errors = 0;
    for (const AnalyticsEvent& e : captured) errors += e.name == "error_shown";
    EXPECT_EQ(errors, 1u);
}

TEST_F(PluginPosts, AStateMetWhileAWriteIsOutWaitsAndIsLetInUnlessOlderThanTheWrite) {
    // The write stays parked, so the states applied below meet a hold that is busy.
    store->plugins.setWidener(strength(WidenerStrength::medium));
    main.runUntilIdle();
    EQState pushed;
    pushed.plugins = Plugins{};
    pushed.plugins->widener = WidenerSettings{true, SpeakerSetup::hifi, WidenerStrength::light};
    // Revisions decide. A state at 12 is newer than a write that landed at 11 and replaces it. A
    // state at 9 was made before that write, and showing it would bring back an old value.
    struct Case {
        std::int64_t pushedAt;
        int landedAt;
        bool letIn;
    } cases[] = {{12, 11, true}, {9, 11, false}};
    for (const Case& c : cases) {
        pushed.revision = c.pushedAt;
        store->stateMerge.apply(pushed, false);
        EXPECT_EQ(widener()->strength, WidenerStrength::medium) << "the user's value stays while its write is out";
        // The landing revision comes from the reply's header; only now can the waiting state be
        // compared with it.
        answerWith(200, "{}", revision(c.landedAt));
        EXPECT_EQ(widener()->strength, c.letIn ? WidenerStrength::light : WidenerStrength::medium)
            << c.pushedAt << " against " << c.landedAt;
        // The next round starts busy again.
        store->plugins.setWidener(strength(WidenerStrength::medium));
        main.runUntilIdle();
    }
}

TEST_F(PluginPosts, AWriteThatLandsAfterAReconnectionIsNotTakenAsTheDaemonsAndTheStateIsReadAgain) {
    Plugins daemon;
    daemon.widener = WidenerSettings{false, std::nullopt, std::nullopt};
    daemonPlugins(daemon);
    // The write belongs to the connection that is about to end.
    store->plugins.setWidener(strength(WidenerStrength::strong));
    main.runUntilIdle();
    // What every reconnection's full read does to the holds.
    store->replyGate().connection += 1;
    // The counter is raised first, so the write still out already counts as one of an earlier
    // connection when the holds are reset.
    store->plugins.reconnected();
    // Forgets earlier requests, so that the state read found below can only come from the late
    // reply.
    fake.shared->sent.clear();
    answerWith(200, "{}", revision(40));
    // The reply is a success at revision 40, but it speaks for the old connection. The store keeps
    // the last state it was told and records no landing, hence the -1 below.
    EXPECT_EQ(store->plugins.engineSaid().widener, daemon.widener);
    EXPECT_EQ(store->plugins.pluginHolds().at("widener").landed, -1);
    EXPECT_TRUE(asked("GET /state"));
    EXPECT_FALSE(store->messages.lastError().peek());
}

// A synced setting is kept from the daemon's plugin endpoint only when an applier has adopted a
// snapshot and also has a handler for local writes. With either missing, the post has to go out,
// or the change would be lost to the daemon.
TEST_F(PluginPosts, TheCrossfeedGoesThroughTheLedgerOnlyWhenOneTakesItsWrites) {
    struct Case {
        const char* what;
        bool coordinator;
        bool applier;
        bool adopted;
        bool takesWrites;
        bool posted;
    } cases[] = {
        {"no coordinator", false, false, false, false, true},
        {"a coordinator without a key applier", true, false, false, false, true},
        {"an applier that adopted no snapshot", true, true, false, true, true},
        {"an adopted applier that takes no local writes", true, true, true, false, true},
        {"an adopted applier that takes local writes", true, true, true, true, false},
    };
    for (const Case& c : cases) {
        SetUp();
        std::vector<json::Value> handed;
        if (c.coordinator) {
            store->attach(std::make_shared<SyncCoordinator>());
            if (c.applier) {
                store->syncs.keySync()->keys = std::make_shared<SyncKeyApplier>();
                // A non-empty adopted value marks the snapshot as taken; the tests rely on its
                // presence and not on its text.
                if (c.adopted) store->syncs.keySync()->keys->adopted = "epoch-1";
                if (c.takesWrites)
                    store->syncs.keySync()->keys->local = [&](SyncField field, const json::Value& v) {
                        EXPECT_EQ(field, SyncField::crossfeed);
                        handed.push_back(v);
                    };
            }
        }
        store->plugins.setCrossfeed(Crossfeed::medium);
        main.runUntilIdle();
        EXPECT_EQ(asked(R"(POST /plugins/crossfeed {"level":"medium"})"), c.posted) << c.what;
        // The handler gets the value wherever it is set, also in the third row, where nothing was
        // adopted and the post goes out as well. Being handed over is therefore not enough to hold
        // the post back.
        EXPECT_EQ(handed.size(), c.takesWrites ? 1u : 0u) << c.what;
        // The shown level does not depend on the path the write takes.
        EXPECT_EQ(store->plugins.plugins().peek()->crossfeed->level, Crossfeed::medium) << c.what;
        TearDown();
        // Requests and parked replies of this row must not be counted in the next.
        fake = FakeTransport{};
        captured.clear();
    }
}

// Only plugins in the manual_retry state are tried, in list order, so the ready crossfeed gets no
// request. The plugin list is read again at the end, whether the run finished or ran out of time.
TEST_F(PluginPosts, RetryingAllWaitingPluginsGoesOnPastAFailureAndStopsAtItsDeadline) {
    store->plugins.received({PluginInfo{.id = "tone", .version = "1.3.0", .state = "manual_retry"},
                              PluginInfo{.id = "widener", .version = "1.0.0", .state = "manual_retry"},
                              PluginInfo{.id = "crossfeed", .version = "1.0.0", .state = "ready"},
                              PluginInfo{.id = "convolver", .version = "1.0.0", .state = "manual_retry"}});
    store->plugins.tryAll();
    main.runUntilIdle();
    answer(200, R"({"id":"tone","version":"1.3.0","state":"ready"})");
    // The failure is shown to the user but does not end the run: the convolver is still retried
    // after it.
    answer(500, R"({"error":"still broken"})");
    EXPECT_TRUE(store->messages.lastError().peek());
    answer(200, R"({"id":"convolver","version":"1.0.0","state":"ready"})");
    EXPECT_EQ(sent(), (std::vector<std::string>{"POST /plugins/tone/retry", "POST /plugins/widener/retry",
                                                "POST /plugins/convolver/retry", "GET /plugins"}));
    // Each good reply updates its plugin at once; the list read is still unanswered here.
    EXPECT_EQ(store->plugins.waitingPlugins().size(), 1u);  // only the one that failed

    // A daemon that never answers one retry holds the run only until its deadline.
    fake.shared->sent.clear();
    // Drops the unanswered list read, so the second run starts with only its own request.
    fake.shared->parked.clear();
    store->plugins.tryAll();
    main.runUntilIdle();
    ASSERT_EQ(sent(), std::vector<std::string>{"POST /plugins/widener/retry"});
    // One second past the limit, in virtual time, so the test itself does not wait.
    main.advance(store->plugins.tryAllWithin + 1s);
    main.runUntilIdle();
    EXPECT_EQ(sent(), (std::vector<std::string>{"POST /plugins/widener/retry", "GET /plugins"}));
}

TEST_F(PluginPosts, ABypassReplyForAPluginNotListedIsAddedAndAFailureChangesNothing) {
    store->plugins.received({PluginInfo{.id = "tone", .version = "1.3.0", .state = "ready"}});
    SoundSource sound = store->panelSource().sound;
    // The argument says whether the plugin is on, the request whether it is bypassed, so false
    // here is sent as "bypass":true.
    sound.plugins->switchPlugin("widener", false);
    main.runUntilIdle();
    answer(200, R"({"id":"widener","version":"1.0.0","state":"ready","bypass":true})");
    ASSERT_EQ(store->plugins.hostedPlugins().peek().size(), 2u);
    // The widener was not in the list, so the reply's entry is added after the tone.
    EXPECT_EQ(store->plugins.hostedPlugins().peek()[1].bypass, true);
    EXPECT_EQ(sent(), std::vector<std::string>{R"(POST /plugins/widener/bypass {"bypass":true})"});
    const auto before = store->plugins.hostedPlugins().peek();
    sound.plugins->switchPlugin("tone", false);
    main.runUntilIdle();
    answer(503, R"({"error":"engine held"})");
    // The switch waits for the daemon's word: the list still equals the copy taken before, so
    // there is nothing to roll back.
    EXPECT_EQ(store->plugins.hostedPlugins().peek(), before);
    EXPECT_TRUE(store->messages.lastError().peek());
}

TEST_F(PluginPosts, ImpulseFilesAreCopiedUnderTheirDigestAndOnlyBoundedRegularFilesAreRead) {
    Scratch scratch("impulse");
    // Points the store's folders into the scratch directory, so the copy does not land in the
    // user's own.
    store->outside.folders = std::make_shared<UserFolders>(UserFolders{scratch.path / "support", scratch.path / "logs"});
    const auto chosen = scratch.path / "Room.wav";
    // The stream is a temporary and closes at the end of the statement, so the bytes are in the
    // file before it is read.
    std::ofstream(chosen) << "abc";
    store->plugins.adoptImpulse(chosen);
    main.runUntilIdle();
    // The FIPS 180-2 digest of "abc".
    const auto copy = scratch.path / "support" / "convolver" /
                      "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad.wav";
    ASSERT_TRUE(std::filesystem::is_regular_file(copy));
    ASSERT_TRUE(store->plugins.plugins().peek()->convolver);
    EXPECT_EQ(store->plugins.plugins().peek()->convolver->file, std::filesystem::absolute(copy).string());
    // The file on disk is named by its digest, so the name the user chose is kept beside it.
    EXPECT_EQ(store->plugins.plugins().peek()->convolver->name, "Room.wav");
    EXPECT_EQ(store->plugins.plugins().peek()->convolver->enabled, true);
    ASSERT_FALSE(sent().empty());
    EXPECT_NE(sent().front().find("POST /plugins/convolver"), std::string::npos);

    // The accepted settings serve as the mark for the refusals: each must leave them untouched.
    const auto settings = store->plugins.plugins().peek()->convolver;
    const auto fifo = scratch.path / "pipe.wav";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto big = scratch.path / "big.wav";
    std::ofstream(big) << std::string(1024, 'x');
    // The limit is lowered so that a file of 1024 bytes is already too big.
    store->plugins.impulseLimit = 1000;
    for (const std::filesystem::path& refused : std::vector<std::filesystem::path>{fifo, big, scratch.path, scratch.path / "missing.wav"}) {
        // Clears the error of the path before, so each path has to raise its own.
        store->messages.clear();
        store->plugins.adoptImpulse(refused);  // returns: nothing blocks on a pipe with no writer
        EXPECT_TRUE(store->messages.lastError().peek()) << refused;
        EXPECT_EQ(store->plugins.plugins().peek()->convolver, settings) << refused;
    }
}

// Each setter shows the complete new value but sends just the key it changed, so a write cannot
// undo fields the user did not touch.
TEST_F(PluginPosts, StageSwitchesAndLimiterSettingsShowAtOnceAndSendOnlyWhatChanged) {
    struct Case {
        const char* what;
        std::optional<Toggled> limiterBefore;
        std::function<void(EQStore&)> act;
        std::string sent;  // the one request, or "" for none
        std::optional<Toggled> limiterAfter, loudnessAfter;
        int acted;         // the user acted on the clipping notice
        bool ledger = false;  // an adopted key applier takes the synced switches
    };
    // All three fields are set, so a field lost by a setter shows up in the comparison.
    const Toggled full{true, 3.0, true};
    const Case cases[] = {
        {"the limiter off keeps its settings", full,
         [](EQStore& s) { s.plugins.setToggle(&Plugins::limiter, "limiter", AnalyticsSetting::limiter, false); },
         R"(POST /plugins/limiter {"enabled":false})", Toggled{false, 3.0, true}, std::nullopt, 1},
        {"loudness on from nothing", std::nullopt,
         [](EQStore& s) { s.plugins.setToggle(&Plugins::loudness, "loudness", AnalyticsSetting::loudness, true); },
         R"(POST /plugins/loudness {"enabled":true})", std::nullopt, Toggled{true, std::nullopt, std::nullopt}, 0},
        {"extra loudness leaves the switch absent", std::nullopt, [](EQStore& s) { s.plugins.setExtraLoudness(2.5); },
         R"(POST /plugins/limiter {"extra_loudness_db":2.5})", Toggled{std::nullopt, 2.5, std::nullopt},
         std::nullopt, 0},
        {"dynamic bass keeps the rest", full, [](EQStore& s) { s.plugins.setDynamicBass(false); },
         R"(POST /plugins/limiter {"dynamic_bass":false})", Toggled{true, 3.0, false}, std::nullopt, 0},
        {"a synced limiter goes to the ledger", full,
         [](EQStore& s) { s.plugins.setToggle(&Plugins::limiter, "limiter", AnalyticsSetting::limiter, false); }, "",
         Toggled{false, 3.0, true}, std::nullopt, 1, true},
        {"loudness is not synced", std::nullopt,
         [](EQStore& s) { s.plugins.setToggle(&Plugins::loudness, "loudness", AnalyticsSetting::loudness, true); },
         R"(POST /plugins/loudness {"enabled":true})", std::nullopt, Toggled{true, std::nullopt, std::nullopt}, 0,
         true},
    };
    // The setters for extra loudness and dynamic bass write to the limiter, not to the plugin
    // called loudness. Of the switches, turning the limiter off counts as acting on the clipping
    // notice, whether it is posted or goes to the ledger.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        Plugins before;
        before.limiter = c.limiterBefore;
        store->plugins.showSettings(before);
        int acted = 0;
        store->notices.userActed = [&] { ++acted; };
        std::vector<SyncField> handed;
        if (c.ledger) {
            store->attach(std::make_shared<SyncCoordinator>());
            store->syncs.keySync()->keys = std::make_shared<SyncKeyApplier>();
            store->syncs.keySync()->keys->adopted = "epoch-1";
            // Only the field is kept, as the values are checked through the shown settings.
            store->syncs.keySync()->keys->local = [&](SyncField field, const json::Value&) { handed.push_back(field); };
        }
        c.act(*store);
        main.runUntilIdle();
        const auto requests = sent();
        // Only plugin posts are ruled out in the ledger row; other requests would not fail it.
        if (c.sent.empty())
            EXPECT_FALSE(asked("POST /plugins/"));
        else
            EXPECT_EQ(requests, std::vector<std::string>{c.sent});
        EXPECT_EQ(store->plugins.plugins().peek()->limiter, c.limiterAfter);
        EXPECT_EQ(store->plugins.plugins().peek()->loudness, c.loudnessAfter);
        EXPECT_EQ(acted, c.acted);
        // One handover in the row that expects no request, none elsewhere. Loudness stays a plain
        // post even with an adopted applier, because it is not synced.
        EXPECT_EQ(handed.size(), c.ledger && c.sent.empty() ? 1u : 0u);
        TearDown();
        fake = FakeTransport{};
        captured.clear();
    }
}
