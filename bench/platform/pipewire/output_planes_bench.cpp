// The output half of the PipeWire IO cycle, 1024 stereo frames through the engine's
// render of 10 bands: written through the interleaved store (zeroed, rendered into,
// then copied into the stream buffer's planes) against written straight into the planes
// (zeroed and rendered into). Each cycle starts on a cold cache, as the data thread
// wakes to one after its sleep: a few megabytes are written between cycles, out of the
// timing, and the cycles rotate over a pool of buffers as a stream's do.
//
// Run by hand: ./build/bench/platform/pipewire/output_planes_bench. The summary gives
// both ways' time per cycle and their ratio.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <optional>
#include <vector>

#include "bench/support/figures.h"
#include "eq-macos/engine/engine.h"
#include "eq-macos/io/shared.h"
#include "platform/audio/pipewire/planes.h"
#include "platform/audio/simulated_server.h"

namespace {

using namespace korvel;

constexpr std::uint32_t kFrames = 1024;
constexpr std::uint32_t kPlaneSamples = 8192;  // a plane as a stream negotiates it
constexpr std::size_t kPool = 4;
constexpr std::size_t kEvict = 8 << 20;

engine::Chain bells() {
    engine::Chain c;
    for (int i = 0; i < 10; ++i) {
        eq::Band b;
        b.type = eq::BandType::Peak;
        b.frequency = 20.0 * std::pow(1000.0, i / 10.0);
        b.gain = (i % 2 ? 3.0 : -3.0);
        b.q = 2.0;
        c.first.bands.push_back(b);
    }
    return c;
}

// A stream buffer of two planes, as PipeWire hands one.
struct StreamBuffer {
    std::vector<float> memory[2] = {std::vector<float>(kPlaneSamples), std::vector<float>(kPlaneSamples)};
    spa_chunk chunks[2]{};
    spa_data datas[2]{};
    spa_buffer buffer{};
    pw_buffer pw{};
    StreamBuffer() {
        for (int c = 0; c < 2; ++c) {
            datas[c].data = memory[c].data();
            datas[c].maxsize = kPlaneSamples * sizeof(float);
            datas[c].chunk = &chunks[c];
        }
        buffer.n_datas = 2;
        buffer.datas = datas;
        pw.buffer = &buffer;
    }
};

void OutputCycle(benchmark::State& state) {
    const bool planes = state.range(0) != 0;
    audio::SimulatedServer server(audio::SimulatedServer::Mode::real_time);
    engine::Shared shared(server, engine::planned(bells(), 48000), false, 0, 1, 1.0);
    std::atomic<engine::Shared*> client{&shared};
    std::vector<float> input(2 * kFrames);
    for (std::size_t f = 0; f < kFrames; ++f)
        input[2 * f] = input[2 * f + 1] = static_cast<float>(0.3 * std::sin(0.01 * static_cast<double>(f)));
    audio::Buffer in_buffer{2, kFrames * 8, input.data()};
    audio::BufferList in{1, &in_buffer};
    std::vector<float> store(2 * kFrames);
    audio::Buffer room[2];
    std::vector<StreamBuffer> pool(kPool);
    std::vector<char> evict(kEvict);
    audio::TimeStamp stamp;
    stamp.flags = audio::TimeStamp::sample_time_valid | audio::TimeStamp::host_time_valid;
    std::size_t at = 0;
    auto cycle = [&] {
        pw_buffer* b = &pool[at++ % kPool].pw;
        stamp.host_time = server.host_time();
        audio::CycleOutput out;
        if (planes) {
            out = audio::open_output(b, kFrames, 2, store.data(), room);
        } else {
            // The store whatever the planes hold.
            std::fill(store.begin(), store.end(), 0.0f);
            room[0] = audio::Buffer{2, kFrames * 8, store.data()};
            out = audio::CycleOutput{audio::BufferList{1, room}, false};
        }
        audio::BufferList written = out.list;
        engine::io_proc(1, stamp, in, stamp, written, stamp, &client);
        audio::close_output(b, kFrames, 2, out, store.data());
        stamp.sample_time += kFrames;
    };
    for (int i = 0; i < 500; ++i) cycle();  // the opening fade over
    for (auto _ : state) {
        for (std::size_t i = 0; i < evict.size(); i += 64) evict[i] = static_cast<char>(evict[i] + 1);
        benchmark::ClobberMemory();
        const auto begin = std::chrono::steady_clock::now();
        cycle();
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - begin).count());
    }
    state.SetLabel(planes ? "into the planes" : "through the store");
}
BENCHMARK(OutputCycle)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    korvel::bench::Figures figures;
    return korvel::bench::run(argc, argv, figures, [&] {
        using korvel::bench::shown;
        const auto store = figures.real_ns("OutputCycle/0/manual_time");
        const auto planes = figures.real_ns("OutputCycle/1/manual_time");
        std::printf("IO cycle's output, 1024 frames, 10 bands, cold cache: us per cycle\n");
        auto us = [](std::optional<double> ns) { return ns ? std::optional<double>(*ns / 1e3) : std::nullopt; };
        std::printf("through the store %s, into the planes %s, %sx\n", shown(us(store), "%.2f").c_str(),
                    shown(us(planes), "%.2f").c_str(), shown(korvel::bench::ratio(planes, store), "%.3f").c_str());
    });
}
