#pragma once
// The median and the 99th percentile of a benchmark's per-iteration times, as its
// counters "p50_us" and "p99_us": on a machine whose disk others use too, a stall of
// theirs moves a mean by whole milliseconds and a median by little.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

namespace korvel::bench {

inline void report_percentiles(benchmark::State& state, std::vector<double>& micros) {
    if (micros.empty()) return;
    std::sort(micros.begin(), micros.end());
    state.counters["p50_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[micros.size() * 99 / 100];
}

}  // namespace korvel::bench
