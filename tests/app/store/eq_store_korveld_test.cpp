// The store against the real korveld on loopback: it connects, reads everything, follows
// the daemon's events, comes back after the daemon is killed and started again, and on a
// cold start reads the daemon as soon as it listens.
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QUuid>

#include "app/runtime/qt_executor.h"
#include "app/store/eq_store.h"
#include "app/store/connection_loop.h"
#include "app/store/domains/health_domain.h"
#include "app/store/domains/messages_domain.h"
#include "app/store/domains/playback_domain.h"
#include "app/store/domains/plugins_domain.h"
#include "app/store/domains/presets_domain.h"
#include "app/store/domains/remote_domain.h"
#include "app/store/domains/sound_domain.h"
#include "app/store/domains/sync_domain.h"
#include "app/store/domains/volume_domain.h"
#include "app/store/enabled_switch.h"
#include "app/store/state_merge.h"
#include "app/store/main_work.h"
#include "tests/app/korveld_fixture.h"
#include "tests/support/free_port.h"

using namespace korvel::app;
using namespace std::chrono_literals;
namespace kt = korvel::testing;

namespace {

struct StoreOnKorveld : korvel::app::testing::KorveldTest {
    std::unique_ptr<EQStore> store;
    Job loop;
    std::vector<std::string> logged;

    // The client the store is made with, once the daemon listens.
    virtual void prepare() {}

    void SetUp() override {
        KorveldTest::SetUp();
        prepare();
        store = std::make_unique<EQStore>(client, main);
        store->outside.log = [this](const std::string& line) { logged.push_back(line); };
        loop = spawn(main, store->connectionLoop.run());
    }
    void TearDown() override {
        loop.cancel();
        main.runUntil([&] { return loop.done(); });
        store.reset();
        main.runUntilIdle();
    }

    bool connected() { return store->connectionLoop.connection().peek().state == EQStore::Connection::State::connected; }

    // Another client's selection of a preset other than `than`. The id is copied out of
    // the store's list first: the call runs the store's loop, which may replace that list
    // (and the selection `than` may name) while the daemon answers.
    std::string selectElsewhere(std::string than) {
        std::string other;
        for (const Preset& p : store->presets.presets().peek())
            if (p.id != than) {
                other = p.id;
                break;
            }
        if (other.empty()) return {};
        using Body = std::map<std::string, std::string>;
        call<json::Value, Body>("POST", "/presets/select", Body{{"id", other}});
        return other;
    }
};

// Another client imports a preset once the store's full read has its list, before the
// store opens its event stream: the import's list goes out while nobody listens.
struct StoreWithAWriteBeforeItsStream : StoreOnKorveld {
    using Body = std::map<std::string, std::string>;
    std::string imported;

    // The store's exchange; after the first read of the list, the import.
    static Task<void> exchange(StoreWithAWriteBeforeItsStream* self, ZovClient other, HttpRequest request,
                               std::optional<Body> import, Completion<HttpExchange> done) {
        try {
            Transport send = other.transport;
            HttpExchange answer = co_await send(std::move(request));
            if (import) {
                auto landed = co_await other.revisioned<Preset, Body>("POST", "/presets/import", *import);
                self->imported = landed.reply.id;
            }
            done.resolve(std::move(answer));
        } catch (...) {
            done.fail(std::current_exception());
        }
    }

    void prepare() override {
        const ZovClient plain = client;
        auto first = std::make_shared<bool>(true);
        client.transport = [this, plain, first](HttpRequest request) {
            std::optional<Body> import;
            if (request.method == "GET" && request.url.path() == "/presets" && *first) {
                *first = false;
                import = Body{{"text", "Filter 1: ON PK Fc 800 Hz Gain -3 dB Q 2\n"}, {"name", "Between"}};
            }
            return Async<HttpExchange>([this, plain, import, request](Completion<HttpExchange> done, Executor& on) {
                spawn(on, exchange(this, plain, request, import, done));
                return Async<HttpExchange>::Abort();
            });
        };
    }
};

}  // namespace

// A write that landed between the full read and the start of the event stream is read
// when the stream opens on a newer revision than the list read.
TEST_F(StoreWithAWriteBeforeItsStream, IsShownOnceTheStreamOpens) {
    ASSERT_TRUE(until([&] { return connected() && !imported.empty(); }));
    EXPECT_TRUE(until([&] { return playingPreset(store->presets.presets().peek(), imported) != nullptr; }))
        << "list " << store->stateMerge.listRevision;
    EXPECT_EQ(store->presets.presets().peek(), call<std::vector<Preset>>("GET", "/presets").reply);
}

