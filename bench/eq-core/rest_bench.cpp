// What the equaliser costs once the music stops, and with one channel silent:
// - for each of twelve inputs (tones, noise, a sweep, a bass-heavy mix), 30 s of digital
//   silence after 1 s of the input, against the same 30 s through a chain that never
//   played (at rest from the start);
// - a buffer with music on the left and digital silence on the right, against one with
//   music on both channels.
// The ten-band preset of the other equaliser benchmarks, 512-frame stereo buffers.
//
// Run by hand: ./build/bench/eq-core/rest_bench --benchmark_repetitions=5. A summary with
// the ratios follows the table.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/eq-core/stereo_load.h"
#include "bench/support/figures.h"
#include "eq-core/denormals.h"
#include "eq-core/equalizer.h"

namespace korvel::eq {
namespace {

using stereo_load::kFrames;
using stereo_load::kFs;
using stereo_load::preset_of;
constexpr int kBands = 10;
constexpr std::size_t kMusicFrames = 48000;        // 1 s
constexpr std::size_t kSilentBuffers = 30 * 48000 / kFrames;  // 30 s

struct Input {
    const char* name;
    std::vector<float> frames;  // interleaved stereo, kMusicFrames
};

double tau() { return 2.0 * std::numbers::pi; }

std::vector<float> stereo(const std::function<double(std::size_t, int)>& sample) {
    std::vector<float> out(2 * kMusicFrames);
    for (std::size_t k = 0; k < kMusicFrames; ++k)
        for (int c = 0; c < 2; ++c) out[2 * k + c] = static_cast<float>(sample(k, c));
    return out;
}

std::vector<float> tone(std::vector<double> hz, double amplitude) {
    return stereo([=](std::size_t k, int c) {
        double x = 0.0;
        for (double f : hz) x += std::sin(tau() * f * static_cast<double>(k) / kFs + 0.3 * c);
        return amplitude * x / static_cast<double>(hz.size());
    });
}

// White noise through a one-pole low-pass with pole `pole` (0: white).
std::vector<float> noise(double pole, double amplitude, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    double state[2] = {0.0, 0.0};
    // The filtered noise's deviation is that of u times sqrt((1 - pole) / (1 + pole)).
    const double gain = amplitude * std::sqrt(3.0 * (1.0 + pole) / (1.0 - pole));
    return stereo([&](std::size_t, int c) {
        state[c] = pole * state[c] + (1.0 - pole) * u(rng);
        return std::clamp(gain * state[c], -1.0, 1.0);
    });
}

// A logarithmic sweep from 20 Hz to 20 kHz over the second.
std::vector<float> sweep() {
    const double t1 = static_cast<double>(kMusicFrames) / kFs, ratio = std::log(1000.0);
    return stereo([=](std::size_t k, int) {
        const double t = static_cast<double>(k) / kFs;
        return 0.5 * std::sin(tau() * 20.0 * t1 / ratio * (std::exp(t / t1 * ratio) - 1.0));
    });
}

// Four bars' worth of a bass-heavy mix: a kick that falls from 120 Hz to 45 Hz every
// half second, a bass line on 41 and 55 Hz, and short bursts of hi-hat noise.
std::vector<float> bass_track() {
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    return stereo([&](std::size_t k, int c) {
        const double t = static_cast<double>(k) / kFs;
        const double beat = std::fmod(t, 0.5);
        const double kick = std::exp(-beat * 12.0) * std::sin(tau() * (45.0 * beat + 75.0 / 30.0 * (1 - std::exp(-30.0 * beat))));
        const double note = std::fmod(t, 1.0) < 0.5 ? 41.2 : 55.0;
        const double bass = 0.6 * std::tanh(3.0 * std::sin(tau() * note * t));
        const double hat = std::fmod(t + 0.25, 0.5) < 0.02 ? 0.15 * u(rng) : 0.0;
        return 0.45 * kick + 0.35 * bass + hat + (c == 0 ? 0.0 : 0.01 * u(rng));
    });
}

const std::vector<Input>& inputs() {
    static const std::vector<Input> all = [] {
        std::vector<Input> v;
        v.push_back({"tone 40 Hz", tone({40.0}, 0.5)});
        v.push_back({"tone 1 kHz", tone({1000.0}, 0.5)});
        v.push_back({"tone 12 kHz", tone({12000.0}, 0.5)});
        v.push_back({"tone 30 Hz quiet", tone({30.0}, 0.001)});
        v.push_back({"chord 220/262/330", tone({220.0, 261.6, 329.6}, 0.6)});
        v.push_back({"two bass tones", tone({55.0, 82.4}, 0.8)});
        v.push_back({"white noise", noise(0.0, 0.3, 1)});
        v.push_back({"red noise", noise(0.995, 0.3, 2)});
        v.push_back({"pink-ish noise", noise(0.9, 0.3, 3)});
        v.push_back({"sweep 20 Hz-20 kHz", sweep()});
        v.push_back({"bass-heavy track", bass_track()});
        v.push_back({"full-scale square 50 Hz", stereo([](std::size_t k, int) {
                         return std::fmod(static_cast<double>(k) * 50.0 / kFs, 1.0) < 0.5 ? 0.99 : -0.99;
                     })});
        return v;
    }();
    return all;
}

// 30 s of silence, buffer by buffer, each buffer zeroed as a player's would be.
void silence(Equalizer& eq, std::vector<float>& buffer) {
    for (std::size_t b = 0; b < kSilentBuffers; ++b) {
        std::memset(buffer.data(), 0, buffer.size() * sizeof(float));
        eq.process_interleaved(buffer.data(), buffer.size());
        benchmark::DoNotOptimize(buffer.data());
    }
}

double thread_cpu_us() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

// Each iteration: 1 s of the input (untimed), then the 30 s of silence that follow it and
// the same 30 s through a chain at rest, in turns, so that both meet the same load.
void Silence_after(benchmark::State& state) {
    DenormalGuard guard;
    const Input& input = inputs()[static_cast<std::size_t>(state.range(0))];
    std::vector<float> buffer(2 * kFrames);
    auto resting = Equalizer::create(preset_of(kBands), Options{}, 2, kFs);
    double tail_us = 0.0, rest_us = 0.0;
    bool rest_first = false;
    for (auto _ : state) {
        state.PauseTiming();
        auto eq = Equalizer::create(preset_of(kBands), Options{}, 2, kFs);
        for (std::size_t at = 0; at < kMusicFrames; at += kFrames) {
            const std::size_t n = std::min(kFrames, kMusicFrames - at);
            std::memcpy(buffer.data(), input.frames.data() + 2 * at, 2 * n * sizeof(float));
            eq->process_interleaved(buffer.data(), 2 * n);
        }
        state.ResumeTiming();
        for (int turn = 0; turn < 2; ++turn) {
            const bool rest = (turn == 0) == rest_first;
            const double t0 = thread_cpu_us();
            silence(rest ? *resting : *eq, buffer);
            (rest ? rest_us : tail_us) += thread_cpu_us() - t0;
        }
        rest_first = !rest_first;
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["tail_us"] = tail_us / n;
    state.counters["rest_us"] = rest_us / n;
    state.counters["ratio"] = rest_us > 0.0 ? tail_us / rest_us : 0.0;
}

// One buffer of the bass-heavy mix per iteration, on both channels or on the left only.
void Channels(benchmark::State& state) {
    const bool right_silent = state.range(0) != 0;
    auto music = bass_track();
    if (right_silent)
        for (std::size_t k = 0; k < kMusicFrames; ++k) music[2 * k + 1] = 0.0f;
    std::vector<std::vector<float>> pieces;
    for (std::size_t at = 0; at + kFrames <= kMusicFrames; at += kFrames)
        pieces.emplace_back(music.begin() + 2 * at, music.begin() + 2 * (at + kFrames));
    auto eq = Equalizer::create(preset_of(kBands), Options{}, 2, kFs);
    std::vector<float> buffer(2 * kFrames);
    DenormalGuard guard;
    std::size_t next = 0;
    for (auto _ : state) {
        stereo_load::fresh_copy(pieces[next], buffer);
        eq->process_interleaved(buffer.data(), buffer.size());
        benchmark::DoNotOptimize(buffer.data());
        next = next + 1 < pieces.size() ? next + 1 : 0;
    }
}

BENCHMARK(Silence_after)->DenseRange(0, 11)->Unit(benchmark::kMicrosecond);
BENCHMARK(Channels)->Arg(0)->Arg(1);

}  // namespace
}  // namespace korvel::eq

int main(int argc, char** argv) {
    using namespace korvel;
    bench::Figures figures;
    return bench::run(argc, argv, figures, [&] {
        using bench::ratio;
        using bench::shown;
        std::printf("30 s of silence after 1 s of each input against 30 s at rest, %d bands, %zu-frame buffers "
                    "(kernels: %s; medians)\n",
                    eq::kBands, eq::kFrames, eq::cascade::kernels().name);
        std::printf("  %-26s %12s %12s %12s\n", "input", "after, us", "at rest, us", "x at rest");
        double worst = 0.0;
        for (std::size_t i = 0; i < eq::inputs().size(); ++i) {
            const std::string name = "Silence_after/" + std::to_string(i);
            const auto r = figures.counter(name, "ratio");
            if (r) worst = std::max(worst, *r);
            std::printf("  %-26s %12s %12s %12s\n", eq::inputs()[i].name,
                        shown(figures.counter(name, "tail_us"), "%.1f").c_str(),
                        shown(figures.counter(name, "rest_us"), "%.1f").c_str(), shown(r, "%.2f").c_str());
        }
        std::printf("  worst: %.2f x at rest\n", worst);
        const auto both = figures.cpu_ns("Channels/0"), one = figures.cpu_ns("Channels/1");
        std::printf("one buffer of the bass-heavy mix: both channels %s ns, right channel silent %s ns: %s x\n",
                    shown(both, "%.0f").c_str(), shown(one, "%.0f").c_str(), shown(ratio(one, both), "%.2f").c_str());
    });
}
