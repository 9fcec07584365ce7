// What the equaliser's render costs per stereo frame and band, next to other cascades
// on the same buffers and coefficients:
// - the kernels alone, in each arithmetic this processor runs (64-bit, in place);
// - a textbook block-wise cascade (64-bit, one band over the whole buffer, then the next);
// - a bare sample-major cascade (64-bit, every band per frame, nothing checked);
// - an SSE cascade in 32-bit floats, the choice of common Linux audio servers, written
//   here from the textbook transposed direct form II: two sections and both channels
//   in one 4-lane register, the second section one sample behind the first, state kept
//   in registers, denormals left to the processor's flush-to-zero mode.
//
// Run by hand: ./build/bench/eq-core/equalizer_bench. A summary with the ratios follows
// the table, also with --benchmark_report_aggregates_only.
#include <xmmintrin.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/eq-core/stereo_load.h"
#include "bench/support/figures.h"
#include "eq-core/biquad.h"
#include "eq-core/cascade.h"
#include "eq-core/denormals.h"
#include "eq-core/equalizer.h"

namespace korvel::eq {
namespace {

using stereo_load::designs_of;
using stereo_load::kFrames;
using stereo_load::kFs;
using stereo_load::preset_of;
using stereo_load::run;
using stereo_load::signal;
constexpr int kBandCounts[] = {1, 10, 100};

void Equalizer_render(benchmark::State& state) {
    auto eq = Equalizer::create(preset_of(static_cast<int>(state.range(0))), Options{}, 2, kFs);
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

// The 32-bit SSE cascade: sections in pairs, lanes (left j, right j, left j+1, right
// j+1); at step k section j takes frame k and section j + 1 takes section j's output of
// step k - 1. An odd last section runs in the lower lanes alone.
class SseCascade {
public:
    explicit SseCascade(const std::vector<Biquad>& designs) {
        for (std::size_t j = 0; j < designs.size(); j += 2) {
            const Biquad& a = designs[j];
            const Biquad& b = j + 1 < designs.size() ? designs[j + 1] : Biquad::identity();
            auto lanes = [](double x, double y) {
                return _mm_setr_ps(static_cast<float>(x), static_cast<float>(x), static_cast<float>(y),
                                   static_cast<float>(y));
            };
            pairs_.push_back(Pair{lanes(a.b0, b.b0), lanes(a.b1, b.b1), lanes(a.b2, b.b2), lanes(a.a1, b.a1),
                                  lanes(a.a2, b.a2), _mm_setzero_ps(), _mm_setzero_ps(), j + 1 < designs.size()});
        }
    }

    void process(float* buffer, std::size_t frames) {
        for (Pair& p : pairs_) p.two ? run_pair(p, buffer, frames) : run_single(p, buffer, frames);
    }

private:
    struct Pair {
        __m128 b0, b1, b2, a1, a2, s1, s2;
        bool two;
    };

    static __m128 step(const Pair& p, __m128 x, __m128& s1, __m128& s2) {
        const __m128 y = _mm_add_ps(_mm_mul_ps(p.b0, x), s1);
        s1 = _mm_add_ps(_mm_sub_ps(_mm_mul_ps(p.b1, x), _mm_mul_ps(p.a1, y)), s2);
        s2 = _mm_sub_ps(_mm_mul_ps(p.b2, x), _mm_mul_ps(p.a2, y));
        return y;
    }

    static void run_pair(Pair& p, float* buffer, std::size_t frames) {
        __m128 s1 = p.s1, s2 = p.s2;
        const __m128 low = _mm_castsi128_ps(_mm_setr_epi32(-1, -1, 0, 0));
        // Step 0: only the first section has a frame; the second keeps its state.
        __m128 in = _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(buffer)));
        __m128 n1 = s1, n2 = s2;
        __m128 y = step(p, in, n1, n2);
        s1 = _mm_or_ps(_mm_and_ps(low, n1), _mm_andnot_ps(low, s1));
        s2 = _mm_or_ps(_mm_and_ps(low, n2), _mm_andnot_ps(low, s2));
        for (std::size_t k = 1; k < frames; ++k) {
            in = _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(buffer + 2 * k)));
            const __m128 x = _mm_movelh_ps(in, y);  // (new frame, first section's last output)
            y = step(p, x, s1, s2);
            _mm_storeh_pi(reinterpret_cast<__m64*>(buffer + 2 * (k - 1)), y);
        }
        // Last step: only the second section has a frame.
        n1 = s1, n2 = s2;
        y = step(p, _mm_movelh_ps(_mm_setzero_ps(), y), n1, n2);
        s1 = _mm_or_ps(_mm_andnot_ps(low, n1), _mm_and_ps(low, s1));
        s2 = _mm_or_ps(_mm_andnot_ps(low, n2), _mm_and_ps(low, s2));
        _mm_storeh_pi(reinterpret_cast<__m64*>(buffer + 2 * (frames - 1)), y);
        p.s1 = s1;
        p.s2 = s2;
    }

    static void run_single(Pair& p, float* buffer, std::size_t frames) {
        __m128 s1 = p.s1, s2 = p.s2;
        for (std::size_t k = 0; k < frames; ++k) {
            const __m128 x = _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(buffer + 2 * k)));
            const __m128 y = step(p, x, s1, s2);
            _mm_storel_pi(reinterpret_cast<__m64*>(buffer + 2 * k), y);
        }
        p.s1 = s1;
        p.s2 = s2;
    }

    std::vector<Pair> pairs_;
};

