// Cost of the limiter stage on the audio thread: one 512-frame stereo buffer at 48 kHz per
// iteration. Prints ns per stereo frame and the share of the buffer's 10.67 ms it takes.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <numbers>
#include <vector>

#include "plugins/limiter/bass.h"
#include "plugins/limiter/limiter.h"

namespace {

constexpr double kFs = 48000;
constexpr std::size_t kFrames = 512;

// Loud bass and treble, well over the ceiling, so the limiter and the bass cut both work.
std::vector<double> music(std::size_t frames) {
    std::vector<double> out(2 * frames);
    for (std::size_t f = 0; f < frames; ++f) {
        const double t = static_cast<double>(f) / kFs;
        const double bass = 1.1 * std::sin(2 * std::numbers::pi * 50 * t);
        const double treble = 0.3 * std::sin(2 * std::numbers::pi * 3100 * t);
        out[2 * f] = bass + treble;
        out[2 * f + 1] = bass - treble;
    }
    return out;
}

void limiter_stage(benchmark::State& state, bool dynamic_bass) {
    using namespace korvel_limiter;
    limiter::Limiter stage(2, kFs);
    stage.install_bass(bass::Bass(dynamic_bass, 2, 6.0, kFs, limiter::kCeiling));
    const std::vector<double> source = music(kFrames * 94);  // about a second, looped
    std::vector<double> buffer(2 * kFrames);
    std::size_t at = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        std::copy_n(source.begin() + static_cast<std::ptrdiff_t>(2 * at), 2 * kFrames, buffer.begin());
        for (std::size_t f = 0; f < kFrames; ++f) stage.tick(&buffer[2 * f], 2);
        benchmark::DoNotOptimize(buffer.data());
        at = (at + kFrames) % (kFrames * 94);
    }
    const double elapsed_ns =
        std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    const double frames = static_cast<double>(state.iterations()) * kFrames;
    state.counters["ns_per_frame"] = elapsed_ns / frames;
    // Share of real time: processing time over the audio time it produced.
    state.counters["buffer_share"] = elapsed_ns * 1e-9 / (frames / kFs);
}

void BM_LimiterStage(benchmark::State& state) { limiter_stage(state, false); }
void BM_LimiterStageDynamicBass(benchmark::State& state) { limiter_stage(state, true); }

BENCHMARK(BM_LimiterStage);
BENCHMARK(BM_LimiterStageDynamicBass);

}  // namespace

BENCHMARK_MAIN();
