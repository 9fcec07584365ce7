#include "zov/engine/status.h"

#include "base/json/record_writer.h"
#include "eq-macos/supervisor/system_eq.h"

namespace zov {

namespace json = korvel::json;
using korvel::engine::Status;

namespace {

json::Value optional_text(const std::optional<std::string>& text) { return text ? json::Value(*text) : json::Value(); }
json::Value optional_number(const std::optional<double>& number) { return number ? json::Value(*number) : json::Value(); }

json::Value rates(const Status& status) {
    json::Value out = json::Value::array();
    for (double rate : status.available_rates) out.push_back(rate);
    return out;
}

}  // namespace

Status without_reading(Status status) {
    status.reading_uid.reset();
    status.volume.reset();
    status.reading_seq = 0;
    status.volume_read = korvel::engine::VolumeRead::fresh;
    status.transport = Status{}.transport;
    status.clipped = 0;
    return status;
}

std::optional<std::string> event_output(const Status& status) {
    return status.output_device ? status.output_device : status.reading_uid;
}

json::Value status_json(const Status& status, const std::optional<json::Value>& level) {
    // The table is in byte order already; "level" goes in its place between "error" and
    // "output_device".
    json::Value out = json::write_record(status);
    if (level) {
        json::Value with = json::Value::object();
        for (auto& [key, value] : out.items()) {
            if (key == "output_device") with["level"] = *level;
            with[key] = std::move(value);
        }
        return with;
    }
    return out;
}

json::Value device_event(const std::string& uid, const Status& status) {
    return json::Value{{"available_rates", rates(status)},
                       {"dac", status.dac},
                       {"device", uid},
                       {"name", optional_text(status.output_name)},
                       {"sample_rate", optional_number(status.sample_rate)},
                       {"type", "device"}};
}

EngineHealth engine_health(korvel::engine::SystemEq& eq) {
    const korvel::engine::health::Health h = eq.health();
    EngineHealth health;
    health.cycles = h.cycles;
    health.late = h.late;
    health.overloads = h.overloads;
    health.restarts = h.restarts;
    health.jumps = h.jumps;
    health.stalls = h.stalls;
    health.starts = h.starts;
    health.buffer_ms = h.buffer_ms;
    health.dsp_max_ms = h.dsp_max_ms;
    health.dsp_p99_ms = h.dsp_p99_ms;
    health.dsp_peak_ms = h.dsp_peak_ms;
    health.last_glitch = h.last_glitch;
    health.rate_ppm = h.rate_ppm;
    health.rate_min_ppm = h.rate_min_ppm;
    health.rate_max_ppm = h.rate_max_ppm;
    health.measured_ppm = h.measured_ppm;
    health.gap_p50_ms = h.gap_p50_ms;
    health.gap_p99_ms = h.gap_p99_ms;
    health.gap_max_ms = h.gap_max_ms;
    health.tap_rate = h.tap_rate;
    health.converting = h.converting;
    return health;
}

json::Value health_json(const EngineHealth& h) {
    const bool has_buffer = h.buffer_ms && *h.buffer_ms > 0.0;
    auto load = [&](double ms) { return has_buffer ? json::Value(ms * 100.0 / *h.buffer_ms) : json::Value(); };
    json::Value out = json::write_record(h);
    out["load_max_pct"] = load(h.dsp_max_ms);
    out["load_pct"] = load(h.dsp_p99_ms);
    json::sort_keys(out);
    return out;
}

}  // namespace zov
