// Writes with many presets stored: the store's write transaction and the plan it hands
// over, in the process, with the store file written as the daemon writes it (the text
// encoded, the temporary file, both flushes, the rename) in the temporary folder. Timed
// by the clock on the wall, so the waits on the disk count, with each selection's median
// and 99th percentile beside the mean. The presets are copies of a built-in.
// - A selection: each iteration chooses the other of two built-ins, with and without a
//   draft open, and with every preset's text written anew (as each write did before a
//   save kept them) for the reference; and in turn one of three built-ins whose ids
//   differ in length, which moves every preset in the file the save writes over.
// - A drag step: each iteration changes the gain of a band of the selected preset of the
//   user's own, as a band drag's save does; beside the whole write, the time until the
//   engine was handed the new chain (when the step is first heard), and for the
//   reference the same with the chain planned after the save.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/zov/percentiles.h"
#include "korvel-host/builtin.h"
#include "korvel-host/load.h"
#include "tests/support/temp_folder.h"
#include "zov/engine/control.h"
#include "zov/services/store_service.h"

namespace {

using Clock = std::chrono::steady_clock;

// Takes every chain at once and notes when the last one came.
class NotingEngine : public zov::ChainEngine {
public:
    Answer set_preset_on(const std::string&, const std::optional<zov::EqPair>&,
                         std::shared_ptr<korvel::eq::StageFactory>) override {
        handed_at.store(Clock::now().time_since_epoch().count());
        return {Outcome::Handed, ++id};
    }
    bool chain_plays(std::uint64_t chain_id) override { return chain_id == id; }
    std::atomic<std::uint64_t> id{0};
    std::atomic<Clock::rep> handed_at{0};
};

// A fresh store with `count` more user presets, each a copy of "graphic-normal".
zov::Store many_presets(int count) {
    zov::Store store = zov::Store::fresh();
    zov::NamedPreset one = *store.get("graphic-normal");
    one.builtin = false;
    std::vector<zov::NamedPreset> list = store.presets.copied();
    for (int i = 0; i < count; ++i) {
        one.id = "copy" + std::to_string(i);
        list.push_back(one);
    }
    // The user's own "mine", selected: what a drag edits.
    one.id = "mine";
    one.auto_preamp = false;
    list.push_back(one);
    store.presets = std::move(list);
    return store;
}

// A store service over a file of its own, planning as the daemon does with the built-in
// plugins and handing to a `NotingEngine`.
struct Writes {
    explicit Writes(int presets) : service(folder.path() / "zov.json", hub) {
        *service.lock() = many_presets(presets);
        for (const auto* table : korvel_host::builtin_tables()) handles.push_back(korvel_host::builtin(*table));
        list.replace(handles);
        zov::EngineControl::Links links;
        links.with_store = [this](const std::function<void(zov::Store&, const zov::PlanFacts&)>& f) {
            auto held = service.lock();
            f(*held, speakers);
        };
        control = std::make_unique<zov::EngineControl>(list, links);
        control->set_engine(engine);
        service.follow(zov::StoreService::Followers{
            .current_output = [] { return std::optional<std::string>("speakers"); },
            .preview_dropped = [] {},
            .snapshot = [](const zov::Store& committed) { return committed.state(); },
            .plan = [this](zov::Store& held,
                           const std::function<void()>& release) { control->plan_and_hand(held, speakers, release); },
            .handed = [](korvel::json::Value&) {},
            .plugin_loaded = [](std::string_view) { return false; },
        });
    }
    // With `after_save`, the chain is planned once the file is written and the write
    // committed, as every write's was before (work after the commit keeps that order).
    zov::Routed write(const std::function<void(zov::Store&)>& change, bool after_save = false) {
        return service.update(zov::Change{[&](zov::Store& next) -> zov::Routed {
                                              change(next);
                                              return next.state();
                                          },
                                          false, after_save ? std::function<void()>([] {}) : nullptr});
    }