TEST_F(StoreOnKorveld, ConnectsReadsEverythingAndFollowsAnotherClientsWrites) {
    ASSERT_TRUE(until([&] { return connected(); }));
    EXPECT_FALSE(store->presets.presets().peek().empty());
    EXPECT_FALSE(store->presets.selectedID().peek().empty());
    ASSERT_TRUE(store->presets.draft().peek());
    EXPECT_EQ(store->presets.draft().peek()->id, store->presets.selectedID().peek());
    EXPECT_TRUE(store->health.zovBuild().peek() && !store->health.zovBuild().peek()->empty());
    EXPECT_TRUE(store->remotes.remote().peek());  // a side read
    const auto state = call<EQState>("GET", "/state").reply;
    EXPECT_EQ(store->sound.advanced().peek(), state.advanced);
    EXPECT_EQ(store->health.status().peek(), state.status);

    int selections = 0;
    Observation counted = store->presets.selectedID().observe([&] { ++selections; });
    std::string other = selectElsewhere(store->presets.selectedID().peek());
    ASSERT_TRUE(until([&] { return store->presets.selectedID().peek() == other; }));
    EXPECT_EQ(selections, 1);
    EXPECT_EQ(store->presets.draft().peek()->id, other);  // the draft follows what plays

    Advanced flipped = store->sound.advanced().peek();
    flipped.matched = !flipped.matched;
    call<Advanced, Advanced>("POST", "/advanced", flipped);
    EXPECT_TRUE(until([&] { return store->sound.advanced().peek() == flipped; }));

    // A list pushed by another client's import shows the new preset.
    using Body = std::map<std::string, std::string>;
    auto imported =
        call<Preset, Body>("POST", "/presets/import", Body{{"text", "Preamp: -1 dB\nFilter 1: ON PK Fc 500 Hz Gain 2 dB Q 1\n"}, {"name", "Imported"}}).reply;
    EXPECT_TRUE(until([&] { return playingPreset(store->presets.presets().peek(), imported.id) != nullptr; }));
}

TEST_F(StoreOnKorveld, AKilledDaemonIsReconnectedAndReadAgain) {
    struct Seen : SeenMusic {
        void saw(const NowPlayingFormat&, std::chrono::system_clock::time_point) override {}
    };
    std::vector<AnalyticsEvent> captured;
    store->outside.analytics->capture = [&](const AnalyticsEvent& e) { captured.push_back(e); };
    int histories = 0;
    store->playback.history = [&] {
        ++histories;
        return std::make_shared<Seen>();
    };
    ASSERT_TRUE(until([&] { return connected(); }));
    EXPECT_TRUE(store->playback.seenMusic());
    std::string chosen = selectElsewhere(store->presets.selectedID().peek());
    ASSERT_TRUE(until([&] { return store->presets.selectedID().peek() == chosen; }));
    const std::uint16_t port = daemon->port();

    daemon.reset();  // killed
    ASSERT_TRUE(until([&] { return store->connectionLoop.connection().peek().state == EQStore::Connection::State::unreachable; }));
    EXPECT_FALSE(store->connectionLoop.connection().peek().failure.empty());
    EXPECT_FALSE(store->remotes.remote().peek());  // what can no longer be trusted is cleared
    EXPECT_FALSE(store->volumes.volume().peek());
    const auto readsBefore = store->connectionLoop.readsShown;

    daemon = kt::DaemonProcess::start({"--no-audio", "--port", std::to_string(port), "--data",
                                       (dir.path() / "data").string()});
    ASSERT_TRUE(daemon && daemon->wait_listening()) << (daemon ? daemon->not_listening() : "");
    ASSERT_TRUE(until([&] { return connected(); }));
    EXPECT_GT(store->connectionLoop.readsShown, readsBefore);
    EXPECT_EQ(store->presets.selectedID().peek(), chosen);  // the daemon kept it, and the store read it
    EXPECT_TRUE(store->remotes.remote().peek());
    EXPECT_EQ(histories, 1);  // the seen-music record is made once, when the loop first starts
    // The first connection is reported once; a daemon lost after it is never reported.
    ASSERT_EQ(captured.size(), 1u);
    EXPECT_EQ(captured[0].name, "engine_connected");
    EXPECT_GE(captured[0].properties.value("after_ms", -1), 0);

    // And it follows the new connection's events.
    std::string again = selectElsewhere(chosen);
    EXPECT_TRUE(until([&] { return store->presets.selectedID().peek() == again; }));
}

