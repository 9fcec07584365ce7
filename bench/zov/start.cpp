// A start of the real korveld on the stores users have: an empty one (no preset of the
// user's), 1,000 presets of three to five bells, 1,000 graphic presets of ten sliders,
// and 10,000 of each, every preset with its preamp automatic (so each is resolved as
// the store is read), in a real data folder; and 1,000 graphic presets written as a
// script does by hand, spaced out, with ids as the application makes them (capital
// random UUIDs). Each run writes the file, starts korveld
// and measures:
// - listening_ms: from the start of the process to its listening line;
// - cpu_ms: the processor time of all its threads (those that ended included, as the
//   kernel counts them for a reaped child) over its first second, or up to its listening
//   line when that comes later; korveld is killed then and reaped;
// - faults: the page faults of all its threads over the same time (fresh memory
//   touched, each a trip into the kernel).
//
// Run by hand: ./build/bench/zov/start_bench. The summary follows the table, with the
// ratios against the empty store of the same run. KORVEL_BENCH_BEFORE names another
// korveld to measure beside this build's: the starts of both take turns (repetitions
// interleaved), so that a machine whose load changes meanwhile weighs on both alike.

#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <utility>

#include <benchmark/benchmark.h>

#include "base/json.h"
#include "bench/support/default_flags.h"
#include "bench/support/figures.h"
#include "bench/zov/before_program.h"
#include "tests/zov/korveld/daemon_process.h"
#include "tests/zov/korveld/many_presets.h"

namespace korvel::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

enum class Shape { Bells, Sliders };
enum class Ids { Counted, Applications };

// An id as the application makes one: a random version 4 UUID in capitals.
std::string application_id(std::mt19937& random) {
    static const char* hex = "0123456789ABCDEF";
    std::string id;
    for (const int group : {8, 4, 4, 4, 12}) {
        if (!id.empty()) id += '-';
        for (int n = 0; n < group; ++n) id += hex[random() % 16];
    }
    id[14] = '4';
    id[19] = hex[8 + random() % 4];
    return id;
}

// Preset `n` of `shape`, its gains drawn from `random`.
json::Value preset_of(Shape shape, int n, Ids ids, std::mt19937& random) {
    std::uniform_real_distribution<double> gain(-8.0, 8.0), hz(40.0, 12000.0);
    json::Value bands = json::Value::array();
    if (shape == Shape::Sliders) {
        for (double centre : {32.0, 64.0, 125.0, 250.0, 500.0, 1000.0, 2000.0, 4000.0, 8000.0, 16000.0})
            bands.push_back({{"type", 0}, {"bypass", false}, {"frequency", centre},
                             {"gain", std::round(gain(random) * 10) / 10}, {"bandwidth", 1.5}});
    } else {
        for (int b = 0; b < 3 + n % 3; ++b)
            bands.push_back({{"type", 0}, {"bypass", false}, {"frequency", std::round(hz(random))},
                             {"gain", std::round(gain(random) * 10) / 10}, {"bandwidth", 1.0}, {"q", 1.41}});
    }
    return {{"id", ids == Ids::Counted ? many_id(n) : application_id(random)}, {"name", "Preset " + std::to_string(n)},
            {"kind", shape == Shape::Sliders ? "graphic" : "parametric"}, {"auto_preamp", true}, {"global", 0.0},
            {"bands", bands}};
}

// The store file; with the application's ids, written spaced out after each colon and
// comma as a script's JSON writer does.
std::string store_text(Shape shape, int count, Ids ids) {
    std::mt19937 random(20251231);
    json::Value presets = json::Value::array();
    for (int n = 0; n < count; ++n) presets.push_back(preset_of(shape, n, ids, random));
    json::Value store = {{"enabled", true},
                         {"selected", count > 0 ? presets.back()["id"].get<std::string>() : std::string("graphic-flat")},
                         {"plugins", {{"limiter", {{"enabled", true}, {"extra_loudness_db", 0.0}}}}},
                         {"presets", presets}};
    if (ids == Ids::Counted) return json::write(store);
    std::string spaced;
    bool quoted = false;
    for (const char c : json::write(store)) {
        spaced += c;
        if (c == '"' && (spaced.size() < 2 || spaced[spaced.size() - 2] != '\\')) quoted = !quoted;
        if (!quoted && (c == ':' || c == ',')) spaced += ' ';
    }
    return spaced;
}

// The processor time and the page faults of the children reaped so far.
struct ChildrenUse {
    double cpu_ms = 0.0;
    double faults = 0.0;
};

ChildrenUse children_use() {
    rusage used{};
    ::getrusage(RUSAGE_CHILDREN, &used);
    return {(used.ru_utime.tv_sec + used.ru_stime.tv_sec) * 1e3 + (used.ru_utime.tv_usec + used.ru_stime.tv_usec) / 1e3,
            static_cast<double>(used.ru_minflt + used.ru_majflt)};
}

