// Round-trip latency of GET /state and of writes against a real korveld on loopback:
// median and 99th percentile of 10,000 requests, in microseconds, over one kept-alive
// connection, or over 16 at once, and each on a new connection from one client or 16;
// the time from starting korveld on an empty data folder to its listening line, its
// first answer and its first event; a selection with 0 and 1,000 presets stored; and
// the store's file text with 100 presets, written by the store's encoder and, side by
// side, built as one JSON value and written pretty; and the worst wait beside 500
// half-sent request heads.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/json.h"
#include "bench/zov/percentiles.h"
#include "tests/zov/korveld/daemon_process.h"
#include "tests/zov/korveld/http_client.h"
#include "tests/zov/korveld/stream_reader.h"
#include "tests/zov/store/tree_encoding.h"
#include "zov/presets/builtins.h"

namespace {

using korvel::testing::DaemonProcess;
using korvel::testing::HttpConnection;
using korvel::testing::TempFolder;

constexpr int kRequests = 10000;

void report(benchmark::State& state, std::vector<double>& micros) { korvel::bench::report_percentiles(state, micros); }

// `audio`: the daemon runs its engine on the simulated default output, so a selection
// also plans the chain and hands it to the engine.
// `data`: the data folder to start on (a fresh one when none).
void round_trips(benchmark::State& state, const char* method, const char* path,
                 const std::vector<std::string>& bodies, bool audio = false,
                 const std::optional<std::filesystem::path>& data = std::nullopt) {
    TempFolder dir;
    const std::filesystem::path folder = data.value_or(dir.path() / "data");
    std::unique_ptr<DaemonProcess> daemon;
    if (audio) {
        daemon = DaemonProcess::start({"--port", "0", "--data", folder.string()});
        if (daemon && !daemon->wait_listening()) daemon.reset();
    } else {
        daemon = DaemonProcess::start_listening(folder);
    }
    if (!daemon) {
        state.SkipWithError("korveld did not start");
        return;
    }
    HttpConnection connection(daemon->port());
    std::vector<std::pair<std::string, std::string>> headers;
    if (std::string(method) == "POST") headers = {{"Content-Type", "application/json"}};
    std::vector<double> micros;
    micros.reserve(kRequests);
    std::size_t i = 0;
    // The revisions the requests' answers carry: how many store writes each one made.
    std::optional<std::uint64_t> first_revision, last_revision;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        auto reply = connection.exchange(method, path, headers, bodies[i++ % bodies.size()]);
        auto elapsed = std::chrono::steady_clock::now() - start;
        if (!reply || reply->status != 200) {
            state.SkipWithError("request failed");
            return;
        }
        micros.push_back(std::chrono::duration<double, std::micro>(elapsed).count());
        if (const std::string revision = reply->header("Korvel-Revision"); !revision.empty()) {
            last_revision = std::stoull(revision);
            if (!first_revision) first_revision = last_revision;
        }
    }
    report(state, micros);
    if (first_revision && micros.size() > 1)
        state.counters["writes_per_request"] =
            static_cast<double>(*last_revision - *first_revision) / static_cast<double>(micros.size() - 1);
}

void BM_GetState(benchmark::State& state) { round_trips(state, "GET", "/state", {""}); }
void BM_SelectPreset(benchmark::State& state) {
    round_trips(state, "POST", "/presets/select", {R"({"id":"graphic-normal"})", R"({"id":"graphic-flat"})"});
}

void BM_SelectPresetWithEngine(benchmark::State& state) {
    round_trips(state, "POST", "/presets/select", {R"({"id":"graphic-normal"})", R"({"id":"graphic-flat"})"}, true);
}

