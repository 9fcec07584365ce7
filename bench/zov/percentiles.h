#pragma once
// The median and the 99th percentile of a benchmark's per-iteration times, as its
// counters "p50_us" and "p99_us": on a machine whose disk others use too, a stall of
// theirs moves a mean by whole milliseconds and a median by little.

#include <benchmark/benchmark.h>

#include <vector>

#include "bench/support/quantile.h"

namespace korvel::bench {

inline void report_percentiles(benchmark::State& state, const std::vector<double>& micros) {
    if (micros.empty()) return;
    state.counters["p50_us"] = quantile(micros, 0.5);
    state.counters["p99_us"] = quantile(micros, 0.99);
}

}  // namespace korvel::bench