void Sse_float_cascade(benchmark::State& state) {
    SseCascade cascade(designs_of(static_cast<int>(state.range(0))));
    run(state, [&](float* buffer, int) { cascade.process(buffer, kFrames); });
}

// One arithmetic's stereo kernel alone, in place on 64-bit frames.
void Kernel(benchmark::State& state, const cascade::Kernels* kernels) { stereo_load::kernel_alone(state, *kernels); }

void each_band_count(benchmark::internal::Benchmark* b) {
    for (int bands : kBandCounts) b->Arg(bands);
}

BENCHMARK(Equalizer_render)->Apply(each_band_count);
BENCHMARK(Textbook_blockwise)->Apply(each_band_count);
BENCHMARK(Floor_sample_major)->Apply(each_band_count);
BENCHMARK(Sse_float_cascade)->Apply(each_band_count);

}  // namespace
}  // namespace korvel::eq

int main(int argc, char** argv) {
    using namespace korvel;
    for (const eq::cascade::Kernels* k : eq::cascade::available())
        benchmark::RegisterBenchmark((std::string("Kernel/") + k->name).c_str(), eq::Kernel, k)->Apply(eq::each_band_count);
    bench::Figures figures;
    return bench::run(argc, argv, figures, [&] {
        using bench::ratio;
        using bench::shown;
        std::printf("ns per stereo frame per band (48 kHz, %zu-frame buffers); kernels chosen: %s\n", eq::kFrames,
                    eq::cascade::kernels().name);
        std::printf("%6s %11s %11s %11s %11s   %-34s %15s %13s\n", "bands", "equalizer", "textbook", "floor",
                    "sse float", "kernels alone", "textbook/eq", "sse/eq");
        for (int bands : eq::kBandCounts) {
            auto ns = [&](const std::string& name) { return eq::stereo_load::per_frame_and_band(figures, name, bands); };
            const auto eq = ns("Equalizer_render"), textbook = ns("Textbook_blockwise"), floor = ns("Floor_sample_major"),
                       sse = ns("Sse_float_cascade");
            std::string alone;
            for (const eq::cascade::Kernels* k : eq::cascade::available())
                alone += std::string(k->name) + " " + shown(ns(std::string("Kernel/") + k->name)) + "  ";
            std::printf("%6d %11s %11s %11s %11s   %-34s %15s %13s\n", bands, shown(eq).c_str(), shown(textbook).c_str(),
                        shown(floor).c_str(), shown(sse).c_str(), alone.c_str(), shown(ratio(textbook, eq), "%.2f").c_str(),
                        shown(ratio(sse, eq), "%.2f").c_str());
        }
    });
}
