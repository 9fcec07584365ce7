// The engine control handing presets to the real audio engine on the simulated audio
// server, with the clock moved by hand: what the speaker plays once a preset is
// selected, and a switch between presets without a click.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <complex>
#include <numbers>
#include <thread>

#include "eq-macos/running_work.h"
#include "eq-macos/system_eq.h"
#include "platform/audio/simulated_server.h"
#include "platform/audio/world.h"
#include "tests/eq-macos/engine_world.h"
#include "zov/engine_control.h"
#include "zov/system_eq_engine.h"

namespace zov {
namespace {

using namespace std::chrono_literals;
using korvel::audio::SimulatedServer;
using korvel::engine::SystemEq;

using korvel::engine::testing::kRate;
constexpr double kToneDbfs = -20;
constexpr auto kBuffer = std::chrono::nanoseconds(10'666'667);  // 512 frames

std::vector<double> left(const std::vector<float>& stereo) {
    std::vector<double> out;
    for (std::size_t i = 0; i < stereo.size(); i += 2) out.push_back(stereo[i]);
    return out;
}

using korvel::engine::testing::amplitude_at;
using korvel::engine::testing::largest_second_difference;

class Playing : public ::testing::Test {
protected:
    void SetUp() override {
        server = std::make_shared<SimulatedServer>(SimulatedServer::Mode::manual);
        server->add_device(korvel::audio::default_speakers());
        server->add_process({4242, "com.example.player", korvel::audio::Source::sine(1000, kToneDbfs), true, false, ""});

        SystemEq::Config config;
        config.server = server;
        config.work = [](korvel::engine::Supervised& s) { return std::make_unique<korvel::engine::RunningWork>(s); };
        auto made = SystemEq::create(std::move(config));
        ASSERT_TRUE(std::holds_alternative<std::shared_ptr<SystemEq>>(made));
        eq = std::get<std::shared_ptr<SystemEq>>(made);

        store = Store::fresh();
        store.enabled = true;
        store.plugins["limiter"] = korvel::json::parse(R"({"enabled":false})");
        hooks.with_store = [this](const std::function<void(Store&)>& f) {
            std::lock_guard lock(store_mutex);
            f(store);
        };
        hooks.output_uid = [] { return std::optional<std::string>("speakers"); };
        control = std::make_unique<EngineControl>(list, hooks);
        control->set_engine(std::make_shared<SystemEqEngine>(eq));
    }
    void TearDown() override {
        if (!eq) return;
        // The teardown fades out on the server's clock: keep it moving.
        std::atomic<bool> done{false};
        std::thread stopper([&] {
            eq->stop();
            done = true;
        });
        while (!done) server->advance(2ms);
        stopper.join();
    }

    bool engine_runs() {
        auto& slot = eq->supervised().engine;
        std::lock_guard lock(slot.mutex);
        return slot.value != nullptr;
    }
    // Selects a user preset of one peaking band and plans; answers the handed mark.
    std::uint64_t select_peak(const std::string& id, double hz, double gain_db, double q) {
        std::unique_lock lock(store_mutex);
        NamedPreset preset = store.selected_preset();
        preset.id = id;
        preset.name = id;
        preset.builtin = false;
        preset.auto_preamp = false;
        preset.preset.global = 0.0;
        korvel::eq::Band band;
        band.frequency = hz;
        band.gain = gain_db;
        band.q = q;
        preset.preset.bands = {band};
        store.presets.push_back(preset);
        store.selected = id;
        EXPECT_TRUE(control->plan_and_hand(store, [&] { lock.unlock(); }));
        return control->handed_mark();
    }
    // Moves the clock a buffer at a time until the chain plays; false after `limit`.
    bool until_playing(std::uint64_t mark, int limit) {
        for (int i = 0; i < limit; ++i) {
            if (control->chain_plays(mark)) return true;
            server->advance(kBuffer);
        }
        return control->chain_plays(mark);
    }

    std::shared_ptr<SimulatedServer> server;
    std::shared_ptr<SystemEq> eq;
    std::mutex store_mutex;
    Store store;
    PluginList list;
    EngineControl::Hooks hooks;
    std::unique_ptr<EngineControl> control;
};

TEST_F(Playing, ASelectedBellIsHeardAtItsGainAndASwitchDoesNotClick) {
    for (int i = 0; i < 100 && !engine_runs(); ++i) server->advance(10ms);
    ASSERT_TRUE(engine_runs());

    // Without a chain the engine was silent: the first chain makes the supervisor
    // build one that plays, and the daemon's next plan hands it in place.
    select_peak("boost", 1000, 6, 1.41);
    std::uint64_t boost = 0;
    for (int i = 0; i < 100 && boost == 0; ++i) {
        server->advance(kBuffer);
        std::unique_lock lock(store_mutex);
        EXPECT_TRUE(control->plan_and_hand(store, [&] { lock.unlock(); }));
        boost = control->handed_mark();
    }
    ASSERT_NE(boost, 0u);
    ASSERT_TRUE(until_playing(boost, 100));

    server->take_played("speakers");
    server->advance(500ms);
    const double tone = std::pow(10.0, kToneDbfs / 20.0);
    const double heard_db = 20 * std::log10(amplitude_at(left(server->take_played("speakers")), 1000) / tone);
    EXPECT_NEAR(heard_db, 6.0, 0.1);

    const std::uint64_t cut = select_peak("cut", 1000, -6, 1.41);
    ASSERT_NE(cut, 0u);
    ASSERT_TRUE(until_playing(cut, 100));
    server->advance(200ms);
    const auto across = left(server->take_played("speakers"));
    ASSERT_GT(across.size(), 9600u);
    // A sine's second difference peaks at A (2 sin(pi f / fs))^2; the louder tone
    // (+6 dB) bounds the crossfade, and a click would stand far above it.
    const double bound = 2 * tone * 4 * std::pow(std::sin(std::numbers::pi * 1000 / kRate), 2);
    EXPECT_LT(largest_second_difference(across), 2 * bound);
    const double after_db = 20 * std::log10(amplitude_at(std::vector<double>(across.end() - 4800, across.end()), 1000) / tone);
    EXPECT_NEAR(after_db, -6.0, 0.1);
}

}  // namespace
}  // namespace zov
