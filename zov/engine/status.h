#pragma once
// The engine's status as clients and plugins receive it: the "status" object of the
// event stream and of GET /state, and the "device" message told to plugins. Every
// object is built compact with its keys in byte order; no locks. The status and the
// health are written from their key tables (below).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "base/json.h"
#include "base/json/keys.h"
#include "eq-macos/supervisor/status.h"

namespace korvel::engine {
class SystemEq;
}

namespace zov {

// The engine's health counters and timings; every member is written, absent ones as null.
struct EngineHealth {
    std::uint64_t cycles = 0, late = 0, overloads = 0, restarts = 0, jumps = 0, stalls = 0, starts = 0;
    std::optional<double> buffer_ms;
    double dsp_max_ms = 0.0, dsp_p99_ms = 0.0, dsp_peak_ms = 0.0;
    std::optional<std::string> last_glitch;
    std::optional<double> rate_ppm, rate_min_ppm, rate_max_ppm, measured_ppm;
    std::optional<double> gap_p50_ms, gap_p99_ms, gap_max_ms;
    std::optional<double> tap_rate;
    std::optional<bool> converting;

    friend bool operator==(const EngineHealth&, const EngineHealth&) = default;
};

// What the engine's health watch reports now. Any thread but the audio thread.
EngineHealth engine_health(korvel::engine::SystemEq& eq);

// The "audio" member of GET /state's status; "load_pct" and "load_max_pct" are the
// p99 and maximum processing times as percentages of the buffer, null without a
// buffer length above 0.
korvel::json::Value health_json(const EngineHealth& health);

// The status's table, with "level" among its keys only when given.
korvel::json::Value status_json(const korvel::engine::Status& status,
                                const std::optional<korvel::json::Value>& level = std::nullopt);

// {"available_rates","dac","device":uid,"name","sample_rate","type":"device"}.
korvel::json::Value device_event(const std::string& uid, const korvel::engine::Status& status);

// The rate the daemon assumes while the engine reports none.
inline constexpr double kDefaultRateHz = 48000.0;

// The status with the volume reading left out: a new reading alone is no device event.
korvel::engine::Status without_reading(korvel::engine::Status status);
// The output a device event is about: the output device, else the volume device.
std::optional<std::string> event_output(const korvel::engine::Status& status);

}  // namespace zov

KORVEL_KEYS(zov::EngineHealth,
    key("buffer_ms", &T::buffer_ms), key("converting", &T::converting), key("cycles", &T::cycles),
    key("dsp_max_ms", &T::dsp_max_ms), key("dsp_p99_ms", &T::dsp_p99_ms), key("dsp_peak_ms", &T::dsp_peak_ms),
    key("gap_max_ms", &T::gap_max_ms), key("gap_p50_ms", &T::gap_p50_ms), key("gap_p99_ms", &T::gap_p99_ms),
    key("jumps", &T::jumps), key("last_glitch", &T::last_glitch), key("late", &T::late),
    key("measured_ppm", &T::measured_ppm), key("overloads", &T::overloads), key("rate_max_ppm", &T::rate_max_ppm),
    key("rate_min_ppm", &T::rate_min_ppm), key("rate_ppm", &T::rate_ppm), key("restarts", &T::restarts),
    key("stalls", &T::stalls), key("starts", &T::starts), key("tap_rate", &T::tap_rate));
// What clients see of the engine's report; the reading's bookkeeping stays inside.
KORVEL_KEYS(korvel::engine::Status,
    key("available_rates", &T::available_rates), key("clipped", &T::clipped), key("dac", &T::dac),
    key("error", &T::error), key("output_device", &T::output_device), key("output_held", &T::output_held),
    key("output_name", &T::output_name), key("rate_note", &T::rate_note), key("running", &T::running),
    key("sample_rate", &T::sample_rate), key("switch_notice", &T::switch_notice), key("volume_read", &T::volume_read));
