// Cost of a fit, as the daemon waits for one: ten bands to the HD 650's AutoEq correction
// (695 points, as a headphone fit with the listener's taste asks), ten bands to a room
// correction on the full 202-point 1/24-octave grid (as the room fit asks), twenty
// bands to the same room, the most the application takes, and twenty bands to the
// largest curve the plugin accepts (the HD 650's read at 4096 points).
//
// Run by hand: ./build/bench/plugins/personal-autoeq/fit_bench. The summary after the
// table gives milliseconds per fit and the RMS each fit leaves.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "bench/support/figures.h"
#include "eq-core/band.h"
#include "plugins/personal-autoeq/fit.h"
#include "tests/plugins/personal-autoeq/autoeq_file.h"

namespace {

using korvel_personal_autoeq::Curve;
using korvel_personal_autoeq::fit;
namespace eq = korvel::eq;

Curve hd650() {
    auto columns = korvel::testing::csv_columns(korvel::testing::kHd650 + ".csv", {"frequency", "equalization"});
    return Curve{columns[0], columns[1]};
}

// A room: modes cut at 48, 140 and 210 Hz, a dip lifted at 95 Hz, a broad presence dip
// and a treble roll-off, clamped to what the application sends (-12 to +6 dB).
Curve room() {
    std::vector<eq::Band> shape;
    const auto add = [&](eq::BandType type, double hz, double gain, double q) {
        eq::Band b;
        b.type = type;
        b.frequency = hz;
        b.gain = gain;
        b.q = q;
        shape.push_back(b);
    };
    add(eq::BandType::Peak, 48, -11, 6);
    add(eq::BandType::Peak, 95, 5, 3);
    add(eq::BandType::Peak, 140, -8, 4);
    add(eq::BandType::Peak, 210, -5, 5);
    add(eq::BandType::Peak, 2500, 2.5, 0.8);
    add(eq::BandType::HighShelf, 6000, 3, 0.7);
    Curve c;
    for (int i = 0; i < 202; ++i) c.hz.push_back(30.0 * std::pow(2.0, i / 24.0));
    c.db = korvel_personal_autoeq::level_db(shape, c.hz);
    for (double& v : c.db) v = std::clamp(v, -12.0, 6.0);
    return c;
}

// The curve read at `n` points evenly spread in log frequency.
Curve denser(const Curve& c, std::size_t n) {
    Curve out;
    std::size_t at = 0;
    for (std::size_t k = 0; k < n; ++k) {
        const double f = c.hz.front() * std::pow(c.hz.back() / c.hz.front(), static_cast<double>(k) / static_cast<double>(n - 1));
        while (at + 2 < c.hz.size() && c.hz[at + 1] < f) ++at;
        const double t = std::clamp(std::log(f / c.hz[at]) / std::log(c.hz[at + 1] / c.hz[at]), 0.0, 1.0);
        out.hz.push_back(f);
        out.db.push_back(c.db[at] + t * (c.db[at + 1] - c.db[at]));
    }
    return out;
}

double last_rms[4];

void fit_curve(benchmark::State& state, const Curve& curve, std::size_t bands, int slot) {
    for (auto _ : state) {
        auto fitted = fit(curve, bands);
        last_rms[slot] = fitted.rms_db;
        benchmark::DoNotOptimize(fitted);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const Curve headphone = hd650();
    const Curve measured = room();
    benchmark::RegisterBenchmark("fit/hd650_10_bands", fit_curve, headphone, 10, 0)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("fit/room_10_bands", fit_curve, measured, 10, 1)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("fit/room_20_bands", fit_curve, measured, 20, 2)->Unit(benchmark::kMillisecond);
    const Curve largest = denser(headphone, 4096);
    benchmark::RegisterBenchmark("fit/largest_20_bands", fit_curve, largest, 20, 3)->Unit(benchmark::kMillisecond);
    korvel::bench::Figures figures;
    return korvel::bench::run(argc, argv, figures, [&] {
        const char* names[] = {"fit/hd650_10_bands", "fit/room_10_bands", "fit/room_20_bands", "fit/largest_20_bands"};
        for (int i = 0; i < 4; ++i)
            if (auto ns = figures.cpu_ns(names[i]))
                std::printf("%-22s %8.1f ms a fit, leaving %.3f dB RMS\n", names[i], *ns / 1e6, last_rms[i]);
    });
}