// A data folder whose store holds `count` presets of the user's own, copies of the
// built-in "graphic-normal" imported once.
bool seed_presets(const std::filesystem::path& data, int count) {
    {
        auto daemon = DaemonProcess::start_listening(data);
        if (!daemon) return false;
        HttpConnection connection(daemon->port());
        auto exported = connection.exchange("GET", "/presets/graphic-normal/export?format=korvel");
        if (!exported || exported->status != 200) return false;
        const std::string text = korvel::json::parse(exported->body)["text"].get<std::string>();
        auto imported = connection.exchange("POST", "/presets/import", {{"Content-Type", "application/json"}},
                                            korvel::json::write(korvel::json::Value{{"text", text}, {"format", "korvel"}}));
        if (!imported || imported->status != 200) return false;
    }
    auto text = korvel::testing::read_file(data / "zov.json");
    if (!text) return false;
    korvel::json::Value file = korvel::json::parse(*text);
    const korvel::json::Value one = file["presets"].back();
    for (int i = static_cast<int>(file["presets"].size()); i < count; ++i) {
        korvel::json::Value copy = one;
        copy["id"] = "copy" + std::to_string(i);
        file["presets"].push_back(std::move(copy));
    }
    korvel::testing::write_file(data / "zov.json", korvel::json::write(file));
    return true;
}

// A write (POST /enabled, which saves the whole store) with 100 presets of the user's
// own stored.
void BM_WriteWithHundredPresets(benchmark::State& state) {
    TempFolder dir;
    if (!seed_presets(dir.path() / "data", 100)) {
        state.SkipWithError("could not seed the presets");
        return;
    }
    round_trips(state, "POST", "/enabled", {R"({"enabled":false})", R"({"enabled":true})"}, false, dir.path() / "data");
}

// A selection on korveld (POST /presets/select, which saves the whole store) with
// `range(0)` presets of the user's own stored, against the same with none: what a user
// waits for a choice of preset, the file written as every selection writes it.
void BM_SelectOnKorveldWithPresets(benchmark::State& state) {
    TempFolder dir;
    const int count = static_cast<int>(state.range(0));
    if (count > 0 && !seed_presets(dir.path() / "data", count)) {
        state.SkipWithError("could not seed the presets");
        return;
    }
    round_trips(state, "POST", "/presets/select", {R"({"id":"graphic-normal"})", R"({"id":"graphic-flat"})"}, false,
                dir.path() / "data");
    state.counters["presets"] = count;
}

// Start to listening with `range(0)` presets of the user's own stored, against the same
// with none, without audio; then GET /presets on a new connection, the first and the
// next, and one on a second connection (what the application reads on each connection),
// as counters ("listening_us", "presets_us", "again_us", "other_us": medians).
void BM_StartWithPresets(benchmark::State& state) {
    TempFolder dir;
    const int count = static_cast<int>(state.range(0));
    if (count > 0 && !seed_presets(dir.path() / "data", count)) {
        state.SkipWithError("could not seed the presets");
        return;
    }
    std::vector<double> listening, first, again, other;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto daemon = DaemonProcess::start_listening(dir.path() / "data");
        if (!daemon) {
            state.SkipWithError("korveld did not start");
            return;
        }
        listening.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        HttpConnection connection(daemon->port()), second(daemon->port());
        for (std::vector<double>* into : {&first, &again, &other}) {
            const auto asked = std::chrono::steady_clock::now();
            auto reply = (into == &other ? second : connection).exchange("GET", "/presets");
            if (!reply || reply->status != 200) {
                state.SkipWithError("GET /presets failed");
                return;
            }
            into->push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - asked).count());
        }
        // Ended as a user's would be, so that the next start finds the folder free.
        if (!daemon->stop()) {
            state.SkipWithError("korveld did not stop");
            return;
        }
    }
    const auto median = [](std::vector<double>& micros) {
        std::sort(micros.begin(), micros.end());
        return micros[micros.size() / 2];
    };
    state.counters["listening_us"] = median(listening);
    state.counters["presets_us"] = median(first);
    state.counters["again_us"] = median(again);
    state.counters["other_us"] = median(other);
}

