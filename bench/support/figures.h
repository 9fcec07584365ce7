#pragma once
// A console reporter that also keeps one figure per benchmark, so a binary can print a
// summary with ratios after the table. It works the same with repetitions and with
// --benchmark_report_aggregates_only: the median of the repetitions is kept when there
// is one, else the mean, else the single run.
//
// Usage: korvel::bench::Figures figures; return korvel::bench::run(argc, argv, figures,
// [&] { ...print the summary from figures... });

#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace korvel::bench {

class Figures : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred || run.iterations == 0) continue;
            int rank = 1;  // a single run
            if (run.run_type == Run::RT_Aggregate) {
                aggregates_[run.run_name.str()][run.aggregate_name] =
                    run.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e9;
                for (const auto& [name, counter] : run.counters)
                    aggregate_counters_[run.run_name.str()][run.aggregate_name][name] = counter.value;
                if (run.aggregate_name == "median") rank = 3;
                else if (run.aggregate_name == "mean") rank = 2;
                else continue;  // stddev, cv: not a figure
            }
            Kept& kept = kept_[run.run_name.str()];
            if (rank < kept.rank) continue;
            kept.rank = rank;
            kept.cpu_ns = run.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e9;
            kept.real_ns = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e9;
            kept.counters.clear();
            for (const auto& [name, counter] : run.counters) kept.counters[name] = counter.value;
        }
    }

    // CPU time per iteration in ns of the benchmark named `name` (as in the table,
    // without an aggregate's suffix).
    std::optional<double> cpu_ns(const std::string& name) const {
        const auto it = kept_.find(name);
        if (it == kept_.end()) return std::nullopt;
        return it->second.cpu_ns;
    }
    // The CPU time in ns of an aggregate of benchmark `name`'s repetitions ("median",
    // or one the benchmark computes, such as a quartile).
    std::optional<double> cpu_ns(const std::string& name, const std::string& aggregate) const {
        const auto it = aggregates_.find(name);
        if (it == aggregates_.end()) return std::nullopt;
        const auto a = it->second.find(aggregate);
        if (a == it->second.end()) return std::nullopt;
        return a->second;
    }
    // Time on the wall per iteration in ns, likewise.
    std::optional<double> real_ns(const std::string& name) const {
        const auto it = kept_.find(name);
        if (it == kept_.end()) return std::nullopt;
        return it->second.real_ns;
    }
    std::optional<double> counter(const std::string& name, const std::string& counter) const {
        const auto it = kept_.find(name);
        if (it == kept_.end()) return std::nullopt;
        const auto c = it->second.counters.find(counter);
        if (c == it->second.counters.end()) return std::nullopt;
        return c->second;
    }

    // A counter's aggregate over the repetitions ("max", say, where the benchmark
    // computes one).
    std::optional<double> counter(const std::string& name, const std::string& counter,
                                  const std::string& aggregate) const {
        const auto it = aggregate_counters_.find(name);
        if (it == aggregate_counters_.end()) return std::nullopt;
        const auto a = it->second.find(aggregate);
        if (a == it->second.end()) return std::nullopt;
        const auto c = a->second.find(counter);
        if (c == a->second.end()) return std::nullopt;
        return c->second;
    }

private:
    struct Kept {
        int rank = 0;
        double cpu_ns = 0.0;
        double real_ns = 0.0;
        std::map<std::string, double> counters;
    };
    std::map<std::string, Kept> kept_;
    std::map<std::string, std::map<std::string, double>> aggregates_;
    std::map<std::string, std::map<std::string, std::map<std::string, double>>> aggregate_counters_;
};

// Runs the registered benchmarks through `figures`, then `summary`.
inline int run(int argc, char** argv, Figures& figures, const std::function<void()>& summary) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks(&figures);
    std::printf("\n");
    summary();
    benchmark::Shutdown();
    return 0;
}

// "12.3" or "-" when a figure is missing (filtered out).
inline std::string shown(std::optional<double> value, const char* format = "%.3f") {
    if (!value) return "-";
    char text[64];
    std::snprintf(text, sizeof text, format, *value);
    return text;
}

inline std::optional<double> ratio(std::optional<double> a, std::optional<double> b) {
    if (!a || !b || *b == 0.0) return std::nullopt;
    return *a / *b;
}

}  // namespace korvel::bench
