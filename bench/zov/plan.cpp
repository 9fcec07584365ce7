// Planning a chain from the store and handing it over, with the two built-in plugins,
// for presets of 10 and 100 bands. The engine side only takes the chain.

#include <benchmark/benchmark.h>

#include <cmath>
#include <mutex>

#include "korvel-host/builtin.h"
#include "korvel-host/load.h"
#include "tests/zov/engine/taking_engine.h"
#include "zov/engine/control.h"

namespace {

using zov::testing::TakingEngine;

// Builds a store whose selected preset has as many bands as the argument, then times only replan,
// which reads the store through the with_store link and hands the chain to the engine. All setup
// stays outside the timed loop.
void BM_PlanAndHand(benchmark::State& state) {
    zov::Store store = zov::Store::fresh();
    zov::NamedPreset preset = store.selected_preset();
    preset.id = "bench";
    preset.auto_preamp = false;
    preset.preset.bands.clear();
    for (int i = 0; i < state.range(0); ++i) {
        korvel::eq::Band band;
        // Spaces the bands evenly in pitch from 20 Hz upward, stopping short of 20 kHz because i
        // never reaches the count: with 10 bands, the sixth is at about 632 Hz and the last near
        // 10 kHz.
        band.frequency = 20.0 * std::pow(1000.0, static_cast<double>(i) / static_cast<double>(state.range(0)));
        band.gain = (i % 2 ? 3.0 : -2.0);
        band.q = 1.0;
        preset.preset.bands.push_back(band);
    }
    store.presets.edit().push_back(preset);
    store.selected = "bench";
    std::vector<zov::PluginHandle> plugins;
    for (const auto* table : korvel_host::builtin_tables()) plugins.push_back(korvel_host::builtin(*table));
    plugins.back()->configure(korvel::json::Value{{"enabled", true}});
    zov::PluginList list(plugins);
    std::mutex mutex;
    const zov::PlanFacts speakers{"speakers", std::nullopt, std::nullopt};
    zov::EngineControl::Links links;
    links.with_store = [&](const std::function<void(zov::Store&, const zov::PlanFacts&)>& f) {
        std::lock_guard lock(mutex);
        f(store, speakers);
    };
    // The link captures store, mutex and speakers by reference, so they are declared earlier and
    // outlive control.
    zov::EngineControl control(list, links);
    control.set_engine(std::make_shared<TakingEngine>());
    for (auto _ : state) benchmark::DoNotOptimize(control.replan());
    state.counters["bands"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_PlanAndHand)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);

}  // namespace
