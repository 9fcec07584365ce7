// What a plugin stage costs per frame when ticked through the plugin table (the
// adapter's guard and the host's FfiStage) compared with calling the same stage
// object directly.

#include <benchmark/benchmark.h>

#include <memory>

#include "korvel-host/plugin.h"
#include "korvel-plugin/adapter.h"

namespace {

struct Gain {
    static constexpr const char* id = "gain";
    struct Stage {
        double gain = 0.5;
        void tick(double* frame, std::uint32_t channels) {
            for (std::uint32_t c = 0; c < channels; ++c) frame[c] *= gain;
        }
        void inherit(Stage&) {}
        std::uint32_t latency() const { return 0; }
        std::uint64_t history() const { return 0; }
    };
    korvel_plugin::Answer handle(std::string_view) { return korvel_plugin::Answer::reply("{}"); }
    std::unique_ptr<Stage> stage(std::uint32_t, double) { return std::make_unique<Stage>(); }
};

constexpr korvel_plugin::Api kGain = korvel_plugin::table<Gain>();

void direct(benchmark::State& state) {
    Gain::Stage stage;
    double frame[2] = {1.0, 1.0};
    for (auto _ : state) {
        stage.tick(frame, 2);
        frame[0] = frame[1] = 1.0;
        benchmark::DoNotOptimize(frame);
    }
}
BENCHMARK(direct);

void through_table(benchmark::State& state) {
    auto plugin = korvel_host::Plugin::make(kGain, "gain", "1", "", false);
    auto stage = plugin->build(2, 48000.0);
    double frame[2] = {1.0, 1.0};
    for (auto _ : state) {
        stage->tick(frame, 2);
        frame[0] = frame[1] = 1.0;
        benchmark::DoNotOptimize(frame);
    }
}
BENCHMARK(through_table);

}  // namespace

BENCHMARK_MAIN();
