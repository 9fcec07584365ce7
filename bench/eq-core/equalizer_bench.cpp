// What the equaliser's render costs per stereo frame and band, next to a textbook
// block-wise cascade and a bare sample-major cascade on the same coefficients.
//
// Run by hand: ./build/bench/eq-core/equalizer_bench. A summary with the ratios
// follows the table.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "eq-core/biquad.h"
#include "eq-core/equalizer.h"

namespace korvel::eq {
namespace {

constexpr double kFs = 48000.0;
constexpr std::size_t kFrames = 512;

Preset preset_of(int bands) {
    Preset p;
    for (int i = 0; i < bands; ++i) {
        const double f = 25.0 * std::pow(800.0, (i + 0.5) / bands);  // 25 Hz .. 20 kHz
        p.bands.push_back(Band{BandType::Peak, false, f, i % 2 == 0 ? 3.0 : -2.5, 1.0, 1.4, std::nullopt});
    }
    return p;
}

std::vector<Biquad> designs_of(int bands) {
    std::vector<Biquad> out;
    for (const Band& b : preset_of(bands).bands) out.push_back(Biquad::design(b, false, kFs));
    return out;
}

std::vector<float> signal() {
    std::vector<float> out(2 * kFrames);
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<float>(0.25 * std::sin(0.0123 * i));
    return out;
}

void per_band_counter(benchmark::State& state, int bands) {
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(kFrames) * bands);
    state.counters["bands"] = bands;
}

// Times `render(buffer, bands)` on a fresh copy of the same stereo signal each time.
template <class Render>
void run(benchmark::State& state, Render render) {
    const int bands = static_cast<int>(state.range(0));
    const auto input = signal();
    std::vector<float> buffer(input.size());
    for (auto _ : state) {
        std::copy(input.begin(), input.end(), buffer.begin());
        render(buffer.data(), bands);
        benchmark::DoNotOptimize(buffer.data());
    }
    per_band_counter(state, bands);
}

void Equalizer_render(benchmark::State& state) {
    auto eq = Equalizer::create(preset_of(static_cast<int>(state.range(0))), Options{}, 2, kFs);
    run(state, [&](float* buffer, int) { eq->process_interleaved(buffer, 2 * kFrames); });
}

// The same with one pass-through plugin stage, which makes the chain run frame by frame
// through its general path.
class PassFactory final : public StageFactory {
public:
    std::unique_ptr<Stage> build(std::size_t, double) override { return std::make_unique<Vacant>(); }
    Built build_revised(std::size_t c, double fs) override { return Built{build(c, fs), Revision{1, 1}}; }
    std::optional<Revision> revision() const override { return Revision{1, 1}; }
};

void Equalizer_with_stage(benchmark::State& state) {
    Options options;
    options.stages.push_back(std::make_shared<PassFactory>());
    options.planned.push_back(Revision{1, 1});
    auto eq = Equalizer::create(preset_of(static_cast<int>(state.range(0))), options, 2, kFs);
    run(state, [&](float* buffer, int) { eq->process_interleaved(buffer, 2 * kFrames); });
}

// One band over the whole buffer, then the next.
void Textbook_blockwise(benchmark::State& state) {
    const auto c = designs_of(static_cast<int>(state.range(0)));
    std::vector<double> s(4 * c.size(), 0.0);
    run(state, [&](float* buffer, int bands) {
        for (int b = 0; b < bands; ++b) {
            for (std::size_t ch = 0; ch < 2; ++ch) {
                double s1 = s[4 * b + 2 * ch], s2 = s[4 * b + 2 * ch + 1];
                for (std::size_t k = 0; k < kFrames; ++k) {
                    const double x = buffer[2 * k + ch];
                    const double y = c[b].b0 * x + s1;
                    s1 = c[b].b1 * x - c[b].a1 * y + s2;
                    s2 = c[b].b2 * x - c[b].a2 * y;
                    buffer[2 * k + ch] = static_cast<float>(y);
                }
                s[4 * b + 2 * ch] = s1;
                s[4 * b + 2 * ch + 1] = s2;
            }
        }
    });
}

// The floor: per frame, every band on both channels, nothing checked.
void Floor_sample_major(benchmark::State& state) {
    const auto c = designs_of(static_cast<int>(state.range(0)));
    std::vector<double> s(4 * c.size(), 0.0);
    run(state, [&](float* buffer, int bands) {
        for (std::size_t k = 0; k < kFrames; ++k) {
            double l = buffer[2 * k], r = buffer[2 * k + 1];
            for (int b = 0; b < bands; ++b) {
                double* st = &s[4 * b];
                const double yl = c[b].b0 * l + st[0];
                const double yr = c[b].b0 * r + st[2];
                st[0] = c[b].b1 * l - c[b].a1 * yl + st[1];
                st[1] = c[b].b2 * l - c[b].a2 * yl;
                st[2] = c[b].b1 * r - c[b].a1 * yr + st[3];
                st[3] = c[b].b2 * r - c[b].a2 * yr;
                l = yl;
                r = yr;
            }
            buffer[2 * k] = static_cast<float>(l);
            buffer[2 * k + 1] = static_cast<float>(r);
        }
    });
}

BENCHMARK(Equalizer_render)->Arg(1)->Arg(10)->Arg(100);
BENCHMARK(Equalizer_with_stage)->Arg(1)->Arg(10)->Arg(100);
BENCHMARK(Textbook_blockwise)->Arg(1)->Arg(10)->Arg(100);
BENCHMARK(Floor_sample_major)->Arg(1)->Arg(10)->Arg(100);

// Keeps each run's figure so the summary can print ratios.
class Summary : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            auto bands = run.counters.find("bands");
            if (bands == run.counters.end() || run.iterations == 0) continue;
            // CPU time per iteration in ns (the default unit) over the frames and bands.
            figures[run.benchmark_name()] = run.GetAdjustedCPUTime() / (static_cast<double>(kFrames) * bands->second.value);
        }
    }
    std::map<std::string, double> figures;
};

}  // namespace
}  // namespace korvel::eq

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    korvel::eq::Summary summary;
    benchmark::RunSpecifiedBenchmarks(&summary);
    std::printf("\nns per stereo frame per band (48 kHz, %zu-frame buffers)\n", korvel::eq::kFrames);
    std::printf("%6s %12s %12s %12s %12s %14s %14s\n", "bands", "equalizer", "with stage", "textbook", "floor",
                "eq/floor", "eq/textbook");
    for (int bands : {1, 10, 100}) {
        const std::string arg = "/" + std::to_string(bands);
        const double eq = summary.figures["Equalizer_render" + arg];
        const double staged = summary.figures["Equalizer_with_stage" + arg];
        const double textbook = summary.figures["Textbook_blockwise" + arg];
        const double floor = summary.figures["Floor_sample_major" + arg];
        if (eq == 0 || textbook == 0 || floor == 0) continue;
        std::printf("%6d %12.3f %12.3f %12.3f %12.3f %14.2f %14.2f\n", bands, eq, staged, textbook, floor, eq / floor,
                    eq / textbook);
    }
    benchmark::Shutdown();
    return 0;
}
