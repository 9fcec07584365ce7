// How long GET /state takes on the real korveld while the convolver takes an impulse for
// speakers at 192 kHz, from the post of its settings until the outcome shows in the state:
// - refused: 20 s at 8 kHz (160,000 samples), 7.7 million once resampled, past the bound;
// - prepared: 1 s at 8 kHz, resampled on the convolver's worker and then planned;
// and, for speakers at 48 kHz, the largest a stage holds there taken as it is: 20 s of
// stereo at 48 kHz (1.9 million samples), read and partitioned on the worker with no
// resampling, then planned from the partitions and the delay lines made ahead.
// Each reads GET /state over and over, each read on a new connection as the panel's; the
// counters give the median, the 99th percentile and the slowest read in ms, how many
// reads there were, and how long until the outcome showed.
//
// Run by hand: ./build/bench/plugins/convolver/convolver_bench. The slowest read is the
// figure to hold under 50 ms.

#include <sndfile.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/json.h"
#include "tests/zov/korveld/daemon_process.h"
#include "tests/zov/korveld/http_client.h"

namespace {

namespace fs = std::filesystem;
namespace json = korvel::json;
using korvel::testing::DaemonProcess;
using korvel::testing::HttpConnection;
using korvel::testing::TempFolder;
using Clock = std::chrono::steady_clock;

// An impulse of `frames` frames of `channels` at `rate`, a single tap of 0.5.
bool write_impulse(const fs::path& path, std::size_t frames, int channels = 1, int rate = 8000) {
    std::vector<double> taps(frames * static_cast<std::size_t>(channels), 0.0);
    taps[0] = 0.5;
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) return false;
    sf_writef_double(file, taps.data(), static_cast<sf_count_t>(frames));
    sf_close(file);
    return true;
}

std::unique_ptr<DaemonProcess> start_at(const fs::path& folder, double rate_hz) {
    const fs::path data = folder / "data";
    fs::create_directories(data);
    json::Value device{{"uid", "speakers"}, {"name", "Speakers"}, {"rate", rate_hz}};
    korvel::testing::write_file(folder / "world.json",
                                json::write(json::Value{{"devices", json::Value::array({device})},
                                                        {"processes", json::Value::array()}}));
    json::Value store{{"enabled", true},
                      {"selected", "mine"},
                      {"plugins", {{"convolver", {{"enabled", false}}}, {"limiter", {{"enabled", false}}}}},
                      {"presets", json::Value::array({{{"id", "mine"}, {"name", "Mine"}, {"auto_preamp", false},
                                                       {"global", 0.0}, {"bands", json::Value::array()}}})}};
    korvel::testing::write_file(data / "zov.json", json::write(store));
    auto daemon = DaemonProcess::start({"--port", "0", "--data", data.string(), "--plugins", KORVEL_BUNDLED_DIR},
                                       {{"KORVEL_AUDIO_WORLD", (folder / "world.json").string()}});
    if (daemon && !daemon->wait_listening()) daemon.reset();
    return daemon;
}

json::Value state_of(std::uint16_t port) {
    HttpConnection http(port);
    auto reply = http.exchange("GET", "/state");
    if (!reply || reply->status != 200) return nullptr;
    try {
        return json::parse(reply->body);
    } catch (const json::Error&) {
        return nullptr;
    }
}

// An impulse of `frames` at 8 kHz (or as `write` writes it) posted to the convolver of
// speakers at `rate_hz`; `shown` tells from a state that the outcome shows.
template <class Shown>
void reads_while_taken(benchmark::State& state, double rate_hz, Shown shown,
                       const std::function<bool(const fs::path&)>& write) {
    TempFolder dir;
    fs::create_directories(dir.path() / "data" / "convolver");
    const fs::path impulse = dir.path() / "data" / "convolver" / "impulse.wav";
    auto daemon = write(impulse) ? start_at(dir.path(), rate_hz) : nullptr;
    if (!daemon) {
        state.SkipWithError("korveld did not start");
        return;
    }
    const std::uint16_t port = daemon->port();
    for (auto deadline = Clock::now() + std::chrono::seconds(30);; std::this_thread::sleep_for(std::chrono::milliseconds(20))) {
        const json::Value s = state_of(port);
        if (s.is_object() && s["status"]["running"] == true) break;
        if (Clock::now() > deadline) {
            state.SkipWithError("the engine never ran");
            return;
        }
    }
    for (auto _ : state) {
        std::atomic<bool> reading{true};
        std::atomic<int> failed{0};
        std::vector<double> ms;
        std::thread reader([&] {
            while (reading) {
                const auto start = Clock::now();
                HttpConnection http(port);
                auto reply = http.exchange("GET", "/state");
                ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
                if (!reply || reply->status != 200) ++failed;
            }
        });
        const auto posted = Clock::now();
        HttpConnection http(port);
        const auto answer =
            http.exchange("POST", "/plugins/convolver", {{"Content-Type", "application/json"}},
                          json::write(json::Value{{"enabled", true}, {"file", impulse.string()}, {"name", "impulse.wav"}}));
        bool seen = false;
        const auto deadline = posted + std::chrono::seconds(120);
        while (!seen && Clock::now() < deadline) {
            seen = shown(state_of(port));
            if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        const double settle_ms = std::chrono::duration<double, std::milli>(Clock::now() - posted).count();
        // A while longer: the plan that follows the outcome counts too.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        reading = false;
        reader.join();
        if (!answer || answer->status != 200 || !seen || failed > 0 || ms.empty()) {
            const std::string why = "posted: " + (answer ? std::to_string(answer->status) + " " + answer->body : "no answer") +
                                    (seen ? "" : "; the outcome never showed") +
                                    (failed > 0 ? "; " + std::to_string(failed.load()) + " reads failed" : "");
            state.SkipWithError(why.c_str());
            return;
        }
        std::sort(ms.begin(), ms.end());
        state.counters["p50_ms"] = ms[ms.size() / 2];
        state.counters["p99_ms"] = ms[ms.size() * 99 / 100];
        state.counters["max_ms"] = ms.back();
        state.counters["reads"] = static_cast<double>(ms.size());
        state.counters["outcome_ms"] = settle_ms;
    }
}

bool planned(const json::Value& s) {
    if (!s.is_object()) return false;
    const json::Value plugins = s["headroom"]["plugins"];
    const json::Value errors = s["plugin_errors"];
    return plugins.is_object() && plugins.contains("convolver") && !(errors.is_object() && errors.contains("convolver"));
}

void BM_StateWhileRefusingA20sImpulse(benchmark::State& state) {
    reads_while_taken(
        state, 192000.0,
        [](const json::Value& s) {
            if (!s.is_object()) return false;
            const json::Value errors = s["plugin_errors"];
            return errors.is_object() && errors.contains("convolver") &&
                   errors["convolver"].get<std::string>().find("more than the") != std::string::npos;
        },
        [](const fs::path& path) { return write_impulse(path, 160000); });
}

void BM_StateWhilePreparingA1sImpulse(benchmark::State& state) {
    reads_while_taken(state, 192000.0, planned, [](const fs::path& path) { return write_impulse(path, 8000); });
}

void BM_StateWhileTakingA20sStereoImpulseAt48k(benchmark::State& state) {
    reads_while_taken(state, 48000.0, planned, [](const fs::path& path) { return write_impulse(path, 960000, 2, 48000); });
}

BENCHMARK(BM_StateWhileRefusingA20sImpulse)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StateWhilePreparingA1sImpulse)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StateWhileTakingA20sStereoImpulseAt48k)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
