// The cost of one IO cycle of 512 frames at 48 kHz through the engine's render: the
// equaliser with 10 and 100 bands (10 also fed through an app's tap, as the daemon plays
// one app on PipeWire, into one stereo buffer and into two mono planes), and 10 bands
// with the built-in limiter (reached through its plugin table, as the daemon reaches it)
// on silence and on music-like signals, as a share of the 10.7 ms the buffer lasts. The
// record analyses its output as it does while a spectrum is watched; the unwatched
// cases, as the daemon runs while nobody looks at the spectrum, do not. A last case runs
// the daemon's cycle from a flushed cache, as a cycle often meets it on a busy machine,
// and again at the graph's 2,048 frames with the limiter on, its silent main tap read as
// samples and marked silent.
//
// Run by hand: ./build/bench/eq-macos/eq_macos_bench. The summary after the table gives
// each case's percent of real time beside its budget.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <ctime>
#include <memory>
#include <vector>

#include "bench/support/figures.h"
#include "eq-macos/engine/engine.h"
#include "eq-macos/io/shared.h"
#include "korvel-host/builtin.h"
#include "korvel-host/load.h"
#include "platform/audio/simulated_server.h"
#include "plugins/limiter/limiter_plugin.h"
#include "tests/plugins/limiter/signals.h"

namespace {

using namespace korvel;

constexpr std::size_t kFrames = 512;
constexpr double kRate = 48000;
constexpr std::size_t kLoopBuffers = 94;  // about a second of input, looped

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

struct Signal {
    const char* name;
    double peak;  // loudest sample; 0 for silence
};
// Music: peaks at -6 dBFS (a mastered track after its preamp). Loud: peaks at -1.4 dBFS,
// true peaks brushing the ceiling. Limiting: +3 dBFS, the limiter working throughout.
constexpr Signal kSignals[] = {{"sine", -1}, {"silence", 0.0}, {"music", 0.5}, {"loud", 0.85}, {"limiting", 1.4}};

std::vector<float> input_of(const Signal& signal) {
    std::vector<float> out(2 * kFrames * kLoopBuffers, 0.0f);
    if (signal.peak < 0) {
        for (std::size_t f = 0; f < out.size() / 2; ++f)
            out[2 * f] = out[2 * f + 1] = static_cast<float>(0.3 * std::sin(0.01 * static_cast<double>(f)));
    } else if (signal.peak > 0) {
        const auto music = korvel_limiter::testing::music_like(kFrames * kLoopBuffers, signal.peak, 3, 1.0);
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<float>(music[i]);
    }
    return out;
}

// One engine and its buffers, run one IO cycle at a time. `tap`: the signal comes
// through one app's tap at full level (the main tap silent), as the daemon plays one app
// on PipeWire. `planes`: the output goes to two mono buffers, as PipeWire's streams hand
// their channels. `watched`: the output is analysed. `marked`: the silent main tap comes
// marked so, as PipeWire's taps hand an input nothing played into. `frames`: the cycle's.
// `clocked`: the server's clock moves on by a buffer each cycle and stands still within
// one, so that no cycle is read as late or after a rest however slowly it runs.
struct Rig {
    const bool clocked;
    audio::SimulatedServer server;
    engine::Shared shared;
    std::shared_ptr<korvel_host::Plugin> plugin;
    const std::size_t frames;
    const std::uint32_t bytes;
    std::vector<float> source, input, output, silence;
    audio::Buffer in_buffer, out_buffer, out_planes[2], tapped[2];
    audio::BufferList in, out;
    audio::TimeStamp stamp;
    // The IO procedure's client data is the engine's pointer to its record.
    std::atomic<engine::Shared*> client;
    std::size_t at = 0;