    zov::testing::TempFolder folder;
    zov::Hub hub;
    zov::StoreService service;
    std::vector<zov::PluginHandle> handles;
    zov::PluginList list;
    const zov::PlanFacts speakers{"speakers", std::nullopt, std::nullopt};
    std::shared_ptr<NotingEngine> engine = std::make_shared<NotingEngine>();
    std::unique_ptr<zov::EngineControl> control;
};

// Two built-ins, one after the other.
const std::vector<std::string> kTwoChoices = {"graphic-flat", "graphic-normal"};
// Three built-ins whose ids differ in length, in turn: the text before the presets
// changes length from save to save.
const std::vector<std::string> kThreeChoices = {"graphic-pop", "graphic-flat", "graphic-normal"};

void select_with_presets(benchmark::State& state, bool with_draft, bool texts_kept = true,
                         const std::vector<std::string>& ids = kTwoChoices) {
    Writes w(static_cast<int>(state.range(0)));
    if (with_draft) {
        auto held = w.service.lock();
        held->draft = held->selected_preset();
    }
    std::size_t turn = 0;
    std::vector<double> micros;
    for (auto _ : state) {
        const std::string& id = ids[++turn % ids.size()];
        // As before the presets' texts were kept: every write encodes every preset.
        if (!texts_kept) w.service.lock()->preset_texts = std::make_shared<zov::PresetTexts>();
        const Clock::time_point start = Clock::now();
        zov::Routed outcome = w.write([&](zov::Store& next) {
            next.selected = id;
            next.overlay.reset();
        });
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        benchmark::DoNotOptimize(outcome);
    }
    korvel::bench::report_percentiles(state, micros);
    state.counters["presets"] = static_cast<double>(state.range(0));
}

void BM_SelectWithPresets(benchmark::State& state) { select_with_presets(state, false); }
void BM_SelectWithPresetsAndDraft(benchmark::State& state) { select_with_presets(state, true); }
void BM_SelectWithPresetsWrittenAnew(benchmark::State& state) { select_with_presets(state, false, false); }
void BM_SelectWithPresetsMoved(benchmark::State& state) { select_with_presets(state, false, true, kThreeChoices); }

void drag_step(benchmark::State& state, bool after_save) {
    Writes w(static_cast<int>(state.range(0)));
    w.write([](zov::Store& next) { next.selected = "mine"; });
    double heard_us = 0;
    std::int64_t step = 0;
    for (auto _ : state) {
        const double gain = 0.1 * static_cast<double>(++step % 60);
        const Clock::time_point sent = Clock::now();
        zov::Routed outcome = w.write([&](zov::Store& next) {
            for (zov::NamedPreset& p : next.presets.edit())
                if (p.id == "mine") p.preset.bands.at(0).gain = gain;
        }, after_save);
        benchmark::DoNotOptimize(outcome);
        const Clock::time_point handed{Clock::duration(w.engine->handed_at.load())};
        heard_us += std::chrono::duration<double, std::micro>(handed - sent).count();
    }
    state.counters["heard_us"] = benchmark::Counter(heard_us, benchmark::Counter::kAvgIterations);
    state.counters["presets"] = static_cast<double>(state.range(0));
}

BENCHMARK(BM_SelectWithPresets)->Arg(0)->Arg(1000)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SelectWithPresetsAndDraft)->Arg(0)->Arg(1000)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SelectWithPresetsWrittenAnew)->Arg(0)->Arg(1000)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SelectWithPresetsMoved)->Arg(0)->Arg(1000)->UseRealTime()->Unit(benchmark::kMicrosecond);
void BM_DragStepWithPresets(benchmark::State& state) { drag_step(state, false); }
void BM_DragStepPlannedAfterSave(benchmark::State& state) { drag_step(state, true); }

BENCHMARK(BM_DragStepWithPresets)->Arg(0)->Arg(1000)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DragStepPlannedAfterSave)->Arg(0)->Arg(1000)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