// Arguments: the store's shape (0 bells, 1 sliders), its presets, its ids (0 counted, 1
// the application's, spaced out), and the program (0 this build's korveld, 1 the one
// KORVEL_BENCH_BEFORE names).
void BM_Start(benchmark::State& state) {
    const Shape shape = state.range(0) == 0 ? Shape::Bells : Shape::Sliders;
    const int count = static_cast<int>(state.range(1));
    const Ids ids = state.range(2) == 0 ? Ids::Counted : Ids::Applications;
    const std::optional<std::filesystem::path> before = state.range(3) == 1 ? bench::before_program() : std::nullopt;
    const std::string text = store_text(shape, count, ids);
    for (auto _ : state) {
        TempFolder dir;
        const std::filesystem::path data = dir.path() / "data";
        std::filesystem::create_directories(data);
        write_file(data / "zov.json", text);
        const std::vector<std::string> args{"--no-audio", "--port", "0", "--data", data.string()};
        const ChildrenUse use0 = children_use();
        const auto started = Clock::now();
        std::unique_ptr<DaemonProcess> daemon;
        if (before)
            daemon = DaemonProcess::start_from(*before, args);
        else
            daemon = DaemonProcess::start(args);
        if (!daemon->wait_listening()) {
            state.SkipWithError("korveld did not listen");
            return;
        }
        const auto listening = Clock::now();
        std::this_thread::sleep_until(started + 1s);
        daemon->signal(SIGKILL);
        if (!daemon->wait_ended()) {
            state.SkipWithError("korveld did not end");
            return;
        }
        const ChildrenUse use1 = children_use();
        const double listening_ms = std::chrono::duration<double, std::milli>(listening - started).count();
        state.SetIterationTime(listening_ms / 1e3);
        state.counters["listening_ms"] = listening_ms;
        state.counters["cpu_ms"] = use1.cpu_ms - use0.cpu_ms;
        state.counters["faults"] = use1.faults - use0.faults;
        state.counters["file_bytes"] = static_cast<double>(text.size());
    }
}

// The stores, for each program measured.
void register_starts() {
    const int programs = bench::before_program() ? 2 : 1;
    auto* starts = benchmark::RegisterBenchmark("BM_Start", BM_Start)->ArgNames({"sliders", "presets", "ids", "program"});
    for (int program = 0; program < programs; ++program)
        for (const auto& [sliders, presets, ids] :
             {std::tuple{0, 0, 0}, {0, 1000, 0}, {1, 1000, 0}, {1, 1000, 1}, {0, 10000, 0}, {1, 10000, 0}})
            starts->Args({sliders, presets, ids, program});
    starts->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
}

}  // namespace
}  // namespace korvel::testing

int main(int argc, char** argv) {
    korvel::testing::register_starts();
    korvel::bench::DefaultFlags args(argc, argv, {korvel::bench::kRepetitions, korvel::bench::kInterleaved});
    korvel::bench::Figures figures;
    return korvel::bench::run(args.count(), args.data(), figures, [&] {
        using korvel::bench::ratio;
        using korvel::bench::shown;
        const bool beside = korvel::bench::before_program().has_value();
        for (int program = 0; program < (beside ? 2 : 1); ++program) {
            auto get = [&](const char* run, const char* counter) {
                return figures.counter(std::string("BM_Start/") + run + "/program:" + std::to_string(program) +
                                           "/iterations:1/manual_time",
                                       counter);
            };
            const char* empty = "sliders:0/presets:0/ids:0";
            std::printf("%sa start to the listening line, and korveld's CPU over its first second (medians; ratios "
                        "against the empty store; goals at 1,000 presets: 150 ms and 1.5x):\n",
                        !beside ? "" : program == 0 ? "this build: " : "KORVEL_BENCH_BEFORE: ");
            const std::pair<const char*, const char*> rows[] = {
                {"no presets", "sliders:0/presets:0/ids:0"},
                {"1,000 presets of 3-5 bells", "sliders:0/presets:1000/ids:0"},
                {"1,000 graphic presets", "sliders:1/presets:1000/ids:0"},
                {"1,000 graphic, by hand", "sliders:1/presets:1000/ids:1"},
                {"10,000 presets of 3-5 bells", "sliders:0/presets:10000/ids:0"},
                {"10,000 graphic presets", "sliders:1/presets:10000/ids:0"}};
            for (const auto& [name, run] : rows)
                std::printf("  %-28s listening %s ms (%sx), CPU %s ms (%sx), faults %s (%sx), file %s kB\n", name,
                            shown(get(run, "listening_ms"), "%.1f").c_str(),
                            shown(ratio(get(run, "listening_ms"), get(empty, "listening_ms")), "%.2f").c_str(),
                            shown(get(run, "cpu_ms"), "%.1f").c_str(),
                            shown(ratio(get(run, "cpu_ms"), get(empty, "cpu_ms")), "%.2f").c_str(),
                            shown(get(run, "faults"), "%.0f").c_str(),
                            shown(ratio(get(run, "faults"), get(empty, "faults")), "%.2f").c_str(),
                            shown(ratio(get(run, "file_bytes"), 1000.0), "%.0f").c_str());
        }
    });
}