    Rig(int bands, bool limiter, const Signal& signal, bool tap, bool planes, bool watched, bool marked = false,
        std::size_t frames_ = kFrames, bool clocked_ = false)
        : clocked(clocked_),
          server(clocked ? audio::SimulatedServer::Mode::manual : audio::SimulatedServer::Mode::real_time),
          shared(server, engine::planned(bells(bands), kRate), false, 0, tap ? 2 : 1, 1.0),
          frames(frames_),
          bytes(static_cast<std::uint32_t>(frames * 8)),
          source(input_of(signal)),
          input(2 * frames),
          output(2 * frames),
          silence(2 * frames, 0.0f),
          in_buffer{2, bytes, input.data()},
          out_buffer{2, bytes, output.data()},
          out_planes{{1, bytes / 2, output.data()}, {1, bytes / 2, output.data() + frames}},
          tapped{{2, bytes, silence.data(), marked}, in_buffer},
          in{1, &in_buffer},
          out{1, &out_buffer},
          client(&shared) {
        shared.analysing.store(watched);
        if (tap) {
            engine::Slot& slot = shared.slots[0];
            slot.gain.store(1.0);
            slot.current = 1.0;
            slot.mode.store(1);
            in = audio::BufferList{2, tapped};
        }
        if (limiter) {
            plugin = korvel_host::builtin(korvel_limiter::table());
            plugin->configure(json::Value{{"enabled", true}});
            shared.live.renderer->set_limiter(plugin->build(2, kRate));
        }
        if (planes) out = audio::BufferList{2, out_planes};
        stamp.flags = audio::TimeStamp::sample_time_valid | audio::TimeStamp::host_time_valid;
        // Ten seconds first, so the chain's fades and the limiter's history are long over.
        for (std::size_t done = 0; done < 10 * static_cast<std::size_t>(kRate); done += frames) run();
    }
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    void run() {
        feed();
        cycle();
    }
    // The next buffer of input, as the server hands it.
    void feed() {
        const std::size_t loop = source.size() / (2 * frames);
        std::copy_n(source.begin() + static_cast<std::ptrdiff_t>(2 * frames * at), 2 * frames, input.begin());
        at = (at + 1) % loop;
    }
    // The IO procedure called on it, as the data thread calls it.
    void cycle() {
        if (clocked) {
            audio::ManualClock& clock = server.manual_clock();
            clock.set(clock.now() + std::chrono::nanoseconds(static_cast<std::int64_t>(frames / kRate * 1e9)));
        }
        stamp.host_time = server.host_time();
        engine::io_proc(1, stamp, in, stamp, out, stamp, &client);
        stamp.sample_time += static_cast<double>(frames);
    }
};

double thread_ns() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
}

void cycle(benchmark::State& state, int bands, bool limiter, const Signal& signal, bool tap = false,
           bool planes = false, bool watched = true) {
    Rig rig(bands, limiter, signal, tap, planes, watched);
    const double begin = thread_ns();
    for (auto _ : state) {
        rig.run();
        benchmark::DoNotOptimize(rig.output.data());
    }
    // The IO thread's own CPU time per cycle over the buffer's duration, in percent:
    // what a loaded machine's other threads take is not the cycle's cost.
    const double buffer_ns = kFrames / kRate * 1e9;
    const double per_cycle_ns = (thread_ns() - begin) / static_cast<double>(state.iterations());
    state.counters["percent_of_buffer"] = per_cycle_ns / buffer_ns * 100.0;
    state.SetLabel(signal.name);
}

// The daemon's cycle on PipeWire (an app's tap, two mono planes, unwatched) as it meets
// a cache that the rest of the machine emptied in the buffer's 10.7 ms: every cache
// level is flushed before each cycle by writing past the last level's size. A second
// engine then runs a cycle with its code warm (the first just ran it) but its own data
// still cold, and again with both warm: the cold cycle's cost shared out between code
// and data. Microseconds per cycle.
[[gnu::noinline]] void flush_caches(std::vector<char>& flush) {
    for (std::size_t i = 0; i < flush.size(); i += 64) flush[i] = static_cast<char>(flush[i] + 1);
    benchmark::ClobberMemory();
}

void cold_cycles(benchmark::State& state, Rig& first, Rig& second) {
    std::vector<char> flush(std::size_t{128} << 20, 1);
    double cold = 0, data_cold = 0, warm = 0;
    const auto timed = [](Rig& rig) {
        const auto from = std::chrono::steady_clock::now();
        rig.run();
        return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - from).count();
    };
    for (auto _ : state) {
        flush_caches(flush);
        cold += timed(first);
        data_cold += timed(second);
        warm += timed(second);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["cold_us"] = cold / n;
    state.counters["code_warm_us"] = data_cold / n;
    state.counters["warm_us"] = warm / n;
}

void IoCycleCold(benchmark::State& state) {
    Rig first(10, false, kSignals[0], true, true, false), second(10, false, kSignals[0], true, true, false);
    cold_cycles(state, first, second);
}

// The same at the graph's 2,048 frames with the limiter on, as the daemon plays for a new
// user on PipeWire. Arg: 0 the silent main tap read as samples, 1 marked silent as
// PipeWire's taps hand it.
void IoCycleColdDaemon(benchmark::State& state) {
    const bool marked = state.range(0) != 0;
    Rig first(10, true, kSignals[2], true, true, false, marked, 2048),
        second(10, true, kSignals[2], true, true, false, marked, 2048);
    cold_cycles(state, first, second);
}

// The daemon's cycle of IoCycleColdDaemon/1 alone, its input fed before the caches are
// flushed, for a cache simulator to count what it touches: run under
//   valgrind --tool=callgrind --cache-sim=yes --toggle-collect='*cold_io_cycle*'
//     eq_macos_bench --benchmark_filter=IoCycleColdLines
// every last-level miss of `cold_io_cycle` is a cache line the cycle touches (the level
// holds none of them), instruction fetches apart from data; divide by the calls. The
// server's clock moves a buffer a cycle, as the simulator's slow flush would otherwise
// read as a rest before each.
[[gnu::noinline]] void cold_io_cycle(Rig& rig) { rig.cycle(); }