TEST_F(StoreOnKorveld, AnUnreadableEventIsLoggedWithoutItsDataAndAnswersWithSpacedReReads) {
    ASSERT_TRUE(until([&] { return connected(); }));
    main.advance(10s);  // past the spacing of any re-read the connection's own frames asked for
    main.runUntil([] { return false; }, 300ms);
    logged.clear();
    const auto reads = store->connectionLoop.readsShown;
    auto unreadable = [&](const std::string& name, const std::string& data) {
        try {
            store->stateMerge.follow(name, data, std::nullopt);
            ADD_FAILURE() << "read: " << data;
        } catch (const json::CodingError& e) {
            store->connectionLoop.unreadable(name, e);
        }
    };
    const std::string remote = R"({"enabled":false,"port":7532,"running":false,"phones":[],"guests":[],
        "pairing":{"code":"4711","failures":0},"guest_access":"secret-4711"})";
    unreadable("remote", remote);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(logged[0].find("korvel: couldn't read zov's remote event: "), std::string::npos) << logged[0];
    EXPECT_NE(logged[0].find("guest_access"), std::string::npos) << logged[0];
    EXPECT_EQ(logged[0].find("4711"), std::string::npos) << logged[0];
    ASSERT_TRUE(until([&] { return store->connectionLoop.readsShown == reads + 1; }));  // at once

    // A second one within 3 s of that re-read waits for the rest of the 3 s, and a third
    // in the meantime adds nothing; neither is logged again.
    unreadable("remote", remote);
    unreadable("remote", "{]");
    EXPECT_EQ(logged.size(), 1u);
    main.runUntil([] { return false; }, 300ms);
    EXPECT_EQ(store->connectionLoop.readsShown, reads + 1);
    main.advance(3s);
    ASSERT_TRUE(main.runUntil([&] { return store->connectionLoop.readsShown == reads + 2; }));
    main.advance(10s);
    main.runUntil([] { return false; }, 300ms);
    EXPECT_EQ(store->connectionLoop.readsShown, reads + 2);
    unreadable("state", "not json");
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_NE(logged[1].find("state event: the data is not JSON"), std::string::npos) << logged[1];
}

TEST_F(StoreOnKorveld, TheSwitchReachesTheDaemonAndAnotherClientsSwitchComesBack) {
    ASSERT_TRUE(until([&] { return connected(); }));
    ASSERT_TRUE(store->health.enabled().peek());
    const auto before = store->stateMerge.stateRevision;
    store->enabledSwitch().set(false);
    EXPECT_FALSE(store->health.enabled().peek());  // at once
    // The daemon's state event after the write says off too.
    ASSERT_TRUE(until([&] { return store->stateMerge.stateRevision > before; }));
    EXPECT_FALSE(store->health.enabled().peek());
    EXPECT_FALSE(call<EQState>("GET", "/state").reply.enabled);
    EXPECT_FALSE(store->messages.lastError().peek());

    using Body = std::map<std::string, bool>;
    call<json::Value, Body>("POST", "/enabled", Body{{"enabled", true}});
    EXPECT_TRUE(until([&] { return store->health.enabled().peek(); }));
}

// Each step of a drag is a save, and korveld sends its whole list back after each: the
// store makes those lists from the saves' answers rather than reading each again, and
// still shows korveld's list, with another client's import in the middle of the drag.
TEST_F(StoreOnKorveld, ADragsSavesLeaveKorveldsListShownWithoutReadingItAgainEachStep) {
    ASSERT_TRUE(until([&] { return connected(); }));
    // An edit of the built-in playing makes it a preset of the user's own.
    Band added;
    added.frequency = 250;
    added.bandwidth = 1;
    ASSERT_TRUE(store->edit(false, [&](Preset& p) { p.bands.push_back(added); }));
    auto saved = [&] { return !store->presets.saving().peek() && !store->presets.dirty().peek(); };
    ASSERT_TRUE(until(saved));
    // A step has settled once korveld's list of its save has come too.
    auto settled = [&] { return saved() && store->stateMerge.listRevision >= store->stateMerge.savedRevision; };
    const std::int64_t readBefore = MainWork::counts.presets;
    constexpr int kSteps = 40;
    std::string imported;
    for (int i = 0; i < kSteps; ++i) {
        if (i == kSteps / 2) {
            using Body = std::map<std::string, std::string>;
            imported = call<Preset, Body>("POST", "/presets/import",
                                          Body{{"text", "Filter 1: ON PK Fc 800 Hz Gain -3 dB Q 2\n"}, {"name", "Elsewhere"}})
                           .reply.id;
        }
        ASSERT_TRUE(store->edit(true, [i](Preset& p) { p.bands.back().gain = (i % 12) - 6; }));
        ASSERT_TRUE(until(settled)) << "step " << i << ": list " << store->stateMerge.listRevision << ", saved "
                                    << store->stateMerge.savedRevision << (store->presets.saving().peek() ? ", saving" : "")
                                    << (store->presets.dirty().peek() ? ", dirty" : "") << "; " << ::testing::PrintToString(logged);
    }
    ASSERT_TRUE(until([&] { return playingPreset(store->presets.presets().peek(), imported) != nullptr; }));
    EXPECT_EQ(store->presets.presets().peek(), call<std::vector<Preset>>("GET", "/presets").reply);
    EXPECT_EQ(store->presets.draft().peek()->bands.back().gain, ((kSteps - 1) % 12) - 6);
    // korveld sends the list before the save's answer, so nearly every step's list is made.
    EXPECT_LT(MainWork::counts.presets - readBefore, kSteps / 2);
}

