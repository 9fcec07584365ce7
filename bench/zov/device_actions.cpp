// A device action's write with many presets stored: what the daemon does with the
// plugins' answers when it hears of an output at the rate its presets were resolved for
// (one store write, the store file written), in the process, on the wall clock, with
// the median and 99th percentile beside the mean. The presets are copies of a built-in
// with an automatic preamp.

#include <benchmark/benchmark.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "bench/zov/percentiles.h"
#include "tests/support/temp_folder.h"
#include "zov/services/daemon.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kRateHz = 48000.0;

void BM_DeviceActionWithPresets(benchmark::State& state) {
    zov::testing::TempFolder folder;
    zov::Daemon daemon(zov::DaemonConfig{0, folder.path(), std::nullopt, std::nullopt});
    {
        zov::Store store = zov::Store::fresh();
        zov::NamedPreset one = *store.get("graphic-normal");
        one.builtin = false;
        one.auto_preamp = true;
        std::vector<zov::NamedPreset> list = store.presets.copied();
        for (int i = 0; i < state.range(0); ++i) {
            one.id = "copy" + std::to_string(i);
            list.push_back(one);
        }
        store.presets = std::move(list);
        store.resolve_preamps(store.advanced.matched, kRateHz);
        *daemon.store.lock() = std::move(store);
    }
    std::vector<double> micros;
    for (auto _ : state) {
        const Clock::time_point began = Clock::now();
        const bool written = daemon.device_actions_at({}, "speakers", kRateHz);
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - began).count());
        if (!written) {
            state.SkipWithError("the device action's write was refused");
            return;
        }
    }
    korvel::bench::report_percentiles(state, micros);
    state.counters["presets"] = static_cast<double>(state.range(0));
}

}  // namespace

BENCHMARK(BM_DeviceActionWithPresets)->Arg(0)->Arg(1000)->Iterations(50)->UseRealTime()->Unit(benchmark::kMicrosecond);
