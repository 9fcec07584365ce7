// A device action's write with many presets stored: what the daemon does with the
// plugins' answers when it hears of an output at the rate its presets were resolved for
// (one store write, the store file written), in the process, on the wall clock, with
// the median and 99th percentile beside the mean. The presets are copies of a built-in
// with an automatic preamp.
//
// And the same over HTTP on the real korveld playing the simulated speakers, the file
// written: POST /plugins/per-device with the speakers' preset changed, which saves the
// settings and, once the fresh plugin is told of the output, makes the device action's
// write with its answer before the reply (the output is the same one, so its preset is
// not selected again: only another output brings its preset back). With 0, 1,000 and
// 10,000 presets of four bands stored; "writes_per_request" counts the store's writes.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "bench/zov/percentiles.h"
#include "tests/support/temp_folder.h"
#include "tests/zov/korveld/daemon_process.h"
#include "tests/zov/korveld/http_client.h"
#include "tests/zov/korveld/many_presets.h"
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

void BM_DeviceActionOnKorveld(benchmark::State& state) {
    namespace json = korvel::json;
    namespace testing = korvel::testing;
    const int count = static_cast<int>(state.range(0));
    zov::testing::TempFolder dir;
    const auto data = dir.path() / "data";
    std::filesystem::create_directories(data);
    json::Value store = testing::many_presets_store(std::max(count, 1), 1.0, false);
    if (count == 0) store["presets"] = json::Value::array();
    store["selected"] = "graphic-flat";
    store["plugins"]["per-device"] = {{"presets", {{"speakers", "graphic-flat"}}}};
    testing::write_file(data / "zov.json", json::write(store));
    auto daemon = testing::DaemonProcess::start({"--port", "0", "--data", data.string()});
    if (!daemon || !daemon->wait_listening()) {
        state.SkipWithError("korveld did not start");
        return;
    }
    testing::HttpConnection connection(daemon->port());
    const std::vector<std::pair<std::string, std::string>> headers = {{"Content-Type", "application/json"}};
    const char* const choices[] = {"graphic-normal", "graphic-flat"};
    auto post = [&](const char* id) {
        return connection.exchange("POST", "/plugins/per-device", headers,
                                   json::write(json::Value{{"presets", {{"speakers", id}}}}));
    };
    // The first changes are made before the clock runs: the output must be playing, and
    // a start's first save is written whole.
    for (int i = 0; i < 2; ++i)
        if (auto first = post(choices[i]); !first || first->status != 200) {
            state.SkipWithError("POST /plugins/per-device failed");
            return;
        }
    std::vector<double> micros;
    std::size_t turn = 0;
    std::optional<std::uint64_t> first_revision, last_revision;
    for (auto _ : state) {
        const Clock::time_point began = Clock::now();
        auto reply = post(choices[turn++ % 2]);
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - began).count());
        if (!reply || reply->status != 200) {
            state.SkipWithError("POST /plugins/per-device failed");
            return;
        }
        last_revision = std::stoull(reply->header("Korvel-Revision"));
        if (!first_revision) first_revision = last_revision;
    }
    // Two writes a request: the settings, and the device action's.
    if (first_revision && micros.size() > 1)
        state.counters["writes_per_request"] =
            static_cast<double>(*last_revision - *first_revision) / static_cast<double>(micros.size() - 1);
    korvel::bench::report_percentiles(state, micros);
    state.counters["presets"] = count;
}

BENCHMARK(BM_DeviceActionWithPresets)->Arg(0)->Arg(1000)->Iterations(50)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DeviceActionOnKorveld)->Arg(0)->Arg(1000)->Arg(10000)->Iterations(200)->UseRealTime()->Unit(benchmark::kMicrosecond);
