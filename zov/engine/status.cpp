#include "zov/engine/status.h"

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
    // Member by member: a braced list would build every member as an array first,
    // and GET /state writes this for every request.
    json::Value out = json::Value::object();
    out["available_rates"] = rates(status);
    out["clipped"] = status.clipped;
    out["dac"] = status.dac;
    out["error"] = optional_text(status.error);
    if (level) out["level"] = *level;
    out["output_device"] = optional_text(status.output_device);
    out["output_name"] = optional_text(status.output_name);
    out["rate_note"] = optional_text(status.rate_note);
    out["running"] = status.running;
    out["sample_rate"] = optional_number(status.sample_rate);
    out["switch_notice"] = optional_text(status.switch_notice);
    out["volume_read"] = korvel::engine::volume_read_text(status.volume_read);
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
    auto bool_or_null = [](const std::optional<bool>& b) { return b ? json::Value(*b) : json::Value(); };
    return json::Value{{"buffer_ms", optional_number(h.buffer_ms)},
                       {"converting", bool_or_null(h.converting)},
                       {"cycles", h.cycles},
                       {"dsp_max_ms", h.dsp_max_ms},
                       {"dsp_p99_ms", h.dsp_p99_ms},
                       {"dsp_peak_ms", h.dsp_peak_ms},
                       {"gap_max_ms", optional_number(h.gap_max_ms)},
                       {"gap_p50_ms", optional_number(h.gap_p50_ms)},
                       {"gap_p99_ms", optional_number(h.gap_p99_ms)},
                       {"jumps", h.jumps},
                       {"last_glitch", optional_text(h.last_glitch)},
                       {"late", h.late},
                       {"load_max_pct", load(h.dsp_max_ms)},
                       {"load_pct", load(h.dsp_p99_ms)},
                       {"measured_ppm", optional_number(h.measured_ppm)},
                       {"overloads", h.overloads},
                       {"rate_max_ppm", optional_number(h.rate_max_ppm)},
                       {"rate_min_ppm", optional_number(h.rate_min_ppm)},
                       {"rate_ppm", optional_number(h.rate_ppm)},
                       {"restarts", h.restarts},
                       {"stalls", h.stalls},
                       {"starts", h.starts},
                       {"tap_rate", optional_number(h.tap_rate)}};
}

}  // namespace zov
