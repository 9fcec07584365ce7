// The equaliser's cascade kernel against an SSE cascade written the way PipeWire's
// filter graph writes its own, on the same interleaved 32-bit stereo buffer and the same
// coefficients, both with their conversions in the timing:
// - the kernel: the buffer widened to 64-bit frames, the stereo kernel this processor
//   chooses, narrowed back, by the equaliser's render's own passes;
// - the planar SSE cascade: the buffer split into one 32-bit plane per channel, each
//   plane through the cascade, the planes interleaved back. The cascade is transposed
//   direct form II in 32-bit floats, four consecutive sections of one channel in one
//   register: at each sample section j takes section j - 1's output of the sample
//   before, so the four recursions run side by side; up to four registers (16 sections)
//   advance together with their states in registers, a longer cascade runs in pieces.
//   Denormals are left to the processor's flush-to-zero mode.
//
// - the kernel alone: the stereo kernel on 64-bit frames widened afresh from the signal
//   each time (no narrowing back), set against the processor's floor for the cascade
//   (fma_bound.h), measured in the same run.
// The summary also gives how far the kernel's output lies from the section step's over
// a full-scale sweep and noise.
//
// Run by hand: ./build/bench/eq-core/cascade_bench --benchmark_report_aggregates_only.
// The program keeps to the processor it starts on, and unless told otherwise runs 9
// repetitions of each benchmark in random order; the table gives their medians in ns.
// The summary's ratios do not come from those medians, which meet the machine's load at
// different moments, but from rounds (floor_rounds.h), one a repetition of Floor_round
// and so spread over the run among the others: in each round the floor, the three loads
// at both band counts and the floor again, back to back on this processor, each ratio
// taken within its round. It gives their medians over the rounds and, in brackets,
// their quartiles.
#include <emmintrin.h>
#include <sched.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/eq-core/floor_rounds.h"
#include "bench/eq-core/fma_bound.h"
#include "bench/eq-core/stereo_load.h"
#include "bench/support/default_flags.h"
#include "bench/support/figures.h"
#include "bench/support/quantile.h"
#include "eq-core/biquad.h"
#include "eq-core/cascade.h"
#include "eq-core/denormals.h"
#include "eq-core/sample_passes.h"

namespace korvel::eq {
namespace {

using stereo_load::designs_of;
using stereo_load::kFrames;
using stereo_load::signal;
constexpr int kBandCounts[] = {10, 100};

// `Render` on a fresh copy of the common signal each call.
template <class Render>
class OnFreshCopies {
public:
    explicit OnFreshCopies(Render render) : render_(std::move(render)), input_(signal()), buffer_(input_.size()) {}
    void operator()() noexcept {
        stereo_load::fresh_copy(input_, buffer_);
        render_(buffer_.data());
        benchmark::DoNotOptimize(buffer_.data());
    }

private:
    Render render_;
    std::vector<float> input_, buffer_;
};

template <class Load>
void timed(benchmark::State& state, Load load) {
    DenormalGuard guard;
    for (auto _ : state) load();
}

// The buffer widened to 64-bit frames, through the stereo kernel, narrowed back, by the
// render's own passes (sample_passes.h) at unit preamp and trim.
class KernelWithConversions {
public:
    explicit KernelWithConversions(int bands) : sections_(bands), frames_(2 * kFrames) {}
    void operator()(float* buffer) noexcept {
        std::uint64_t heard[8];
        passes_.widened(buffer, 2 * kFrames, frames_.data(), heard);
        benchmark::DoNotOptimize(heard);
        cascade::kernels().stereo(sections_.left.data(), sections_.right.data(), sections_.left.size(), frames_.data(),
                                  kFrames);
        benchmark::DoNotOptimize(passes_.narrowed(frames_.data(), 2 * kFrames, 1.0, 1.0, buffer));
    }

private:
    const SamplePasses& passes_ = sample_passes();
    stereo_load::StereoSections sections_;
    std::vector<double> frames_;
};

void Kernel(benchmark::State& state) {
    timed(state, OnFreshCopies(KernelWithConversions(static_cast<int>(state.range(0)))));
}

void Kernel_alone(benchmark::State& state) { stereo_load::kernel_alone(state, cascade::kernels()); }

// The planar 32-bit SSE cascade described at the top.
class PlanarSseCascade {
public:
    PlanarSseCascade(const std::vector<Biquad>& designs, std::size_t channels)
        : groups_((designs.size() + 3) / 4), planes_(channels, std::vector<float>(kFrames)),
          states_(channels, std::vector<State>(groups_)) {
        for (std::size_t g = 0; g < groups_; ++g) {
            float c[5][4];
            for (std::size_t l = 0; l < 4; ++l) {
                const std::size_t j = 4 * g + l;
                const Biquad b = j < designs.size() ? designs[j] : Biquad::identity();
                const double terms[5] = {b.b0, b.b1, b.b2, -b.a1, -b.a2};
                for (std::size_t i = 0; i < 5; ++i) c[i][l] = static_cast<float>(terms[i]);
            }
            coefficients_.push_back(Group{_mm_loadu_ps(c[0]), _mm_loadu_ps(c[1]), _mm_loadu_ps(c[2]),
                                          _mm_loadu_ps(c[3]), _mm_loadu_ps(c[4])});
        }
    }