// Every write to korveld brings a whole snapshot (a drag brings one with each save): what
// it leaves as it was tells nothing bound to it, so no view redraws for it; what another
// client changed is told once.
TEST_F(StoreOnKorveld, ASnapshotTellsOnlyTheValuesItChanged) {
    ASSERT_TRUE(until([&] { return connected() && store->plugins.listedPlugins().peek(); }));
    std::map<std::string, int> told;
    std::vector<Observation> counted;
    counted.push_back(store->health.enabled().observe([&] { ++told["enabled"]; }));
    counted.push_back(store->sound.advanced().observe([&] { ++told["advanced"]; }));
    counted.push_back(store->presets.overlay().observe([&] { ++told["overlay"]; }));
    counted.push_back(store->plugins.listedPlugins().observe([&] { ++told["listed plugins"]; }));
    // A binding as a view has it: it runs again when anything it read is set.
    int redrawn = 0;
    std::function<void()> bound = [&] {
        track(
            [&] {
                store->health.enabled().get();
                store->sound.advanced().get();
                store->presets.overlay().get();
                store->plugins.listedPlugins().get();
            },
            [&] {
                ++redrawn;
                bound();
            });
    };
    bound();

    auto snapshotAfter = [&](const std::function<void()>& write) {
        const std::int64_t before = MainWork::counts.states;
        write();
        return until([&] { return MainWork::counts.states > before; });
    };
    Band added;
    added.frequency = 250;
    added.bandwidth = 1;
    ASSERT_TRUE(snapshotAfter([&] { ASSERT_TRUE(store->edit(false, [&](Preset& p) { p.bands.push_back(added); })); }));
    ASSERT_TRUE(snapshotAfter([&] { ASSERT_TRUE(store->edit(true, [](Preset& p) { p.bands.back().gain = 3; })); }));
    EXPECT_EQ(told, (std::map<std::string, int>{}));
    EXPECT_EQ(redrawn, 0);

    // Another client's switch and setting: each told once, as they came. A snapshot of
    // the edits above may still be on its way, so each waits for its own value.
    call<json::Value, std::map<std::string, bool>>("POST", "/enabled", std::map<std::string, bool>{{"enabled", false}});
    EXPECT_TRUE(until([&] { return !store->health.enabled().peek(); }));
    Advanced flipped = store->sound.advanced().peek();
    flipped.matched = !flipped.matched;
    call<Advanced, Advanced>("POST", "/advanced", flipped);
    EXPECT_TRUE(until([&] { return store->sound.advanced().peek() == flipped; }));
    EXPECT_EQ(told, (std::map<std::string, int>{{"enabled", 1}, {"advanced", 1}}));
    EXPECT_EQ(redrawn, 2);
}

TEST_F(StoreOnKorveld, TheDaemonsBuildMatchesTheApplicationsOwn) {
    ASSERT_TRUE(until([&] { return connected(); }));
    ASSERT_TRUE(store->health.zovBuild().peek());
    EXPECT_EQ(*store->health.zovBuild().peek(), store->health.appBuild());
    EXPECT_FALSE(store->health.buildMismatch());
}

