/*
 * Checks the text of a spectrum event and the switching of the engine's analysis by watcher
 * lifetime. Frames are compared byte for byte, with and without the optional level object. For the
 * switching, a real SystemEq runs on a simulated audio server and is placed in the daemon, and
 * watchers are then created and destroyed around its analysis flag.
 */
#include "zov/routes/analysis_stream.h"

#include <gtest/gtest.h>

#include <vector>

#include "eq-macos/supervisor/running_work.h"
#include "eq-macos/supervisor/system_eq.h"
#include "platform/audio/simulated_server.h"
#include "platform/audio/world.h"

namespace zov {
namespace {
namespace analysis_stream_test {

TEST(SpectrumStream, FramesRoundEachLevelToATenthHalvesAwayFromZero) {
    // -3.25 becomes -3.3, where rounding halves to even would give -3.2. -0.04 rounds to zero but
    // keeps its sign, so -0.0 is written.
    const std::vector<double> levels = {-3.25, -0.04, 0.05, -120.0, -20.649, 12.34999};
    EXPECT_EQ(spectrum_frame(levels, std::nullopt),
              "event: spectrum\ndata: {\"db\":[-3.3,-0.0,0.1,-120.0,-20.6,12.3]}\n\n");
    // Without a level the member is left out altogether; with one, a null inside it is still
    // written as null.
    const korvel::json::Value level{{"holdDb", -6.0}, {"limiting", false}, {"peakDb", nullptr}, {"reductionDb", 0.0}};
    EXPECT_EQ(spectrum_frame(std::vector<double>{-1.0}, level),
              "event: spectrum\ndata: {\"db\":[-1.0],\"level\":{\"holdDb\":-6.0,\"limiting\":false,"
              "\"peakDb\":null,\"reductionDb\":0.0}}\n\n");
}

// The engine's analysis is on exactly while at least one watcher lives.
TEST(SpectrumStream, TheFirstWatcherTurnsTheAnalysisOnAndTheLastTurnsItOff) {
    using korvel::engine::SystemEq;
    Daemon daemon(DaemonConfig{});
    {
        // Without an engine a watcher only counts.
        SpectrumWatcher alone(daemon);
        // This watcher dies with its block, before the engine is installed, so the count is back
        // at zero and the next watcher is truly the first.
        EXPECT_EQ(*daemon.spectrum_watchers.lock(), 1u);
    }
    auto server = std::make_shared<korvel::audio::SimulatedServer>(korvel::audio::SimulatedServer::Mode::manual);
    server->add_device(korvel::audio::default_speakers());
    SystemEq::Config config;
    config.server = server;
    config.work = [](korvel::engine::Supervised& s) { return std::make_unique<korvel::engine::RunningWork>(s); };
    config.on_status = [](const korvel::engine::Status&) {};
    config.on_apps = [](const std::vector<korvel::engine::apps::App>&) {};
    auto made = SystemEq::create(std::move(config));
    ASSERT_TRUE(std::holds_alternative<std::shared_ptr<SystemEq>>(made));
    auto eq = std::get<std::shared_ptr<SystemEq>>(made);
    *daemon.engine.lock() = eq;
    auto analysing = [&] { return eq->supervised().analysis.load(); };

    EXPECT_FALSE(analysing());
    auto first = std::make_unique<SpectrumWatcher>(daemon);
    EXPECT_TRUE(analysing());
    auto second = std::make_unique<SpectrumWatcher>(daemon);
    // The count drops from 2 to 1, so analysis must stay on; only the second reset reaches 0.
    first.reset();
    EXPECT_TRUE(analysing());
    second.reset();
    EXPECT_FALSE(analysing());
    EXPECT_EQ(*daemon.spectrum_watchers.lock(), 0u);
    eq->stop();
}

}  // namespace analysis_stream_test
}  // namespace
}  // namespace zov