    void process(float* interleaved, std::size_t frames) {
        const std::size_t channels = planes_.size();
        for (std::size_t f = 0; f < frames; ++f)
            for (std::size_t c = 0; c < channels; ++c) planes_[c][f] = interleaved[f * channels + c];
        for (std::size_t c = 0; c < channels; ++c)
            for (std::size_t g = 0; g < groups_; g += kPiece) {
                const std::size_t m = std::min(kPiece, groups_ - g);
                State* s = states_[c].data() + g;
                const Group* k = coefficients_.data() + g;
                float* x = planes_[c].data();
                switch (m) {
                    case 1: piece<1>(k, s, x, frames); break;
                    case 2: piece<2>(k, s, x, frames); break;
                    case 3: piece<3>(k, s, x, frames); break;
                    default: piece<4>(k, s, x, frames); break;
                }
            }
        for (std::size_t f = 0; f < frames; ++f)
            for (std::size_t c = 0; c < channels; ++c) interleaved[f * channels + c] = planes_[c][f];
    }

private:
    static constexpr std::size_t kPiece = 4;  // registers one piece advances together
    struct Group {
        __m128 b0, b1, b2, a1, a2;  // a1, a2 negated
    };
    struct State {
        __m128 s1 = _mm_setzero_ps(), s2 = _mm_setzero_ps();
    };

    // Lanes (below[3], out[0], out[1], out[2]): each section's input is the previous
    // section's last output, the first lane's the register below's top lane.
    static __m128 shifted(__m128 below, __m128 out) {
        const __m128 t = _mm_shuffle_ps(below, out, _MM_SHUFFLE(0, 0, 3, 3));
        return _mm_shuffle_ps(t, out, _MM_SHUFFLE(2, 1, 2, 0));
    }

    // `frames` samples of one plane, in place, through M groups of four sections: the
    // steps where every section has a sample run unmasked with coefficients, states and
    // outputs in registers; the few that fill and drain the wavefront mask the states.
    template <std::size_t M>
    static void piece(const Group* k, State* state, float* x, std::size_t frames) {
        constexpr std::size_t depth = 4 * M;
        Group c[M];
        __m128 s1[M], s2[M], out[M];
        for (std::size_t g = 0; g < M; ++g)
            c[g] = k[g], s1[g] = state[g].s1, s2[g] = state[g].s2, out[g] = _mm_setzero_ps();
        const std::size_t steps = frames + depth - 1;
        std::size_t t = 0;
        for (; t < steps && t + 1 < depth; ++t) advance<M, false>(c, s1, s2, out, x, t, frames);
        for (; t < frames; ++t) advance<M, true>(c, s1, s2, out, x, t, frames);
        for (; t < steps; ++t) advance<M, false>(c, s1, s2, out, x, t, frames);
        for (std::size_t g = 0; g < M; ++g) state[g].s1 = s1[g], state[g].s2 = s2[g];
    }

