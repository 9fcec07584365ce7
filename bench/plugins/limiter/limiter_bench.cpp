// Cost of the limiter stage on the audio thread, one 512-frame stereo buffer at 48 kHz
// per iteration, for signals from silence to hard limiting, next to a plain stage that
// computes the same algorithm the direct way (every estimate in full, the minimum and
// the sum over the whole window each frame).
//
// Run by hand: ./build/bench/plugins/limiter/limiter_bench. The summary after the table
// gives ns per frame, the share of real time, and plain / stage; then the block taken in
// calls of 64 and of 256 frames, as the output's chunks did and do. Each row's time
// includes copying the block out of the looped signal.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "bench/support/figures.h"
#include "plugins/limiter/bass.h"
#include "plugins/limiter/limiter.h"
#include "tests/plugins/limiter/signals.h"

namespace {

using namespace korvel_limiter;

constexpr double kFs = 48000;
constexpr std::size_t kFrames = 512;
constexpr std::size_t kLoop = kFrames * 94;  // about a second, looped

struct Signal {
    const char* name;
    double peak;  // 0: silence
};
// Quiet: -20 dBFS peaks. Music: peaks at -6 dBFS, a mastered track after a preamp.
// Hot: peaks at -1.4 dBFS, true peaks brushing the ceiling. Limiting: +3 dBFS.
constexpr Signal kSignals[] = {{"silence", 0.0}, {"quiet", 0.1}, {"music", 0.5}, {"hot", 0.85}, {"limiting", 1.4}};

// The algorithm computed the direct way, as the stage did before it skipped and kept
// running figures: the cost it is measured against.
class PlainStage {
public:
    PlainStage() : targets_(kHold, 1.0), smoothed_(kHold, 1.0), delay_(2 * (kHold + 23), 0.0), history_(2 * 96, 0.0) {
        for (int i = 0; i < 7; ++i)
            for (int n = 0; n < 48; ++n) {
                const double x = 23.0 + (i + 1) / 8.0 - n;
                taps_[i][n] = x == 0 ? 1.0 : std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
            }
    }
    void tick(double* frame) {
        pos_ = (pos_ + 1) % 48;
        double a = 0;
        for (int k = 0; k < 2; ++k) {
            // Each sample stored twice, so the window is one unbroken run.
            history_[96 * k + pos_] = history_[96 * k + pos_ + 48] = frame[k];
            const double* window = &history_[96 * k + pos_ + 1];
            for (int i = 0; i < 7; ++i) {
                double sum = 0;
                for (int n = 0; n < 48; ++n) sum += taps_[i][n] * window[n];
                a = std::max(a, std::fabs(sum));
            }
        }
        targets_[ring_] = a > limiter::kCeiling ? limiter::kCeiling / a : 1.0;
        double m = 1.0;
        for (double t : targets_) m = std::min(m, t);
        gain_ = gain_ > m ? m : std::min(1.0, gain_ + (m - gain_) * 2.0833e-4);
        smoothed_[ring_] = gain_;
        ring_ = (ring_ + 1) % kHold;
        double sum = 0;
        for (double s : smoothed_) sum += s;
        const double g = sum / kHold;
        for (int k = 0; k < 2; ++k) {
            std::swap(frame[k], delay_[2 * delay_pos_ + k]);
            frame[k] *= g;
        }
        delay_pos_ = (delay_pos_ + 1) % (kHold + 23);
    }

private:
    static constexpr std::size_t kHold = 78;
    double taps_[7][48];
    std::vector<double> targets_, smoothed_, delay_, history_;
    std::size_t pos_ = 0, ring_ = 0, delay_pos_ = 0;
    double gain_ = 1.0;
};

// `block` takes each block of kFrames stereo frames of the signal in turn.
template <class Block>
void over_blocks(benchmark::State& state, Block block) {
    const Signal& signal = kSignals[state.range(0)];
    const std::vector<double> source = signal.peak > 0 ? korvel_limiter::testing::music_like(kLoop, signal.peak, 3, 1.0)
                                                       : std::vector<double>(2 * kLoop, 0.0);
    std::vector<double> buffer(2 * kFrames);
    std::size_t at = 0;
    for (auto _ : state) {
        std::copy_n(source.begin() + static_cast<std::ptrdiff_t>(2 * at), 2 * kFrames, buffer.begin());
        block(buffer.data());
        benchmark::DoNotOptimize(buffer.data());
        at = (at + kFrames) % kLoop;
    }
    state.SetLabel(signal.name);
}

// `tick` takes each frame in turn.
template <class Tick>
void over_signal(benchmark::State& state, Tick tick) {
    over_blocks(state, [&](double* frames) {
        for (std::size_t f = 0; f < kFrames; ++f) tick(frames + 2 * f);
    });
}

void BM_Stage(benchmark::State& state) {
    limiter::Limiter stage(2, kFs);
    stage.install_bass(bass::Bass(false, 2, 6.0, kFs, limiter::kCeiling));
    over_signal(state, [&](double* frame) { stage.tick(frame, 2); });
}

// As the output runs it: a whole block in one call.
void BM_StageBlocks(benchmark::State& state) {
    limiter::Limiter stage(2, kFs);
    stage.install_bass(bass::Bass(false, 2, 6.0, kFs, limiter::kCeiling));
    over_blocks(state, [&](double* frames) { stage.tick_frames(frames, kFrames, 2); });
}

// The block in calls of range(1) frames each, as the output's passes take it (a call per
// chunk): what each call costs beside the frames.
void BM_StageChunks(benchmark::State& state) {
    limiter::Limiter stage(2, kFs);
    stage.install_bass(bass::Bass(false, 2, 6.0, kFs, limiter::kCeiling));
    const auto chunk = static_cast<std::size_t>(state.range(1));
    over_blocks(state, [&](double* frames) {
        for (std::size_t f = 0; f < kFrames; f += chunk)
            stage.tick_frames(frames + 2 * f, std::min(chunk, kFrames - f), 2);
    });
}

void BM_StageDynamicBass(benchmark::State& state) {
    limiter::Limiter stage(2, kFs);
    stage.install_bass(bass::Bass(true, 2, 6.0, kFs, limiter::kCeiling));
    over_signal(state, [&](double* frame) { stage.tick(frame, 2); });
}

void BM_Plain(benchmark::State& state) {
    PlainStage stage;
    over_signal(state, [&](double* frame) { stage.tick(frame); });
}

BENCHMARK(BM_Stage)->DenseRange(0, 4);
BENCHMARK(BM_StageBlocks)->DenseRange(0, 4);
BENCHMARK(BM_StageChunks)->ArgsProduct({{0, 1, 2}, {64, 256}});
BENCHMARK(BM_StageDynamicBass)->DenseRange(0, 4);
BENCHMARK(BM_Plain)->DenseRange(0, 4);

}  // namespace