TEST_F(StoreOnKorveld, AnotherClientsSyncWriteReachesTheKeysAsAnAdoptionOnEachConnection) {
    auto core = std::make_shared<SyncCoordinator>();
    core->keys = std::make_shared<SyncKeyApplier>();
    std::vector<bool> adoptions;  // whether each snapshot the keys observed was an adoption
    core->keys->observed = [&](const SyncSnapshot&, bool initial) { adoptions.push_back(initial); };
    store->attach(core);
    ASSERT_TRUE(until([&] { return connected(); }));

    // Another client's write of a synced setting; the revision it landed at.
    auto write = [&](bool matched) {
        const SyncSnapshot now = SyncSnapshot::read(call<json::Value>("GET", "/sync/state").reply);
        json::Value body{{"field", "advanced.matched"}, {"value", matched}, {"epoch", now.epoch},
                         {"expected_revision", now.settings.at("advanced.matched").token.revision},
                         {"operation", QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString()}};
        return call<json::Value, json::Value>("POST", "/sync/settings", body).reply["revision"].get<std::int64_t>();
    };
    auto shows = [&](std::int64_t landed) {
        return until([&] { return store->syncs.syncSnapshot() && store->syncs.syncSnapshot()->revision >= landed; });
    };
    const bool matched = !store->sound.advanced().peek().matched;
    ASSERT_TRUE(shows(write(matched)));
    // The store holds exactly what the daemon serves, and the keys adopted it.
    EXPECT_EQ(*store->syncs.syncSnapshot(), SyncSnapshot::read(call<json::Value>("GET", "/sync/state").reply));
    EXPECT_EQ(store->syncs.syncSnapshot()->settings.at("advanced.matched").value, SyncValue(matched));
    EXPECT_EQ(core->keys->adopted, store->syncs.syncSnapshot()->epoch);
    ASSERT_TRUE(shows(write(!matched)));
    ASSERT_GE(adoptions.size(), 2u);
    std::vector<bool> firstOnly(adoptions.size(), false);
    firstOnly[0] = true;
    EXPECT_EQ(adoptions, firstOnly);

    // A new connection adopts afresh.
    const std::size_t before = adoptions.size();
    const std::uint16_t port = daemon->port();
    daemon.reset();
    ASSERT_TRUE(until([&] { return !connected(); }));
    daemon = kt::DaemonProcess::start({"--no-audio", "--port", std::to_string(port), "--data",
                                       (dir.path() / "data").string()});
    ASSERT_TRUE(daemon && daemon->wait_listening()) << (daemon ? daemon->not_listening() : "");
    ASSERT_TRUE(until([&] { return connected(); }));
    ASSERT_TRUE(shows(write(matched)));
    ASSERT_GT(adoptions.size(), before);
    EXPECT_TRUE(adoptions[before]);
    EXPECT_EQ(core->keys->adopted, store->syncs.syncSnapshot()->epoch);
}

namespace {
// Runs the Qt event loop until `ready` or the deadline; whether it became ready.
bool spin(const std::function<bool()>& ready, std::chrono::seconds deadline = kt::kDeadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!ready()) {
        if (std::chrono::steady_clock::now() > end) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}
}  // namespace

TEST(StoreColdStart, ThePanelHasItsStateWithinHalfASecondOfTheDaemonListening) {
    // The application starts first and finds no daemon; the daemon then starts on the
    // port the application tries, as at login.
    kt::TempFolder dir;
    const std::uint16_t port = zov::testing::free_port();
    MainThread main;
    ZovClient client;
    client.base = QUrl(QString("http://127.0.0.1:%1").arg(port));
    EQStore store(client, main);
    store.outside.log = [](const std::string&) {};
    std::optional<std::chrono::steady_clock::time_point> shown;
    Observation seen = store.connectionLoop.connection().observe([&] {
        if (!shown && store.connectionLoop.connection().peek().state == EQStore::Connection::State::connected && store.presets.draft().peek())
            shown = std::chrono::steady_clock::now();
    });
    ScopedJob loop(spawn(main, store.connectionLoop.run()));
    ASSERT_TRUE(spin([&] { return store.connectionLoop.connection().peek().state == EQStore::Connection::State::unreachable; }));

    auto daemon = kt::DaemonProcess::start({"--no-audio", "--port", std::to_string(port), "--data",
                                            (dir.path() / "data").string()});
    ASSERT_TRUE(daemon);
    // The listening line is watched on a thread of its own while the store runs here.
    std::optional<std::chrono::steady_clock::time_point> listening;
    std::atomic<bool> watched{false};
    std::thread watcher([&] {
        if (daemon->wait_listening()) listening = std::chrono::steady_clock::now();
        watched = true;
    });
    const bool connected = spin([&] { return shown.has_value() && watched.load(); });
    watcher.join();
    ASSERT_TRUE(listening) << daemon->not_listening();
    ASSERT_TRUE(connected);
    // No fixed pause between tries: the state is read within a bound far under a second.
    const auto after = std::chrono::duration_cast<std::chrono::milliseconds>(*shown - *listening);
    RecordProperty("state_after_listening_ms", static_cast<int>(after.count()));
    EXPECT_LE(after, 500ms);
}