    template <std::size_t M, bool Steady>
    __attribute__((always_inline)) static void advance(const Group* c, __m128* s1, __m128* s2, __m128* out, float* x,
                                                       std::size_t t, std::size_t frames) {
        constexpr std::size_t depth = 4 * M;
        const __m128 in = _mm_set1_ps(t < frames ? x[t] : 0.0f);
#pragma GCC unroll 4
        for (std::size_t i = 0; i < M; ++i) {
            const std::size_t g = M - 1 - i;
            const __m128 v = shifted(g == 0 ? in : out[g - 1], out[g]);
            const __m128 y = _mm_add_ps(_mm_mul_ps(c[g].b0, v), s1[g]);
            const __m128 n1 = _mm_add_ps(_mm_mul_ps(c[g].a1, y), _mm_add_ps(_mm_mul_ps(c[g].b1, v), s2[g]));
            const __m128 n2 = _mm_add_ps(_mm_mul_ps(c[g].b2, v), _mm_mul_ps(c[g].a2, y));
            if constexpr (Steady) {
                s1[g] = n1, s2[g] = n2;
            } else {
                // Only sections with a sample of this block move.
                alignas(16) float live[4];
                for (std::size_t l = 0; l < 4; ++l) {
                    const std::size_t j = 4 * g + l;
                    live[l] = t >= j && t - j < frames ? -0.0f : 0.0f;
                }
                const __m128 on = _mm_castsi128_ps(_mm_srai_epi32(_mm_castps_si128(_mm_load_ps(live)), 31));
                s1[g] = _mm_or_ps(_mm_and_ps(on, n1), _mm_andnot_ps(on, s1[g]));
                s2[g] = _mm_or_ps(_mm_and_ps(on, n2), _mm_andnot_ps(on, s2[g]));
            }
            out[g] = y;
        }
        if (t + 1 >= depth) _mm_store_ss(x + (t + 1 - depth), _mm_shuffle_ps(out[M - 1], out[M - 1], 3));
    }

