#pragma once
// The load the equaliser's benchmarks filter: presets of peak bands spread from 25 Hz to
// 20 kHz, a 512-frame interleaved 32-bit stereo buffer of a sine, and the timing loop
// that filters a fresh copy of it each time under flush-to-zero.
#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/support/figures.h"
#include "eq-core/biquad.h"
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

// Times `render(buffer, bands)` on a fresh copy of the signal each time.
template <class Render>
void run(benchmark::State& state, Render render) {
    const int bands = static_cast<int>(state.range(0));
    const auto input = signal();
    std::vector<float> buffer(input.size());
    DenormalGuard guard;
    for (auto _ : state) {
        std::copy(input.begin(), input.end(), buffer.begin());
        render(buffer.data(), bands);
        benchmark::DoNotOptimize(buffer.data());
    }
}

// The median CPU time of benchmark `name`/`bands` per stereo frame and band, in ns.
inline std::optional<double> per_frame_and_band(const bench::Figures& figures, const std::string& name, int bands) {
    const auto t = figures.cpu_ns(name + "/" + std::to_string(bands));
    if (!t) return std::nullopt;
    return *t / (static_cast<double>(kFrames) * bands);
}

}  // namespace korvel::eq::stereo_load
