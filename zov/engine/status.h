#pragma once
// The engine's status as clients and plugins receive it: the "status" object of the
// event stream and of GET /state, and the "device" message told to plugins. Every
// object is built compact with its keys in byte order; no locks.

#include <cstdint>
#include <optional>
#include <string>

#include "base/json.h"
#include "eq-macos/supervisor/status.h"

namespace korvel::engine {
class SystemEq;
}

namespace zov {

// The engine's health counters and timings.
struct EngineHealth {
    std::uint64_t cycles = 0, late = 0, overloads = 0, restarts = 0, jumps = 0, stalls = 0, starts = 0;
    std::optional<double> buffer_ms;
    double dsp_max_ms = 0.0, dsp_p99_ms = 0.0, dsp_peak_ms = 0.0;
    std::optional<std::string> last_glitch;
    std::optional<double> rate_ppm, rate_min_ppm, rate_max_ppm, measured_ppm;
    std::optional<double> gap_p50_ms, gap_p99_ms, gap_max_ms;
    std::optional<double> tap_rate;
    std::optional<bool> converting;
};

// What the engine's health watch reports now. Any thread but the audio thread.
EngineHealth engine_health(korvel::engine::SystemEq& eq);

// The "audio" member of GET /state's status; "load_pct" and "load_max_pct" are the
// p99 and maximum processing times as percentages of the buffer, null without a
// buffer length above 0.
korvel::json::Value health_json(const EngineHealth& health);

// "available_rates", "clipped", "dac", "error", "level" (only when given),
// "output_device", "output_name", "rate_note", "running", "sample_rate", "switch_notice",
// "volume_read".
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
