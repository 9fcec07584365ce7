// The application's decode of a "presets" list of 1,000 and 10,000 presets as korveld
// serves it (four bells each, gains of one decimal): the text read to a value by nlohmann's events alone, by
// the reader every part uses (simdjson first, the events where it gives up), and the
// whole decode to presets on each of the two, and the application's reader of lists (its
// items read in pieces on up to four threads). Prints the ratios after the table.
// Run by hand: build/bench/app/preset_list_decode_bench.
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "app/json/coding.h"
#include "app/store/preset_list_reader.h"
#include "app/wire/preset.h"
#include "base/json.h"
#include "base/json/simd_read.h"
#include "tests/zov/korveld/many_presets.h"

namespace {

namespace json = korvel::json;
namespace coding = korvel::app::json;
using korvel::app::Preset;

const std::string& listText(int count) {
    static std::map<int, std::string> texts;
    std::string& text = texts[count];
    if (text.empty()) {
        std::vector<Preset> presets(static_cast<std::size_t>(count));
        for (int n = 0; n < count; ++n) {
            Preset& preset = presets[static_cast<std::size_t>(n)];
            preset.id = korvel::testing::many_id(n);
            preset.name = "Preset " + std::to_string(n);
            preset.autoPreamp = true;
            preset.global = -3.5 - n % 7;
            for (double hz : {60.0, 250.0, 1000.0, 4000.0})
                preset.bands.push_back({0, false, hz, -0.1 * (n % 90), 1.0, 1.41, std::nullopt});
        }
        text = coding::encode(presets);
    }
    return text;
}

std::map<std::string, double> secondsOf;

// `how` 0: events to a value; 1: the shared reader to a value; 2: decode on the events;
// 3: decode on the shared reader; 4: the application's list reader (the wall's time).
void decodeList(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const int how = static_cast<int>(state.range(1));
    const std::string& text = listText(count);
    std::size_t presets = 0;
    for (auto _ : state) {
        switch (how) {
        case 0: presets = json::read_by_events(text, {}).size(); break;
        case 1: presets = json::parse(text).size(); break;
        case 2: presets = coding::read<std::vector<Preset>>(json::read_by_events(text, {})).size(); break;
        case 3: presets = coding::decode<std::vector<Preset>>(text).size(); break;
        default: presets = korvel::app::PresetListReader().read(text).list.size(); break;
        }
        benchmark::DoNotOptimize(presets);
    }
    if (presets != static_cast<std::size_t>(count)) state.SkipWithError("the list did not decode whole");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.counters["kB"] = static_cast<double>(text.size()) / 1000.0;
}

BENCHMARK(decodeList)->ArgsProduct({{1000, 10000}, {0, 1, 2, 3, 4}})->Unit(benchmark::kMillisecond)->MinTime(0.5)->UseRealTime();

// Keeps each run's time per iteration for the ratios.
class Keeper : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) secondsOf[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Keeper keeper;
    benchmark::RunSpecifiedBenchmarks(&keeper);
    std::printf("\nthe shared reader against nlohmann's events alone (time per list, lower is better):\n");
    for (int count : {1000, 10000}) {
        auto at = [&](int how) {
            return secondsOf["decodeList/" + std::to_string(count) + "/" + std::to_string(how) + "/min_time:0.500/real_time"];
        };
        std::printf("  %6d presets: text to value %.2fx the events' time, decode to presets %.2fx; the list reader "
                    "%.2fx the shared reader's decode\n",
                    count, at(1) / at(0), at(3) / at(2), at(4) / at(3));
    }
    return 0;
}