// GET /state from `clients` clients at once, each on a thread of its own, over one
// kept-alive connection each or (`fresh`) over a new connection per request, connect
// and close included; the figures cover every client's requests.
void clients_at_once(benchmark::State& state, int clients, bool fresh) {
    TempFolder dir;
    auto daemon = DaemonProcess::start_listening(dir.path() / "data");
    if (!daemon) {
        state.SkipWithError("korveld did not start");
        return;
    }
    std::vector<double> micros;
    for (auto _ : state) {
        std::vector<std::vector<double>> each(clients);
        std::vector<std::thread> threads;
        std::atomic<bool> failed{false};
        for (int c = 0; c < clients; ++c) {
            threads.emplace_back([&, c] {
                std::optional<HttpConnection> kept;
                if (!fresh) kept.emplace(daemon->port());
                for (int i = 0; i < kRequests / clients; ++i) {
                    auto start = std::chrono::steady_clock::now();
                    std::optional<HttpConnection> own;
                    HttpConnection& connection = fresh ? own.emplace(daemon->port()) : *kept;
                    auto reply = connection.exchange("GET", "/state");
                    own.reset();
                    auto elapsed = std::chrono::steady_clock::now() - start;
                    if (!reply || reply->status != 200) {
                        failed = true;
                        return;
                    }
                    each[c].push_back(std::chrono::duration<double, std::micro>(elapsed).count());
                }
            });
        }
        for (auto& thread : threads) thread.join();
        if (failed) {
            state.SkipWithError("request failed");
            return;
        }
        for (auto& some : each) micros.insert(micros.end(), some.begin(), some.end());
    }
    report(state, micros);
}