    std::size_t groups_;
    std::vector<Group> coefficients_;
    std::vector<std::vector<float>> planes_;
    std::vector<std::vector<State>> states_;
};

// The planar cascade on the interleaved buffer, with its splitting and interleaving.
class PlanarLoad {
public:
    explicit PlanarLoad(int bands) : cascade_(designs_of(bands), 2) {}
    void operator()(float* buffer) noexcept { cascade_.process(buffer, kFrames); }

private:
    PlanarSseCascade cascade_;
};

void Planar_sse_cascade(benchmark::State& state) {
    timed(state, OnFreshCopies(PlanarLoad(static_cast<int>(state.range(0)))));
}

void each_band_count(benchmark::internal::Benchmark* b) {
    for (int bands : kBandCounts) b->Arg(bands);
}

// Keeps this thread on the processor it runs on, within any set it was given.
int pin_here() {
    const int cpu = sched_getcpu();
    if (cpu < 0) return -1;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    return sched_setaffinity(0, sizeof one, &one) == 0 ? cpu : -1;
}

BENCHMARK(Kernel)->Apply(each_band_count);
BENCHMARK(Kernel_alone)->Apply(each_band_count);
BENCHMARK(Planar_sse_cascade)->Apply(each_band_count);

// How far the two cascades' outputs are apart on the benchmark's signal: both filter
// the same sections, so no more than 32-bit rounding over the cascade.
double largest_difference(int bands) {
    const auto designs = designs_of(bands);
    stereo_load::StereoSections sections(bands);
    auto& [left, right] = sections;
    PlanarSseCascade planar(designs, 2);
    const auto input = signal();
    std::vector<float> buffer = input;
    std::vector<double> frames(input.begin(), input.end());
    double worst = 0.0;
    DenormalGuard guard;
    for (int round = 0; round < 4; ++round) {
        std::copy(input.begin(), input.end(), buffer.begin());
        std::copy(input.begin(), input.end(), frames.begin());
        planar.process(buffer.data(), kFrames);
        cascade::kernels().stereo(left.data(), right.data(), left.size(), frames.data(), kFrames);
        for (std::size_t i = 0; i < buffer.size(); ++i) worst = std::max(worst, std::fabs(buffer[i] - frames[i]));
    }
    return worst;
}

// How far the kernel's output lies from the section step's (Section::process, the
// arithmetic the equaliser's cascade is defined by) over a full-scale logarithmic
// sweep from 20 Hz to 20 kHz and then full-scale noise, 9,600 frames in 509-frame
// blocks; as a fraction of full scale.
double from_the_step(int bands) {
    constexpr std::size_t kHalf = 4800, kAll = 2 * kHalf, kBlock = 509;
    std::vector<double> frames(2 * kAll);
    const double T = kHalf / stereo_load::kFs, k = std::log(1000.0);
    for (std::size_t f = 0; f < kHalf; ++f) {
        const double t = static_cast<double>(f) / stereo_load::kFs;
        const double phase = 2.0 * M_PI * 20.0 * T / k * (std::exp(t * k / T) - 1.0);
        frames[2 * f] = std::sin(phase);
        frames[2 * f + 1] = std::cos(phase);
    }
    std::uint32_t seed = 11;
    for (std::size_t i = 2 * kHalf; i < frames.size(); ++i) {
        seed = seed * 1664525u + 1013904223u;
        frames[i] = static_cast<double>(seed) / 2147483648.0 - 1.0;
    }
    const std::vector<double> input = frames;
    stereo_load::StereoSections kernel(bands), step(bands);
    DenormalGuard guard;
    for (std::size_t at = 0; at < kAll; at += kBlock)
        cascade::kernels().stereo(kernel.left.data(), kernel.right.data(), kernel.left.size(), frames.data() + 2 * at,
                                  std::min(kBlock, kAll - at));
    double worst = 0.0;
    for (std::size_t f = 0; f < kAll; ++f) {
        double l = input[2 * f], r = input[2 * f + 1];
        for (std::size_t i = 0; i < step.left.size(); ++i) {
            l = step.left[i].process(l);
            r = step.right[i].process(r);
        }
        worst = std::max({worst, std::fabs(frames[2 * f] - l), std::fabs(frames[2 * f + 1] - r)});
    }
    return worst;
}

constexpr int kRounds = 15;

// The kernel alone, the kernel with its conversions and the planar cascade at each
// band count, round by round against the floor.
FloorRounds& floor_rounds(int ports = 0) {
    static FloorRounds rounds = [ports] {
        FloorRounds r(ports);
        for (int bands : kBandCounts) {
            r.add("Kernel_alone", bands, kFrames, stereo_load::KernelAlone(bands, cascade::kernels()));
            r.add("Kernel", bands, kFrames, OnFreshCopies(KernelWithConversions(bands)));
            r.add("Planar_sse_cascade", bands, kFrames, OnFreshCopies(PlanarLoad(bands)));
        }
        return r;
    }();
    return rounds;
}

// One round a repetition, so that the rounds spread over the run among the other
// benchmarks' repetitions; its time is the round's.
void Floor_round(benchmark::State& state) {
    DenormalGuard guard;
    for (auto _ : state) floor_rounds().round();
}
BENCHMARK(Floor_round)->Iterations(1)->Repetitions(kRounds);

// "1.23 (1.20-1.31)": the median of per-round ratios and their quartiles, "-" if none.
std::string median_and_quartiles(const std::vector<double>& ratios) {
    if (ratios.empty()) return "-";
    char text[64];
    std::snprintf(text, sizeof text, "%.2f (%.2f-%.2f)", bench::quantile(ratios, 0.5), bench::quantile(ratios, 0.25),
                  bench::quantile(ratios, 0.75));
    return text;
}

void print_summary(const bench::Figures& figures, const fma_bound::Bound& bound, int cpu) {
    FloorRounds& rounds = floor_rounds();
    {
        DenormalGuard guard;
        while (rounds.rounds() < kRounds) rounds.round();  // when filtered out, or too few
    }
    std::printf("ns per stereo frame per band (48 kHz, %zu-frame buffers, conversions included); kernel: %s; "
                "processor %d\n",
                kFrames, cascade::kernels().name, cpu);
    std::printf("%6s %11s %11s %22s %14s %13s %20s %20s %17s\n", "bands", "kernel", "planar sse",
                "planar sse / kernel", "largest diff", "kernel alone", "alone / bound", "kernel / bound",
                "from the step");
    for (int bands : kBandCounts) {
        auto ns = [&](const std::string& name) { return stereo_load::per_frame_and_band(figures, name, bands); };
        std::printf("%6d %11s %11s %22s %14.1e %13s %20s %20s %17.1e\n", bands, bench::shown(ns("Kernel")).c_str(),
                    bench::shown(ns("Planar_sse_cascade")).c_str(),
                    median_and_quartiles(rounds.between("Planar_sse_cascade", "Kernel", bands)).c_str(),
                    largest_difference(bands), bench::shown(ns("Kernel_alone")).c_str(),
                    median_and_quartiles(rounds.over_floor("Kernel_alone", bands)).c_str(),
                    median_and_quartiles(rounds.over_floor("Kernel", bands)).c_str(), from_the_step(bands));
    }
    fma_bound::print(bound);
    const std::vector<double> floors = rounds.floors();
    if (!floors.empty()) {
        std::printf("ratios: medians (quartiles) of %d rounds on processor %d, each timing the multiply-add units' "
                    "rate and the clock, every load, and both again, best of 5 trials each; a round's bound is the "
                    "line above's at the units' measured rate (%.3f-%.3f ns over the rounds)\n",
                    rounds.rounds(), cpu, *std::min_element(floors.begin(), floors.end()),
                    *std::max_element(floors.begin(), floors.end()));
        std::printf("against the bound from each round's clock and %d whole units instead:", bound.ports);
        for (int bands : kBandCounts)
            std::printf(" %d bands alone %s, kernel %s;", bands,
                        median_and_quartiles(rounds.over_floor("Kernel_alone", bands, true)).c_str(),
                        median_and_quartiles(rounds.over_floor("Kernel", bands, true)).c_str());
        std::printf("\n");
    }
    std::printf("from the step: the kernel's largest difference from the section step over a full-scale sweep "
                "and noise, in full scale\n");
}

}  // namespace
}  // namespace korvel::eq

int main(int argc, char** argv) {
    using namespace korvel;
    const int cpu = eq::pin_here();
    bench::DefaultFlags args(argc, argv, {bench::kRepetitions, bench::kInterleaved});
    bench::Figures figures;
    // The floor measured before the benchmarks and after them, the faster of the two
    // kept for the line that explains it: the clock moves with the machine's load and
    // temperature. The ratios take each round's own floor.
    const eq::fma_bound::Bound first = eq::fma_bound::measure();
    eq::floor_rounds(first.ports);
    return bench::run(args.count(), args.data(), figures, [&] {
        const eq::fma_bound::Bound last = eq::fma_bound::measure();
        eq::print_summary(figures, last.ns_per_frame_band < first.ns_per_frame_band ? last : first, cpu);
    });
}
