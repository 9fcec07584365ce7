// One redraw of the response graph during a band drag, with 10 and 100 bands: every frame
// of a drag changes a band, so the preset's curves are computed anew (the cache misses)
// and the graph is painted as under the hand (the other bands from their layers, the moved
// band, the totals and the points). Beside it the curve computation alone, and the ratio of
// the two. The goal is a redraw well inside one 60 Hz frame (16.7 ms) with 100 bands.
// Run by hand: build/bench/app/response_graph_bench (offscreen, no display needed).
#include <cmath>
#include <cstdlib>
#include <map>

#include <QApplication>

#include <benchmark/benchmark.h>

#include "bench/app/graph_alone.h"

using namespace korvel::app;
using namespace korvel::app::ui;

namespace {

Preset bands(int count) {
    Preset p;
    p.id = "bench";
    for (int i = 0; i < count; ++i) {
        Band b;
        b.frequency = 20 * std::pow(1000.0, (i + 0.5) / count);
        b.gain = (i % 7) - 3;
        b.bandwidth = 1;
        b.q = 1 + (i % 5) * 0.5;
        p.bands.push_back(b);
    }
    return p;
}

void redraw(benchmark::State& state, GraphView::GraphColours colours) {
    korvel::bench::GraphAlone g(bands(static_cast<int>(state.range(0))), QSize(600, 300), colours);
    std::int64_t frame = 0;
    for (auto _ : state) {
        g.frame(++frame);
        benchmark::DoNotOptimize(g.image.constBits());
    }
}

void curvesAlone(benchmark::State& state) {
    Preset preset = bands(static_cast<int>(state.range(0)));
    std::int64_t frame = 0;
    for (auto _ : state) {
        preset.bands[0].gain = 0.1 * static_cast<double>(++frame % 100);
        benchmark::DoNotOptimize(Curves::preset(preset, 48000, false));
    }
}

void redrawPerBand(benchmark::State& state) { redraw(state, GraphView::GraphColours::perBand); }
void redrawOneColour(benchmark::State& state) { redraw(state, GraphView::GraphColours::one); }

BENCHMARK(curvesAlone)->Arg(10)->Arg(100)->Unit(benchmark::kMicrosecond);
BENCHMARK(redrawPerBand)->Arg(10)->Arg(100)->Unit(benchmark::kMicrosecond);
BENCHMARK(redrawOneColour)->Arg(10)->Arg(100)->Unit(benchmark::kMicrosecond);

// Prints each redraw against the curve pass alone of the same band count.
class Ratios : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            // A ratio of spreads means nothing: of the aggregates, the mean and the median.
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "mean" && run.aggregate_name != "median")
                continue;
            const std::string name = run.benchmark_name();
            const auto slash = name.find('/');
            const std::string arg = name.substr(slash);
            if (name.starts_with("curvesAlone")) curves_[arg] = run.GetAdjustedRealTime();
            else if (curves_.contains(arg))
                GetOutputStream() << "  " << name << ": " << run.GetAdjustedRealTime() / curves_[arg]
                                  << " times the curve pass; " << run.GetAdjustedRealTime() / 16667.0 * 100
                                  << " % of a 60 Hz frame\n";
        }
    }

private:
    std::map<std::string, double> curves_;
};

}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    Ratios reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
