#pragma once
// The load the equaliser's benchmarks filter: presets of peak bands spread from 25 Hz to
// 20 kHz, a 512-frame interleaved 32-bit stereo buffer of a sine, and the timing loop
// that filters a fresh copy of it each time under flush-to-zero.
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/support/figures.h"
#include "eq-core/biquad.h"
#include "eq-core/cascade.h"
#include "eq-core/denormals.h"
#include "eq-core/preset.h"

namespace korvel::eq::stereo_load {

constexpr double kFs = 48000.0;
constexpr std::size_t kFrames = 512;

inline Preset preset_of(int bands) {
    Preset p;
    for (int i = 0; i < bands; ++i) {
        const double f = 25.0 * std::pow(800.0, (i + 0.5) / bands);  // 25 Hz .. 20 kHz
        p.bands.push_back(Band{BandType::Peak, false, f, i % 2 == 0 ? 3.0 : -2.5, 1.0, 1.4, std::nullopt});
    }
    return p;
}

inline std::vector<Biquad> designs_of(int bands) {
    std::vector<Biquad> out;
    for (const Band& b : preset_of(bands).bands) out.push_back(Biquad::design(b, false, kFs));
    return out;
}

inline std::vector<float> signal() {
    std::vector<float> out(2 * kFrames);
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<float>(0.25 * std::sin(0.0123 * i));
    return out;
}

// `from` into `to` (as long), in vector moves. The C library's copy of 4 KiB and more
// is its string move, which on some processors (AMD Zen 3 among them) takes about 2 us
// when the two buffers lie just over a page apart, as two such vectors usually do: a
// third of a 10-band filter's time, spent on neither filter.
inline void fresh_copy(const std::vector<float>& from, std::vector<float>& to) {
#if defined(__SSE2__)
    std::size_t i = 0;
    for (; i + 4 <= from.size(); i += 4) _mm_storeu_ps(to.data() + i, _mm_loadu_ps(from.data() + i));
    for (; i < from.size(); ++i) to[i] = from[i];
#else
    std::copy(from.begin(), from.end(), to.begin());
#endif
}

// Times `render(buffer, bands)` on a fresh copy of the signal each time.
template <class Render>
void run(benchmark::State& state, Render render) {
    const int bands = static_cast<int>(state.range(0));
    const auto input = signal();
    std::vector<float> buffer(input.size());
    DenormalGuard guard;
    for (auto _ : state) {
        fresh_copy(input, buffer);
        render(buffer.data(), bands);
        benchmark::DoNotOptimize(buffer.data());
    }
}

// Left and right sections of `bands` peak bands, from zero state.
struct StereoSections {
    std::vector<Section> left, right;
    explicit StereoSections(int bands) {
        for (const Biquad& b : designs_of(bands)) {
            left.push_back(Section{0, b, 0.0, 0.0});
            right.push_back(Section{0, b, 0.0, 0.0});
        }
    }
};

// A stereo kernel alone, in place on 64-bit frames reset each call from the signal,
// widened once. The reset is a copy in vector moves (a copy of 8 KiB would be the C
// library's string move) from a fresh copy that lies half a page past a whole number of
// pages from the frames: a load that shares its address's last 12 bits with a store
// still on its way waits for it, and widening afresh from the 32-bit signal, wherever
// the allocator put the two buffers, cost from a third to a half of the floor of ten
// bands' filtering; the copy costs about a quarter of that.
class KernelAlone {
public:
    KernelAlone(int bands, const cascade::Kernels& kernels)
        : kernels_(kernels), sections_(bands), buffer_(2 * kSamples + kHalfPage) {
        const std::vector<float> s = signal();
        std::copy(s.begin(), s.end(), fresh());
    }

    void operator()() noexcept {
        double* to = frames();
        const double* from = fresh();
#if defined(__SSE2__)
        for (std::size_t i = 0; i < kSamples; i += 2) _mm_storeu_pd(to + i, _mm_loadu_pd(from + i));
#else
        std::copy(from, from + kSamples, to);
#endif
        kernels_.stereo(sections_.left.data(), sections_.right.data(), sections_.left.size(), to, kFrames);
        benchmark::DoNotOptimize(to);
    }

private:
    static constexpr std::size_t kSamples = 2 * kFrames;
    static constexpr std::size_t kHalfPage = 2048 / sizeof(double);
    static_assert(kSamples * sizeof(double) % 4096 == 0, "the frames fill whole pages");

    double* fresh() noexcept { return buffer_.data(); }
    double* frames() noexcept { return buffer_.data() + kSamples + kHalfPage; }

    const cascade::Kernels& kernels_;
    StereoSections sections_;
    std::vector<double> buffer_;  // the fresh copy, half a page, the frames
};

// Times a stereo kernel alone (KernelAlone).
inline void kernel_alone(benchmark::State& state, const cascade::Kernels& kernels) {
    KernelAlone load(static_cast<int>(state.range(0)), kernels);
    DenormalGuard guard;
    for (auto _ : state) load();
}

// The median CPU time of benchmark `name`/`bands` per stereo frame and band, in ns; or
// that of the repetitions' `aggregate`.
inline std::optional<double> per_frame_and_band(const bench::Figures& figures, const std::string& name, int bands,
                                                const std::string& aggregate = {}) {
    const std::string run = name + "/" + std::to_string(bands);
    const auto t = aggregate.empty() ? figures.cpu_ns(run) : figures.cpu_ns(run, aggregate);
    if (!t) return std::nullopt;
    return *t / (static_cast<double>(kFrames) * bands);
}

}  // namespace korvel::eq::stereo_load
