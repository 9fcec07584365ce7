// The store against the real korveld holding 10,000 presets, a list past what one event
// carries: korveld sends a "refetch" in its place after every save. The list of the store's
// own save is made from the save's answer, so a drag's saves read no list; a change made by
// another client is read in full, as before.
#include <atomic>
#include <fstream>
#include <memory>

#include <gtest/gtest.h>

#include "app/store/connection_loop.h"
#include "app/store/domains/presets_domain.h"
#include "app/store/eq_store.h"
#include "app/store/sources/presets_source.h"
#include "app/store/state_merge.h"
#include "tests/app/korveld_fixture.h"
#include "tests/zov/korveld/many_presets.h"

using namespace korvel::app;
using namespace std::chrono_literals;
namespace kt = korvel::testing;

namespace {

constexpr int kPresets = 10000;

struct LargeStoreOnKorveld : korvel::app::testing::KorveldTest {
    std::unique_ptr<EQStore> store;
    HeldView<PresetsView> source;
    Job loop;
    std::shared_ptr<std::atomic<int>> listReads = std::make_shared<std::atomic<int>>(0);

    std::unique_ptr<kt::DaemonProcess> launchDaemon() override {
        std::filesystem::create_directories(dir.path() / "data");
        std::ofstream(dir.path() / "data" / "zov.json") << korvel::json::write(kt::many_presets_store(kPresets, 1.0, false));
        return kt::DaemonProcess::start_listening(dir.path() / "data", {});
    }
    void SetUp() override {
        KorveldTest::SetUp();
        ZovClient counted = client;
        counted.transport = [inner = client.transport, reads = listReads](HttpRequest request) {
            if (request.method == "GET" && request.url.path() == QStringLiteral("/presets")) ++*reads;
            return inner(std::move(request));
        };
        store = std::make_unique<EQStore>(counted, main);
        store->outside.log = [](const std::string&) {};
        store->connectionLoop.decodeOn = &ConnectionLoop::decodingThread();  // as the program has it
        source = store->presetsSource();
        loop = spawn(main, store->connectionLoop.run());
        ASSERT_TRUE(until([&] {
            return store->connectionLoop.connection().peek().state == EQStore::Connection::State::connected &&
                   store->presets.draft().peek();
        }));
    }
    void TearDown() override {
        loop.cancel();
        main.runUntil([&] { return loop.done(); });
        store.reset();
        main.runUntilIdle();
    }
    bool idle() { return !store->presets.saving().peek() && !store->presets.dirty().peek(); }
    // The store shows korveld's list at korveld's revision.
    bool showsTheDaemonsList() {
        auto listed = call<std::vector<Preset>>("GET", "/presets");
        return until([&] {
            return idle() && store->stateMerge.listRevision == listed.revision.value_or(-2) &&
                   store->presets.presets().peek() == listed.reply;
        });
    }
};

}  // namespace

TEST_F(LargeStoreOnKorveld, TheSavesOfADragReadNoListAndAnotherClientsChangeIsRead) {
    ASSERT_TRUE(showsTheDaemonsList());
    const int readsAtStart = *listReads;
    const std::string dragged = store->presets.draft().peek()->id;
    // Thirty steps of a drag, each a save of the playing preset's first band.
    for (int step = 1; step <= 30; ++step) {
        ASSERT_TRUE(source->edit(true, [&](Preset& p) { p.bands[0].gain = 1.0 + step * 0.25; }));
        ASSERT_TRUE(until([&] { return idle(); })) << "step " << step;
    }
    ASSERT_TRUE(showsTheDaemonsList());
    EXPECT_EQ(store->presets.presets().peek().find(dragged)->bands[0].gain, 1.0 + 30 * 0.25);
    EXPECT_EQ(*listReads - readsAtStart, 0);

    // Another client's save of another preset: its "refetch" is answered with a read.
    Preset other = *store->presets.presets().peek().find(kt::many_id(17));
    other.name = "Renamed elsewhere";
    call<Preset, Upsert>("POST", "/presets", Upsert{other, false});
    ASSERT_TRUE(until([&] { return store->presets.presets().peek().find(other.id)->name == "Renamed elsewhere"; }));
    EXPECT_GE(*listReads - readsAtStart, 1);
    EXPECT_TRUE(showsTheDaemonsList());
}