void IoCycleColdLines(benchmark::State& state) {
    Rig rig(10, true, kSignals[2], true, true, false, true, 2048, true);
    std::vector<char> flush(std::size_t{128} << 20, 1);
    for (auto _ : state) {
        rig.feed();
        flush_caches(flush);
        cold_io_cycle(rig);
    }
}

void IoCycle(benchmark::State& state) { cycle(state, static_cast<int>(state.range(0)), false, kSignals[0]); }
void IoCycleLimiter(benchmark::State& state) {
    cycle(state, 10, true, kSignals[static_cast<std::size_t>(state.range(0))]);
}
void IoCycleTap(benchmark::State& state) { cycle(state, 10, false, kSignals[0], true); }
void IoCycleTapPlanes(benchmark::State& state) { cycle(state, 10, false, kSignals[0], true, true); }
// Arg: 0 the main input, 1 through an app's tap, 2 through an app's tap into two mono
// planes (the daemon's cycle on PipeWire while nobody looks at the spectrum).
void IoCycleUnwatched(benchmark::State& state) {
    cycle(state, 10, false, kSignals[0], state.range(0) != 0, state.range(0) == 2, false);
}
BENCHMARK(IoCycle)->Arg(10)->Arg(100)->Unit(benchmark::kMicrosecond);
BENCHMARK(IoCycleTap)->Unit(benchmark::kMicrosecond);
BENCHMARK(IoCycleTapPlanes)->Unit(benchmark::kMicrosecond);
BENCHMARK(IoCycleUnwatched)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);
BENCHMARK(IoCycleLimiter)->DenseRange(1, 4)->Unit(benchmark::kMicrosecond);
// Each cycle first flushes 128 MB: a few hundred are plenty.
BENCHMARK(IoCycleCold)->Iterations(300)->Unit(benchmark::kMillisecond);
BENCHMARK(IoCycleColdDaemon)->Arg(0)->Arg(1)->Iterations(300)->Unit(benchmark::kMillisecond);
BENCHMARK(IoCycleColdLines)->Iterations(40)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    korvel::bench::Figures figures;
    return korvel::bench::run(argc, argv, figures, [&] {
        using korvel::bench::shown;
        std::printf("IO cycle, 512 frames at 48 kHz: percent of real time (budget)\n");
        auto row = [&](const char* label, const std::string& name, const char* budget) {
            std::printf("%-34s %10s%%  %s\n", label, shown(figures.counter(name, "percent_of_buffer"), "%.4f").c_str(),
                        budget);
        };
        row("10 bands, sine", "IoCycle/10", "");
        row("100 bands, sine", "IoCycle/100", "");
        row("10 bands, sine from an app's tap", "IoCycleTap", "");
        row("  the same into two mono planes", "IoCycleTapPlanes", "");
        row("10 bands, sine, unwatched", "IoCycleUnwatched/0", "");
        row("10 bands, app's tap, unwatched", "IoCycleUnwatched/1", "");
        row("  the same into two mono planes", "IoCycleUnwatched/2", "");
        row("10 bands + limiter, silence", "IoCycleLimiter/1", "(under 0.02%)");
        row("10 bands + limiter, music", "IoCycleLimiter/2", "(under 0.2%)");
        row("10 bands + limiter, loud music", "IoCycleLimiter/3", "");
        row("10 bands + limiter, limiting", "IoCycleLimiter/4", "");
        const auto cold = figures.counter("IoCycleCold/iterations:300", "cold_us");
        const auto code_warm = figures.counter("IoCycleCold/iterations:300", "code_warm_us");
        const auto warm = figures.counter("IoCycleCold/iterations:300", "warm_us");
        if (cold && code_warm && warm)
            std::printf("app's tap into two planes, unwatched, from a flushed cache: %.1f us a cycle; %.1f us with its "
                        "code warm; %.1f us warm (%.1f us of the cold cycle is fetching code, %.1f us data)\n",
                        *cold, *code_warm, *warm, *cold - *code_warm, *code_warm - *warm);
        for (const auto& [arg, how] : {std::pair{"0", "main tap read"}, std::pair{"1", "main tap marked silent"}}) {
            const std::string name = std::string("IoCycleColdDaemon/") + arg + "/iterations:300";
            const auto c = figures.counter(name, "cold_us"), d = figures.counter(name, "code_warm_us"),
                       w = figures.counter(name, "warm_us");
            if (c && d && w)
                std::printf("2,048 frames, limiter on, %s, from a flushed cache: %.1f us a cycle; %.1f us with its code "
                            "warm; %.1f us warm\n",
                            how, *c, *d, *w);
        }
    });
}