// A well-behaved client's worst wait for GET /state on a new connection, 100 times in a
// row, alone and then right after 500 connections have each sent half a request head and
// stopped (more than the connection slots): "worst_alone_ms", "worst_beside_ms" and their
// ratio "beside_over_alone".
void BM_GetStateBesideHalfSentHeads(benchmark::State& state) {
    TempFolder dir;
    auto daemon = DaemonProcess::start_listening(dir.path() / "data");
    if (!daemon) {
        state.SkipWithError("korveld did not start");
        return;
    }
    const std::string half = "GET /state HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(daemon->port()) + "\r\nX-Slow: ";
    auto worst = [&]() -> std::optional<double> {
        double most = 0;
        for (int i = 0; i < 100; ++i) {
            const auto start = std::chrono::steady_clock::now();
            HttpConnection connection(daemon->port());
            auto reply = connection.exchange("GET", "/state");
            if (!reply || reply->status != 200) return std::nullopt;
            most = std::max(most, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        }
        return most;
    };
    for (auto _ : state) {
        const auto alone = worst();
        std::vector<std::unique_ptr<HttpConnection>> heads;
        for (int i = 0; i < 500; ++i) {
            heads.push_back(std::make_unique<HttpConnection>(daemon->port()));
            heads.back()->send(half);
        }
        const auto beside = worst();
        if (!alone || !beside) {
            state.SkipWithError("request failed");
            return;
        }
        state.counters["worst_alone_ms"] = *alone;
        state.counters["worst_beside_ms"] = *beside;
        state.counters["beside_over_alone"] = *beside / *alone;
    }
}

void BM_GetStateSixteenConnections(benchmark::State& state) { clients_at_once(state, 16, false); }
void BM_GetStateNewConnections(benchmark::State& state) { clients_at_once(state, 1, true); }
void BM_GetStateSixteenClientsNewConnections(benchmark::State& state) { clients_at_once(state, 16, true); }

// Start to listening line on an empty data folder, without audio; the process's own
// loading included.
void BM_FreshStart(benchmark::State& state) {
    std::vector<double> micros;
    for (auto _ : state) {
        TempFolder dir;
        auto start = std::chrono::steady_clock::now();
        auto daemon = DaemonProcess::start_listening(dir.path() / "data");
        auto elapsed = std::chrono::steady_clock::now() - start;
        if (!daemon) {
            state.SkipWithError("korveld did not start");
            return;
        }
        micros.push_back(std::chrono::duration<double, std::micro>(elapsed).count());
    }
    report(state, micros);
}

// Start to the first answers on an empty data folder, without audio: the listening line,
// then GET /state on a new connection, then the first "state" event of a new stream,
// each from the start, as counters ("listening_us", "get_us", "event_us": medians).
void BM_FreshStartToFirstAnswers(benchmark::State& state) {
    std::vector<double> listening, got, event;
    for (auto _ : state) {
        TempFolder dir;
        const auto start = std::chrono::steady_clock::now();
        const auto since = [&] {
            return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
        };
        auto daemon = DaemonProcess::start_listening(dir.path() / "data");
        if (!daemon) {
            state.SkipWithError("korveld did not start");
            return;
        }
        listening.push_back(since());
        HttpConnection connection(daemon->port());
        auto reply = connection.exchange("GET", "/state");
        if (!reply || reply->status != 200) {
            state.SkipWithError("GET /state failed");
            return;
        }
        got.push_back(since());
        korvel::testing::StreamReader events(daemon->port(), "/events");
        if (!events.wait_for("event: state")) {
            state.SkipWithError(events.last_wait().c_str());
            return;
        }
        event.push_back(since());
    }
    const auto median = [](std::vector<double>& micros) {
        std::sort(micros.begin(), micros.end());
        return micros[micros.size() / 2];
    };
    state.counters["listening_us"] = median(listening);
    state.counters["get_us"] = median(got);
    state.counters["event_us"] = median(event);
}

// A fresh store with 100 presets of the user's own: copies of the built-in presets.
zov::Store hundred_presets() {
    zov::Store store = zov::Store::fresh();
    const std::vector<zov::NamedPreset> builtins = zov::presets::builtins();
    for (std::size_t i = 0; i < 100; ++i) {
        zov::NamedPreset copy = builtins[i % builtins.size()];
        copy.id = "copy" + std::to_string(i);
        copy.builtin = false;
        store.presets.edit().push_back(std::move(copy));
    }
    return store;
}

// Every preset written anew: a store whose presets' texts are not kept from a save.
void BM_EncodeHundredPresets(benchmark::State& state) {
    zov::Store store = hundred_presets();
    for (auto _ : state) {
        store.preset_texts = std::make_shared<zov::PresetTexts>();
        benchmark::DoNotOptimize(store.encode());
    }
    state.counters["bytes"] = static_cast<double>(store.encode().size());
}

// The presets' texts kept from the save before: the encode of a write that left every
// preset as it was (a selection, a switch).
void BM_EncodeHundredPresetsKept(benchmark::State& state) {
    const zov::Store store = hundred_presets();
    benchmark::DoNotOptimize(store.encode());
    for (auto _ : state) benchmark::DoNotOptimize(store.encode());
}

void BM_EncodeHundredPresetsAsOneValue(benchmark::State& state) {
    const zov::Store store = hundred_presets();
    for (auto _ : state) benchmark::DoNotOptimize(zov::testing::tree_encoding(store));
}

BENCHMARK(BM_EncodeHundredPresets)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EncodeHundredPresetsKept)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EncodeHundredPresetsAsOneValue)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FreshStart)->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FreshStartToFirstAnswers)->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetState)->Iterations(kRequests)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SelectPreset)->Iterations(kRequests)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SelectPresetWithEngine)->Iterations(kRequests)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WriteWithHundredPresets)->Iterations(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SelectOnKorveldWithPresets)->Arg(0)->Arg(1000)->Iterations(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StartWithPresets)->Arg(0)->Arg(1000)->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetStateSixteenConnections)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetStateNewConnections)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetStateSixteenClientsNewConnections)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetStateBesideHalfSentHeads)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