int main(int argc, char** argv) {
    korvel::bench::Figures figures;
    return korvel::bench::run(argc, argv, figures, [&] {
        using korvel::bench::ratio;
        using korvel::bench::shown;
        std::printf("limiter stage, stereo at 48 kHz: ns per frame (percent of real time)\n");
        std::printf("%-10s %20s %20s %20s %14s\n", "signal", "stage", "dynamic bass", "plain", "plain/stage");
        const double per_frame = 1.0 / kFrames;
        const double frame_ns = 1e9 / kFs;
        for (std::size_t i = 0; i < std::size(kSignals); ++i) {
            const std::string arg = "/" + std::to_string(i);
            auto ns = [&](const char* name) -> std::optional<double> {
                const auto t = figures.cpu_ns(std::string(name) + arg);
                if (!t) return std::nullopt;
                return *t * per_frame;
            };
            auto cell = [&](std::optional<double> v) {
                return shown(v, "%.2f") + " (" + shown(ratio(v, frame_ns / 100), "%.4f") + "%)";
            };
            const auto stage = ns("BM_Stage"), bass = ns("BM_StageDynamicBass"), plain = ns("BM_Plain");
            std::printf("%-10s %20s %20s %20s %14s\n", kSignals[i].name, cell(stage).c_str(), cell(bass).c_str(),
                        cell(plain).c_str(), shown(ratio(plain, stage), "%.1f").c_str());
        }
        std::printf("the block in calls of 64 and of 256 frames (the output's chunks): ns per frame\n");
        for (std::size_t i = 0; i < 3; ++i) {
            const auto at = [&](int chunk) -> std::optional<double> {
                const auto t = figures.cpu_ns("BM_StageChunks/" + std::to_string(i) + "/" + std::to_string(chunk));
                if (!t) return std::nullopt;
                return *t * per_frame;
            };
            const auto small = at(64), large = at(256);
            std::printf("%-10s %10s %10s  256 over 64: %sx\n", kSignals[i].name, shown(small, "%.2f").c_str(),
                        shown(large, "%.2f").c_str(), shown(ratio(large, small), "%.2f").c_str());
        }
    });
}
