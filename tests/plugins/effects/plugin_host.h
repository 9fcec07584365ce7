#pragma once
// A bundled plugin library loaded as the daemon loads it (dlopen, the exported
// `korvel_plugin` table) and driven only through that table, plus the signal helpers
// the effect tests share.

#include <chrono>
#include <cmath>
#include <complex>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <numbers>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/json.h"
#include "korvel-plugin/api.h"
#include "tests/plugins/support/plugin_library.h"
#include "tests/plugins/limiter/table_host.h"

namespace korvel_effects::testing {

// The table of the bundled library `id` that this build made; libraries stay loaded.
inline const korvel_api& bundled(const std::string& id) {
    const korvel_api* table = korvel::testing::open_plugin_library(std::filesystem::path(KORVEL_BUNDLED_DIR) / (id + ".so"));
    if (table == nullptr) throw std::runtime_error(id + ": the library does not open or has no table");
    return *table;
}

// A plugin instance of a bundled library, driven through its table.
class Host : public korvel_plugin::testing::TableHost {
public:
    explicit Host(const std::string& id) : TableHost(bundled(id)) {}

    std::string configure(std::string_view settings) {
        return send(R"({"settings":)" + std::string(settings) + R"(,"type":"configure"})");
    }
    // Plays interleaved frames of `channels` through a stage, in place.
    void play(korvel_stage* stage, std::vector<double>& frames, std::uint32_t channels) {
        for (std::size_t i = 0; i + channels <= frames.size(); i += channels) api().stage_tick(stage, &frames[i], channels);
    }
};

// The plugin's status member "stage_preparation", or "" without one.
inline std::string stage_preparation(Host& host) {
    const korvel::json::Value status = korvel::json::parse(host.send(R"({"type":"status"})"));
    return status.contains("stage_preparation") ? status["stage_preparation"].get<std::string>() : "";
}

// A stage at `rate_hz` once the plugin has prepared what it plays there, as the daemon
// gets it: the first one asked for stands in while the plugin's worker prepares, and
// the status says when that is ready (waited for up to 60 s; null past that).
inline Host::StagePtr prepared_stage(Host& host, std::uint32_t channels, double rate_hz) {
    auto first = host.stage(channels, rate_hz);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (std::string now = stage_preparation(host); now == "running"; now = stage_preparation(host)) {
        if (std::chrono::steady_clock::now() > deadline) return Host::StagePtr(nullptr, {&host.api()});
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return host.stage(channels, rate_hz);
}

// The amplitude of the component at `hz` in `n` samples of channel `c` of interleaved
// `frames` from frame `start`; the window must hold whole cycles.
inline double amplitude(const std::vector<double>& frames, std::size_t channels, std::size_t c, std::size_t start,
                        std::size_t n, double hz, double rate_hz) {
    std::complex<double> sum;
    for (std::size_t i = 0; i < n; ++i)
        sum += frames[(start + i) * channels + c] * std::polar(1.0, -2 * std::numbers::pi * hz * double(i) / rate_hz);
    return 2 * std::abs(sum) / double(n);
}

// A stereo sine, both channels alike (or the right one inverted), as interleaved frames.
inline std::vector<double> stereo_sine(double hz, double rate_hz, std::size_t frames, bool inverted = false) {
    std::vector<double> out(2 * frames);
    for (std::size_t i = 0; i < frames; ++i) {
        const double x = 0.25 * std::sin(2 * std::numbers::pi * hz * double(i) / rate_hz);
        out[2 * i] = x;
        out[2 * i + 1] = inverted ? -x : x;
    }
    return out;
}

// Reproducible noise in [-0.5, 0.5).
inline std::vector<double> noise(std::size_t n, std::uint32_t seed) {
    std::vector<double> out(n);
    std::uint32_t x = seed;
    for (double& v : out) {
        x = x * 1664525u + 1013904223u;
        v = double(x >> 8) / double(1u << 24) - 0.5;
    }
    return out;
}

}  // namespace korvel_effects::testing
