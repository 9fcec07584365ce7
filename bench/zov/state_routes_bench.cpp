// Round-trip latency of GET /state and POST /presets/select against a real korveld on
// loopback, over one kept-alive connection: median and 99th percentile of 10,000
// requests, in microseconds.

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "tests/zov/korveld/daemon_process.h"
#include "tests/zov/korveld/http_client.h"

namespace {

using korvel::testing::DaemonProcess;
using korvel::testing::HttpConnection;
using korvel::testing::TempDir;

// Also the fixed iteration count of the benchmarks below, so `micros` is reserved once at its
// final size.
constexpr int kRequests = 10000;

// Sorts the samples in place and picks by rank: of 10,000, the median is index 5000 and the 99th
// percentile index 9900. Needs at least one sample, since it indexes without checking.
void report(benchmark::State& state, std::vector<double>& micros) {
    std::sort(micros.begin(), micros.end());
    state.counters["p50_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[micros.size() * 99 / 100];
}

// `audio`: the daemon runs its engine on the simulated default output, so a selection
// also plans the chain and hands it to the engine.
void round_trips(benchmark::State& state, const char* method, const char* path,
                 const std::vector<std::string>& bodies, bool audio = false) {
    // Declared before the daemon and so destroyed after it: the directory object outlives the
    // daemon object that uses its path.
    TempDir dir;
    std::unique_ptr<DaemonProcess> daemon;
    if (audio) {
        daemon = DaemonProcess::start({"--port", "0", "--data", (dir.path() / "data").string()});
        // A failed wait drops the daemon, so the single null check below covers both ways of
        // starting.
        if (daemon && !daemon->wait_listening()) daemon.reset();
    } else {
        daemon = DaemonProcess::start_listening(dir.path() / "data");
    }
    if (!daemon) {
        state.SkipWithError("korveld did not start");
        return;
    }
    // One connection object serves the whole loop and is constructed outside the timed part.
    HttpConnection connection(daemon->port());
    std::vector<std::pair<std::string, std::string>> headers;
    if (std::string(method) == "POST") headers = {{"Content-Type", "application/json"}};
    std::vector<double> micros;
    micros.reserve(kRequests);
    std::size_t i = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        // Bodies take turns: with two preset ids the requests select normal, flat, normal and so
        // on, so no request repeats the selection of the one before it.
        auto reply = connection.exchange(method, path, headers, bodies[i++ % bodies.size()]);
        auto elapsed = std::chrono::steady_clock::now() - start;
        if (!reply || reply->status != 200) {
            state.SkipWithError("request failed");
            // Leaves without calling report, so a run cut short gives no percentiles.
            return;
        }
        micros.push_back(std::chrono::duration<double, std::micro>(elapsed).count());
    }
    report(state, micros);
}

void BM_GetState(benchmark::State& state) { round_trips(state, "GET", "/state", {""}); }
void BM_SelectPreset(benchmark::State& state) {
    round_trips(state, "POST", "/presets/select", {R"({"id":"graphic-normal"})", R"({"id":"graphic-flat"})"});
}

void BM_SelectPresetWithEngine(benchmark::State& state) {
    round_trips(state, "POST", "/presets/select", {R"({"id":"graphic-normal"})", R"({"id":"graphic-flat"})"}, true);
}

BENCHMARK(BM_GetState)->Iterations(kRequests)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SelectPreset)->Iterations(kRequests)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SelectPresetWithEngine)->Iterations(kRequests)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
