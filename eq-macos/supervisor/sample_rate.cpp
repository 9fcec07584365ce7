// The handle's switch of the default output to the rate of what plays.


#include <chrono>

#include "base/json.h"
#include "eq-macos/engine/rates.h"
#include "eq-macos/supervisor/output_holder.h"
#include "eq-macos/supervisor/system_eq.h"
#include "eq-macos/support/log.h"

namespace korvel::engine {

namespace {

// Who holds the device for the "nothing to set" line, in the server's own words: on
// PipeWire a program holds an output for itself by an exclusive or passthrough stream,
// elsewhere by hog mode.
std::string hog_text(audio::Server& server, bool hogs, std::int32_t hog) {
    audio::Value name;
    const std::string* named = server.get(audio::system_object, audio::Address{audio::Selector::name}, name) == audio::status::ok
                                   ? std::get_if<std::string>(&name)
                                   : nullptr;
    const std::string on = named ? *named : std::string("this audio server");
    if (!hogs) return "no exclusive access on " + on;
    if (on != "PipeWire") return "hog mode pid " + std::to_string(hog);
    if (hog == -1) return "no program holds it for itself";
    return "held for itself by " + holder_name(server, hog) + ", pid " + std::to_string(hog) + ", playing exclusively";
}

// An object's name as the user reads it; "the output" when it has none.
std::string name_of(audio::Server& server, audio::ObjectId object) {
    audio::Value name;
    if (server.get(object, audio::Address{audio::Selector::name}, name) == audio::status::ok)
        if (const auto* text = std::get_if<std::string>(&name); text && !text->empty()) return *text;
    return object == audio::system_object ? "the audio server" : "the output";
}

}  // namespace

std::optional<double> SystemEq::output_rate() { return engine::output_rate(supervised_->server()); }

std::optional<double> SystemEq::graph_rate() {
    const auto rate = nominal_rate(supervised_->server(), audio::system_object);
    const double* hz = std::get_if<double>(&rate);
    return hz && *hz > 0 ? std::optional<double>(*hz) : std::nullopt;
}

void SystemEq::forget_rate_note() { supervised_->note_rate({}, std::nullopt); }

Result<std::optional<double>> SystemEq::set_sample_rate(const std::function<void()>& before_write, double asked_hz) {
    audio::Server& server = supervised_->server();
    auto found = default_output(server);
    if (auto* e = std::get_if<Error>(&found)) return *e;
    const audio::ObjectId device = std::get<audio::ObjectId>(found);
    auto read = available_rates(server, device);
    if (auto* e = std::get_if<Error>(&read)) return *e;
    const auto& ranges = std::get<std::vector<audio::Range>>(read);
    const DeviceRates rates = device_rates(server, device);
    auto nominal = nominal_rate(server, device);
    if (auto* e = std::get_if<Error>(&nominal)) return *e;
    const double now_hz = std::get<double>(nominal);
    const HoldNames names{name_of(server, device), name_of(server, audio::system_object), now_hz};
    const auto uid = string_property(server, device, audio::Selector::device_uid, "read UID");
    const std::string device_uid = std::holds_alternative<std::string>(uid) ? std::get<std::string>(uid) : std::string();
    if (!rates.dac) {
        const auto held = rate_hold(rates, names, asked_hz, std::nullopt);
        if (held) log::line("korvel: " + rate_text(asked_hz) + " Hz asked, not set: " + *held);
        supervised_->note_rate(device_uid, held);
        return Error{"set the sample rate of an output that isn't a DAC", audio::four_cc("nope")};
    }
    // A server without exclusive access has no hog mode to read: nobody holds the device,
    // and the line says why.
    const bool hogs = server.has(device, audio::Address{audio::Selector::hog_mode});
    std::int32_t hog = -1;
    audio::Value v;
    if (hogs && server.get(device, audio::Address{audio::Selector::hog_mode}, v) == audio::status::ok)
        if (auto* pid = std::get_if<std::int32_t>(&v)) hog = *pid;

    const RateToSet to_set = rate_to_set(ranges, hog, server.own_pid(), now_hz, asked_hz);
    // A device held by another process says so in its own line; any other ask tells
    // whether the track's rate is had.
    if (to_set.nearest) {
        // An output leaving the track's rate (no longer offered) is held to the rate it
        // goes to, not the one it leaves.
        HoldNames after = names;
        if (to_set.set && asked_hz == names.now_hz) after.now_hz = *to_set.nearest;
        const auto held = rate_hold(rates, after, asked_hz, to_set.set ? to_set.nearest : std::nullopt);
        if (held) log::line("korvel: " + rate_text(asked_hz) + " Hz asked, not had: " + *held);
        supervised_->note_rate(device_uid, held);
    }
    if (!to_set.set) {
        log::line("korvel: " + rate_text(asked_hz) + " Hz asked, nothing to set: device " + std::to_string(device) +
                  " is at " + rate_text(now_hz) + " Hz (" + hog_text(server, hogs, hog) + ")");
        supervised_->asked(nearest_rate(ranges, asked_hz));
        return std::optional<double>{};
    }
    const double target = *to_set.nearest;
    audio::Clock& clock = supervised_->clock();
    const audio::Instant started = clock.now();
    // The engine goes silent on the fast ramp before the device changes its rate;
    // the supervisor follows the switch and brings the sound back.
    const bool hushed = supervised_->hush(device, started, target);
    const Transport kind = transport(server, device);
    log::line(switching_line(kind, device, now_hz, target, asked_hz, hushed));
    if (hushed) {
        if (supervised_->sender) supervised_->sender->send(Msg::Rate);
        // Lets the hush reach the output before the rate changes.
        if (supervised_->writing()) supervised_->pause(std::chrono::milliseconds(10));
    }
    if (before_write) before_write();
    if (audio::Status st = server.set(device, audio::Address{audio::Selector::nominal_rate}, audio::Value{target});
        st != audio::status::ok) {
        const Error failed{"set sample rate", st};
        log::line(rate_failed_line(kind, target, failed));
        if (hushed) {
            supervised_->unhush();
            if (supervised_->sender) supervised_->sender->send(Msg::Rate);
        }
        return failed;
    }
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - started).count();
    log::line(rate_set_line(kind, target, ms));
    return std::optional<double>{target};
}

}  // namespace korvel::engine
