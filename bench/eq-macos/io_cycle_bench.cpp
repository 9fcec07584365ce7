// The cost of one IO cycle of 512 frames at 48 kHz through 10 and 100 bands, as a
// share of the 10.7 ms the buffer lasts.

#include <benchmark/benchmark.h>

#include <cmath>
#include <ctime>
#include <vector>

#include "eq-macos/build/engine.h"
#include "eq-macos/io/shared.h"
#include "platform/audio/simulated_server.h"

namespace {

using namespace korvel;

engine::Chain bells(int count) {
    engine::Chain c;
    for (int i = 0; i < count; ++i) {
        eq::Band b;
        b.type = eq::BandType::Peak;
        b.frequency = 20.0 * std::pow(1000.0, static_cast<double>(i) / count);
        b.gain = (i % 2 ? 3.0 : -3.0);
        b.q = 2.0;
        c.first.bands.push_back(b);
    }
    return c;
}

void IoCycle(benchmark::State& state) {
    const int bands = static_cast<int>(state.range(0));
    constexpr std::size_t frames = 512;
    constexpr double rate = 48000;
    audio::SimulatedServer server(audio::SimulatedServer::Mode::real_time);
    engine::Shared shared(server, engine::planned(bells(bands), rate), false, 0, 1, 1.0);
    std::vector<float> input(2 * frames), output(2 * frames);
    for (std::size_t f = 0; f < frames; ++f)
        input[2 * f] = input[2 * f + 1] = static_cast<float>(0.3 * std::sin(0.01 * static_cast<double>(f)));
    audio::Buffer in_buffer{2, frames * 8, input.data()};
    audio::Buffer out_buffer{2, frames * 8, output.data()};
    audio::BufferList in{1, &in_buffer}, out{1, &out_buffer};
    audio::TimeStamp stamp;
    stamp.flags = audio::TimeStamp::sample_time_valid | audio::TimeStamp::host_time_valid;
    timespec begin{}, end{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &begin);
    for (auto _ : state) {
        stamp.host_time = server.host_time();
        engine::io_proc(1, stamp, in, stamp, out, stamp, &shared);
        stamp.sample_time += frames;
        benchmark::DoNotOptimize(output.data());
    }
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &end);
    // The IO thread's own CPU time per cycle over the buffer's duration, in percent:
    // what a loaded machine's other threads take is not the cycle's cost.
    const double cpu_ns = static_cast<double>(end.tv_sec - begin.tv_sec) * 1e9 + static_cast<double>(end.tv_nsec - begin.tv_nsec);
    const double buffer_ns = frames / rate * 1e9;
    state.counters["percent_of_buffer"] = cpu_ns / static_cast<double>(state.iterations()) / buffer_ns * 100.0;
}
BENCHMARK(IoCycle)->Arg(10)->Arg(100)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
