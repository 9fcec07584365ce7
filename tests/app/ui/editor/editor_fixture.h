#pragma once
// What the editor's tests share: the real korveld on loopback with the store connected to
// it, a preset of the test's own selected, and the kit's window on a manual frame clock (so
// drags and glides settle without waiting).

#include <memory>

#include <QApplication>
#include <QVBoxLayout>

#include "app/store/eq_store.h"
#include "app/store/connection_loop.h"
#include "app/store/domains/presets_domain.h"
#include "app/store/sources/editor_source.h"
#include "app/ui/graph/response_graph.h"
#include "app/wire/state.h"
#include "tests/app/korveld_fixture.h"
#include "tests/app/wall_clock_wait.h"
#include "tests/app/ui/kit/kit_fixture.h"

namespace korvel::app::ui::testing {

inline Band bell(double hz, double db, double q = 1.41) {
    Band b;
    b.frequency = hz;
    b.gain = db;
    b.q = q;
    b.bandwidth = 1;
    return b;
}

struct EditorOnKorveld : korvel::app::testing::KorveldTest {
    std::unique_ptr<EQStore> store;
    Job loop;

    // The daemon the store connects to: on loopback without audio unless replaced.
    virtual void startDaemon() { KorveldTest::SetUp(); }
    // The client the store is made with: the test's own unless replaced.
    virtual ZovClient storeClient() { return client; }
    void SetUp() override {
        startDaemon();
        if (HasFatalFailure()) return;
        store = std::make_unique<EQStore>(storeClient(), main);
        store->outside.log = [](const std::string&) {};
        loop = spawn(main, store->connectionLoop.run());
        ASSERT_TRUE(until([&] { return store->connectionLoop.connection().peek().state == EQStore::Connection::State::connected; }));
    }
    void TearDown() override {
        loop.cancel();
        main.runUntil([&] { return loop.done(); });
        store.reset();
        main.runUntilIdle();
    }

    // Runs the store and the window system until `ready` while real replies are awaited,
    // virtual time following the wall clock, never ahead of it (`seconds` of it at most).
    bool until(const std::function<bool()>& ready, int seconds = 60) {
        return app::testing::untilOnTheWallClock(main, ready, std::chrono::seconds(seconds), [] { QCoreApplication::processEvents(); });
    }
    // Lets every posted redraw and event run.
    void settle() {
        for (int i = 0; i < 5; ++i) {
            main.runUntilIdle();
            QCoreApplication::processEvents();
        }
    }

    // A window of 600 × 300 points holding only a response graph over the store, shown and
    // active, its motion settled; the graph is returned.
    ResponseGraph* showGraph(std::unique_ptr<Face>& window) {
        window = std::make_unique<Face>();
        window->resize(600, 300);
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        auto* graph = new ResponseGraph(store->graphSource(), main, window.get());
        layout->addWidget(graph);
        EXPECT_TRUE(showActive(*window));
        settle();
        window->clock.settle();
        settle();
        return graph;
    }

    // Whether the store's draft sync has ended with nothing left to send.
    bool synced() { return !store->presets.saving().peek() && !store->presets.dirty().peek(); }

    // Stores the preset on the daemon, lets the store list it, selects it and waits until
    // the store's draft is it.
    void choose(const Preset& preset) {
        // An earlier edit's saves land first: each one selects the edited preset again, and
        // korveld plays the last preset it was told to select, so a save still on its way
        // would take this selection back.
        ASSERT_TRUE(until([&] { return synced(); })) << "the store still saves " << store->presets.savingID().value_or("nothing") << " dirty "
            << store->presets.dirty().peek();
        // The store hears of the new preset through the daemon's events; one sent before its
        // stream is open is missed, so the write is repeated until the store lists it.
        Preset stored;
        auto listed = [&] { return std::ranges::any_of(store->presets.presets().peek(), [&](const Preset& p) { return p.id == stored.id; }); };
        for (int attempt = 0; attempt < 10 && (stored.id.empty() || !listed()); ++attempt) {
            stored = call<Preset, Upsert>("POST", "/presets", Upsert{preset, false}).reply;
            until(listed, 3);
        }
        ASSERT_TRUE(listed());
        using Body = std::map<std::string, std::string>;
        call<json::Value, Body>("POST", "/presets/select", Body{{"id", stored.id}});
        const bool drafted = until([&] {
            const auto& d = store->presets.draft().peek();
            return d && d->id == stored.id && d->bands == stored.bands;
        });
        if (!drafted) {
            const auto& d = store->presets.draft().peek();
            const auto state = call<EQState>("GET", "/state").reply;
            const Preset* held = nullptr;
            const auto daemonList = call<std::vector<Preset>>("GET", "/presets").reply;
            for (const Preset& p : daemonList)
                if (p.id == state.selected) held = &p;
            FAIL() << "the draft is " << (d ? json::encode(*d) : "none") << "\nnot " << json::encode(stored) << "\nselected "
                   << store->presets.selectedID().peek() << ", dirty " << store->presets.dirty().peek() << "; korveld plays "
                   << (held ? json::encode(*held) : state.selected);
        }
    }
};

// The tone settings korveld holds.
inline std::optional<ToneSettings> daemonTone(EditorOnKorveld& t) {
    const auto state = t.call<EQState>("GET", "/state").reply;
    return state.plugins ? state.plugins->tone : std::nullopt;
}

// The same with korveld hosting the bundled plugins (the tone plugin among them).
template <class Fixture>
struct WithPlugins : Fixture {
    std::vector<std::string> daemonArguments() const override { return {"--plugins", KORVEL_BUNDLED_DIR}; }
};

}  // namespace korvel::app::ui::testing
