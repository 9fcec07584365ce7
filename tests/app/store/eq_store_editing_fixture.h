#pragma once
// The store's editing state and its merge of the daemon's snapshots, with a scripted
// transport and virtual time.
#include <gtest/gtest.h>

#include "app/store/eq_store.h"
#include "app/store/connection_loop.h"
#include "app/store/domains/band_solo.h"
#include "app/store/domains/compare_hold.h"
#include "app/store/domains/context_domain.h"
#include "app/store/domains/editing_domain.h"
#include "app/store/domains/headphones_domain.h"
#include "app/store/domains/health_domain.h"
#include "app/store/domains/notices_domain.h"
#include "app/store/domains/plugins_domain.h"
#include "app/store/domains/presets_domain.h"
#include "app/store/domains/sound_domain.h"
#include "app/store/domains/sync_domain.h"
#include "app/store/domains/volume_domain.h"
#include "app/store/drag_hold.h"
#include "app/store/sources/editor_source.h"
#include "app/store/state_merge.h"
#include "app/runtime/virtual_executor.h"
#include "tests/app/daemon_says.h"
#include "tests/app/fake_transport.h"
#include "tests/app/read_engine_gain.h"
#include "tests/app/store/preset_values.h"

using namespace korvel::app;
using namespace std::chrono_literals;
using korvel::app::testing::FakeTransport;
using korvel::app::testing::band;
using korvel::app::testing::daemonLists;
using korvel::app::testing::preset;
using korvel::app::testing::daemonReads;

namespace {


struct StoreEditing : ::testing::Test {
    VirtualExecutor main;
    FakeTransport fake;
    std::unique_ptr<EQStore> store;
    std::vector<std::string> logged;

    void SetUp() override {
        ZovClient client;
        client.transport = fake.transport();
        store = std::make_unique<EQStore>(client, main);
        store->outside.log = [this](const std::string& line) { logged.push_back(line); };
    }
    void TearDown() override {
        store.reset();
        main.runUntilIdle();
    }
    std::vector<std::string> sent() {
        main.runUntilIdle();
        return fake.sentLines();
    }
    // An engine-gain readout the daemon gave: a cut of 3 dB.
    void showGain() {
        korvel::app::testing::readEngineGain(*store, main, fake, 3.0, std::nullopt);
        ASSERT_TRUE(store->volumes.engineGain().peek());
    }
    // Answers the newest save of the draft (POST /presets), every request so far parked,
    // with the preset it sent, at `revision`.
    void answerSave(std::int64_t revision) {
        main.runUntilIdle();
        ASSERT_EQ(fake.shared->parked.size(), fake.shared->sent.size());
        for (std::size_t i = fake.shared->sent.size(); i-- > 0;) {
            const HttpRequest& r = fake.shared->sent[i];
            if (r.method != "POST" || r.url.path() != "/presets") continue;
            fake.shared->parked[i].resolve(
                FakeTransport::reply(200, *r.body, {{"Korvel-Revision", std::to_string(revision)}}));
            main.runUntilIdle();
            return;
        }
        FAIL() << "no save was sent";
    }
    // A snapshot as the daemon would send it.
    EQState state(std::string selected, std::optional<std::int64_t> revision, bool withPlugins = true) {
        EQState s;
        s.enabled = true;
        s.selected = std::move(selected);
        s.revision = revision;
        if (withPlugins) s.plugins = Plugins{};
        return s;
    }
};

}  // namespace
