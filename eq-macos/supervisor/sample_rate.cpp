// The handle's switch of the default output to the rate of what plays.

#include <unistd.h>

#include <charconv>
#include <chrono>

#include "eq-macos/build/rates.h"
#include "eq-macos/supervisor/system_eq.h"
#include "eq-macos/support/log.h"

namespace korvel::engine {

namespace {

// Shortest exact decimal form (44100, 88200.5).
std::string hz(double rate) {
    char text[32];
    auto [end, ec] = std::to_chars(text, text + sizeof text, rate);
    return ec == std::errc() ? std::string(text, end) : std::string("?");
}

}  // namespace

Result<std::optional<double>> SystemEq::set_sample_rate(const std::function<void()>& before_write, double asked_hz) {
    audio::Server& server = supervised_->server();
    auto found = default_output(server);
    if (auto* e = std::get_if<Error>(&found)) return *e;
    const audio::ObjectId device = std::get<audio::ObjectId>(found);
    auto read = available_rates(server, device);
    if (auto* e = std::get_if<Error>(&read)) return *e;
    const auto& ranges = std::get<std::vector<audio::Range>>(read);
    if (!device_rates(server, device).dac)
        return Error{"set the sample rate of an output that isn't a DAC", audio::four_cc("nope")};
    std::int32_t hog = -1;
    audio::Value v;
    if (server.get(device, audio::Address{audio::Selector::hog_mode}, v) == audio::status::ok)
        if (auto* pid = std::get_if<std::int32_t>(&v)) hog = *pid;
    auto nominal = nominal_rate(server, device);
    if (auto* e = std::get_if<Error>(&nominal)) return *e;
    const double now_hz = std::get<double>(nominal);

    const RateToSet to_set = rate_to_set(ranges, hog, static_cast<std::int32_t>(::getpid()), now_hz, asked_hz);
    if (!to_set.set) {
        log::line("korvel: " + hz(asked_hz) + " Hz asked, nothing to set: device " + std::to_string(device) +
                  " is at " + hz(now_hz) + " Hz (hog mode pid " + std::to_string(hog) + ")");
        supervised_->asked(nearest_rate(ranges, asked_hz));
        return std::optional<double>{};
    }
    const double target = *to_set.nearest;
    audio::Clock& clock = supervised_->clock();
    const audio::Instant started = clock.now();
    // The engine goes silent on the fast ramp before the device changes its rate;
    // the supervisor follows the switch and brings the sound back.
    const bool hushed = supervised_->hush(device, started, target);
    const char* label = transport_label(transport(server, device));
    log::line(std::string("korvel: switching the ") + label + " output (device " + std::to_string(device) + ") " +
              hz(now_hz) + " -> " + hz(target) + " Hz (" + hz(asked_hz) + " Hz asked); hushed: " +
              (hushed ? "true" : "false"));
    if (hushed) {
        if (supervised_->sender) supervised_->sender->send(Msg::Rate);
        // Lets the hush reach the output before the rate changes.
        if (supervised_->writing()) supervised_->pause(std::chrono::milliseconds(10));
    }
    if (before_write) before_write();
    if (audio::Status st = server.set(device, audio::Address{audio::Selector::nominal_rate}, audio::Value{target});
        st != audio::status::ok) {
        const Error failed{"set sample rate", st};
        log::line(std::string("korvel: the ") + label + " output: setting " + hz(target) + " Hz: " + failed.text());
        if (hushed) {
            supervised_->unhush();
            if (supervised_->sender) supervised_->sender->send(Msg::Rate);
        }
        return failed;
    }
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - started).count();
    log::line(std::string("korvel: the ") + label + " output: " + hz(target) + " Hz set +" + std::to_string(ms) +
              " ms");
    return std::optional<double>{target};
}

}  // namespace korvel::engine
