// A selection with many presets stored: the store's write transaction and the plan it
// hands over, in the process, with a store file that is never written (a refused one),
// so that what is measured is the work on the store and not the disk. The presets are
// copies of a built-in; each iteration chooses the other of two built-ins, with and
// without a draft open.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>

#include "korvel-host/builtin.h"
#include "korvel-host/load.h"
#include "tests/support/temp_folder.h"
#include "tests/zov/engine/taking_engine.h"
#include "zov/engine/control.h"
#include "zov/services/store_service.h"

namespace {

using zov::testing::TakingEngine;

// A fresh store with `count` more user presets, each a copy of "graphic-normal".
zov::Store many_presets(int count) {
    zov::Store store = zov::Store::fresh();
    zov::NamedPreset one = *store.get("graphic-normal");
    one.builtin = false;
    std::vector<zov::NamedPreset> list = store.presets;
    for (int i = 0; i < count; ++i) {
        one.id = "copy" + std::to_string(i);
        list.push_back(one);
    }
    store.presets = std::move(list);
    return store;
}

void select_with_presets(benchmark::State& state, bool with_draft) {
    zov::testing::TempFolder folder;
    const std::filesystem::path file = folder.path() / "zov.json";
    {
        // A store naming a preset that does not exist is refused, and never written over.
        zov::Store refused = zov::Store::fresh();
        refused.selected = "none";
        std::ofstream(file) << refused.encode();
    }
    if (!zov::Store::load_or_defaults(file).refused) {
        state.SkipWithError("the store file was not refused");
        return;
    }
    zov::Hub hub;
    zov::StoreService service(file, hub);
    *service.lock() = many_presets(static_cast<int>(state.range(0)));
    if (with_draft) {
        auto held = service.lock();
        held->draft = held->selected_preset();
    }

    std::vector<zov::PluginHandle> plugins;
    for (const auto* table : korvel_host::builtin_tables()) plugins.push_back(korvel_host::builtin(*table));
    zov::PluginList list(plugins);
    const zov::PlanFacts speakers{"speakers", std::nullopt, std::nullopt};
    zov::EngineControl::Links links;
    links.with_store = [&](const std::function<void(zov::Store&, const zov::PlanFacts&)>& f) {
        auto held = service.lock();
        f(*held, speakers);
    };
    zov::EngineControl control(list, links);
    control.set_engine(std::make_shared<TakingEngine>());
    service.follow(zov::StoreService::Followers{
        .current_output = [] { return std::optional<std::string>("speakers"); },
        .preview_dropped = [] {},
        .snapshot = [](const zov::Store& committed) { return committed.state(); },
        .plan = [&](zov::Store& held, const std::function<void()>& release) { control.plan_and_hand(held, speakers, release); },
        .handed = [](korvel::json::Value&) {},
        .plugin_loaded = [](std::string_view) { return false; },
    });

    const char* ids[] = {"graphic-flat", "graphic-normal"};
    std::size_t turn = 0;
    for (auto _ : state) {
        const std::string id = ids[++turn % 2];
        zov::Routed outcome = service.update(zov::Change{[&](zov::Store& next) -> zov::Routed {
                                                             next.selected = id;
                                                             next.overlay.reset();
                                                             return next.state();
                                                         },
                                                         false, nullptr});
        benchmark::DoNotOptimize(outcome);
    }
    state.counters["presets"] = static_cast<double>(state.range(0));
}

void BM_SelectWithPresets(benchmark::State& state) { select_with_presets(state, false); }
void BM_SelectWithPresetsAndDraft(benchmark::State& state) { select_with_presets(state, true); }

BENCHMARK(BM_SelectWithPresets)->Arg(0)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SelectWithPresetsAndDraft)->Arg(0)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace
