// Cost of each sound-effect stage on the audio thread, one 512-frame stereo buffer at
// 48 kHz per iteration, ticked through the stage table of the library this build made
// as the daemon ticks it; beside the equaliser's own render of a 10-band preset on the
// same buffers (the chain every effect joins).
//
// Run by hand: ./build/bench/plugins/effects/effects_bench. The summary after the table
// gives ns per stereo frame, the share of real time, and effect / EQ.

#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <sndfile.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/figures.h"
#include "eq-core/equalizer.h"
#include "korvel-plugin/api.h"

namespace {

// At this rate one frame lasts about 20833 ns, the real-time budget that the percentages in the
// summary are taken against.
constexpr double kFs = 48000.0;
constexpr std::size_t kFrames = 512;

// One row of the benchmark. Null settings mark the row whose settings need the path of the room
// file, so BM_Effect builds them at run time. `bands` picks the call that makes the stage:
// bands_new with a preset, or stage_new.
struct Effect {
    const char* id;
    const char* settings;
    const char* message;  // sent after the settings, or null
    bool bands;
};
// The convolver's impulse: a 1 s stereo room, written beside the benchmark.
const std::string kRoom = (std::filesystem::temp_directory_path() / "korvel-bench-room.wav").string();
// An entry's position is its benchmark argument: entry 4 runs as "BM_Effect/4", and main looks its
// figure up by that name. A new entry therefore also needs the DenseRange below widened, or its
// summary row shows "-".
const std::vector<Effect>& effects() {
    static const std::vector<Effect> list = {
        {"crossfeed", R"({"level":"medium"})", nullptr, false},
        {"widener", R"({"enabled":true,"setup":"laptop","strength":"strong"})", nullptr, false},
        {"tone", R"({"enabled":true,"tilt":-0.5,"bass":4,"mid":2,"treble":-2,"mid2":1})", nullptr, false},
        {"loudness", R"({"enabled":true})", R"({"db":-30.0,"type":"volume"})", false},
        {"convolver", nullptr, nullptr, false},
        {"linear-phase", R"({"enabled":true})", nullptr, true},
    };
    return list;
}

void write_room() {
    // 48000 stereo frames of decaying noise.
    std::vector<double> taps(2 * 48000);
    std::uint32_t x = 1;
    for (std::size_t i = 0; i < taps.size(); ++i) {
        // The unsigned product wraps at 32 bits, so the noise is the same on every run. The top 24
        // bits scaled by 2^24 lie in [0, 1), then are centred on zero. Integer i / 2 gives both
        // samples of a frame the same decay, which falls to about exp(-6) by the last frame.
        x = x * 1664525u + 1013904223u;
        taps[i] = (double(x >> 8) / double(1u << 24) - 0.5) * std::exp(-double(i / 2) / 8000.0) * 0.01;
    }
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_DOUBLE;
    SNDFILE* file = sf_open(kRoom.c_str(), SFM_WRITE, &info);
    if (file == nullptr) return;
    sf_writef_double(file, taps.data(), 48000);
    sf_close(file);
}

// Null when the library does not load or lacks the symbol. The handle is never closed, because the
// returned table lies inside the library and must stay mapped while it is used.
const korvel_api* table(const std::string& id) {
    const std::string path = std::string(KORVEL_BUNDLED_DIR) + "/" + id + ".so";
    void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    return library == nullptr ? nullptr : static_cast<const korvel_api*>(::dlsym(library, "korvel_plugin"));
}

std::string send(const korvel_api& api, korvel_instance* instance, const std::string& request) {
    std::uint64_t length = 0;
    std::uint8_t* reply = api.handle(instance, reinterpret_cast<const std::uint8_t*>(request.data()), request.size(), &length);
    // Copied before free_reply, which takes back the plugin's buffer along with the length it
    // reported.
    std::string text(reinterpret_cast<const char*>(reply), length);
    api.free_reply(reply, length);
    return text;
}

// The two channels carry different tones, so a stage sees a difference between left and right.
// Left is roughly 94 Hz plus 2.4 kHz, and no sample exceeds 0.35.
std::vector<double> music() {
    std::vector<double> out(2 * kFrames);
    for (std::size_t i = 0; i < kFrames; ++i) {
        out[2 * i] = 0.25 * std::sin(0.0123 * double(i)) + 0.1 * std::sin(0.31 * double(i));
        out[2 * i + 1] = 0.25 * std::sin(0.0157 * double(i)) - 0.1 * std::sin(0.27 * double(i));
    }
    return out;
}

// Setup and teardown stay outside the timed loop. The benchmark library may call this function
// several times while it settles on an iteration count, so each call makes and destroys its own
// instance.
void BM_Effect(benchmark::State& state) {
    const Effect& effect = effects()[static_cast<std::size_t>(state.range(0))];
    state.SetLabel(effect.id);
    const korvel_api* api = table(effect.id);
    if (api == nullptr) {
        state.SkipWithError("the plugin library does not load");
        return;
    }
    korvel_instance* instance = api->create();
    const std::string settings = effect.settings ? effect.settings : R"({"enabled":true,"file":")" + kRoom + "\"}";
    // The settings are spliced in as raw JSON, giving for example
    // {"settings":{"level":"medium"},"type":"configure"}.
    send(*api, instance, R"({"settings":)" + settings + R"(,"type":"configure"})");
    if (effect.message) send(*api, instance, effect.message);
    // A stage the plugin prepares on its worker is asked for until the status says it
    // is ready, as the daemon does.
    if (!effect.bands) {
        if (korvel_stage* stand_in = api->stage_new(instance, 2, kFs)) api->stage_free(stand_in);
        // Bounds the wait: polling ends after 60 s even if the status still says running.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (send(*api, instance, R"({"type":"status"})").find(R"("stage_preparation":"running")") != std::string::npos &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const std::string preset =
        R"({"design":"apply","preset":{"bands":[{"bandwidth":1.0,"bypass":false,"frequency":1000.0,"gain":6.0,"type":0},)"
        R"({"bandwidth":1.0,"bypass":false,"frequency":100.0,"gain":-3.0,"type":9}],"global":0.0}})";
    // The preset is read only on the bands path.
    korvel_stage* stage = effect.bands ? api->bands_new(instance, reinterpret_cast<const std::uint8_t*>(preset.data()),
                                                        preset.size(), 2, kFs)
                                       : api->stage_new(instance, 2, kFs);
    if (stage == nullptr) {
        state.SkipWithError("no stage");
        api->destroy(instance);
        return;
    }
    const std::vector<double> source = music();
    std::vector<double> buffer(2 * kFrames);
    for (auto _ : state) {
        // Ticks work in place, so without a fresh copy each iteration would process the previous
        // one's output. The copy is part of the measured time.
        std::copy(source.begin(), source.end(), buffer.begin());
        for (std::size_t f = 0; f < kFrames; ++f) api->stage_tick(stage, &buffer[2 * f], 2);
        benchmark::DoNotOptimize(buffer.data());
    }
    // The stage came from the instance, so it is released first.
    api->stage_free(stage);
    api->destroy(instance);
}

// The equaliser's render of a 10-band preset, on float buffers as the engine hands them.
void BM_Equaliser(benchmark::State& state) {
    korvel::eq::Preset preset;
    // Centres double from 31.25 Hz up to 16 kHz, with gains alternating between -2.5 and +3 dB.
    for (int i = 0; i < 10; ++i)
        preset.bands.push_back({korvel::eq::BandType::Peak, false, 31.25 * std::pow(2.0, i), i % 2 ? 3.0 : -2.5, 1.0, 1.4, std::nullopt});
    auto eq = korvel::eq::Equalizer::create(preset, korvel::eq::Options{}, 2, kFs);
    const std::vector<double> source = music();
    std::vector<float> buffer(2 * kFrames);
    for (auto _ : state) {
        // Refills the in-place buffer, and the conversion to float counts towards the equaliser's
        // time.
        for (std::size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<float>(source[i]);
        eq->process_interleaved(buffer.data(), buffer.size());
        benchmark::DoNotOptimize(buffer.data());
    }
}

BENCHMARK(BM_Effect)->DenseRange(0, 5);
BENCHMARK(BM_Equaliser);

}  // namespace

int main(int argc, char** argv) {
    // Must come before the run, since the convolver's settings name this file. It is removed once
    // the run is over.
    write_room();
    korvel::bench::Figures figures;
    const int status = korvel::bench::run(argc, argv, figures, [&] {
        using korvel::bench::ratio;
        using korvel::bench::shown;
        const double per_frame = 1.0 / kFrames, frame_ns = 1e9 / kFs;
        // The kept figure covers a whole buffer, so 5120 ns becomes 10 ns per frame. A benchmark
        // that was filtered out yields nullopt, printed as "-".
        auto ns = [&](const std::string& name) -> std::optional<double> {
            const auto t = figures.cpu_ns(name);
            if (!t) return std::nullopt;
            return *t * per_frame;
        };
        const auto eq = ns("BM_Equaliser");
        std::printf("stereo at 48 kHz, 512-frame buffers: ns per frame (percent of real time), and against the EQ\n");
        std::printf("%-14s %12s %10s %10s\n", "stage", "ns/frame", "% of RT", "x EQ");
        std::printf("%-14s %12s %10s %10s\n", "EQ (10 bands)", shown(eq, "%.2f").c_str(), shown(ratio(eq, frame_ns / 100), "%.4f").c_str(), "1.0");
        for (std::size_t i = 0; i < effects().size(); ++i) {
            // Dividing by a hundredth of the frame time gives a percentage directly: 100 ns /
            // 208.33 ns is 0.48 % of real time.
            const auto t = ns("BM_Effect/" + std::to_string(i));
            std::printf("%-14s %12s %10s %10s\n", effects()[i].id, shown(t, "%.2f").c_str(),
                        shown(ratio(t, frame_ns / 100), "%.4f").c_str(), shown(ratio(t, eq), "%.2f").c_str());
        }
    });
    std::filesystem::remove(kRoom);
    return status;
}
