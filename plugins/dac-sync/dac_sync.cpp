/*
 * Turns JSON messages into a wish for an output rate. "configure" replaces the settings and
 * "device" replaces the list of offered rates; both are kept between messages, and the playback
 * messages are answered from them alone. For a playing or upcoming track the rate choice works out
 * its family base and weighs mode, limit and offered rates; for idle playback the configured idle
 * rate is used as it stands. A reply is {} when there is nothing to ask for.
 */
#include "plugins/dac-sync/dac_sync.h"

#include <algorithm>
#include <cmath>

#include "plugins/effects/request.h"

namespace korvel_dac_sync {

namespace json = korvel::json;

namespace {

bool rate_ok(double hz) { return std::isfinite(hz) && hz >= 1000.0 && hz <= 1e6; }

std::optional<double> positive_rate(const json::Value& settings, std::string_view key) {
    const auto hz = korvel_effects::number(settings, key);
    if (hz && !rate_ok(*hz)) throw json::Error("`" + std::string(key) + "` is a rate in Hz from 1000 to 1000000");
    return hz;
}

// Whether `hz` is a whole multiple of `base` (within a hertz).
bool multiple_of(double hz, double base) {
    // Rounding first forgives fractions of a hertz: 44100.4 / 11025 rounds to 4, and 4 · 11025 is
    // 0.4 Hz away.
    const double n = std::round(hz / base);
    return n >= 1 && std::fabs(hz - n * base) < 1.0;
}

// The family base of a rate: 44.1 kHz, 48 kHz, or the rate itself.
double family(double hz) {
    // The bases are a quarter of 44.1 kHz and a sixth of 48 kHz, so lower rates find their family
    // too: 22050 gives 11025, 32000 gives 8000.
    for (double base : {11025.0, 8000.0})
        if (multiple_of(hz, base)) return base;
    return hz;
}

json::Value ask(double rate, std::optional<double> idle_s, std::optional<double> pause_s) {
    json::Value action{{"type", "set_sample_rate"}, {"rate", rate}};
    // Both delays are written even when unset, as null.
    action["idle_s"] = idle_s ? json::Value(*idle_s) : json::Value(nullptr);
    action["pause_s"] = pause_s ? json::Value(*pause_s) : json::Value(nullptr);
    json::sort_keys(action);
    return action;
}

}  // namespace

Settings Settings::read(const json::Value& settings) {
    // Filled apart and returned whole: if a member throws, the caller's assignment never happens
    // and its earlier settings stand.
    Settings out;
    out.enabled = korvel_effects::flag(settings, "enabled").value_or(false);
    out.mode = korvel_effects::choice(settings, "mode", {"match", "family", "highest"}).value_or("match");
    out.max_rate = positive_rate(settings, "max_rate");
    out.idle_rate = positive_rate(settings, "idle_rate");
    if (const json::Value* apps = json::find(settings, "apps"); apps != nullptr && !apps->is_null()) {
        json::expect_object(*apps, "`apps` as an object of switches");
        for (const auto& [app, on] : apps->items()) out.apps[app] = json::to_bool(on, app);
    }
    if (const json::Value* pause = json::find(settings, "pause_s"); pause != nullptr && !pause->is_null()) {
        // "auto" becomes 0, which differs from no value at all: 0 still asks for a pause.
        if (pause->is_string() && pause->get<std::string>() == "auto") out.pause_s = 0.0;
        else if (pause->is_number() && std::isfinite(pause->get<double>()) && pause->get<double>() >= 0) out.pause_s = pause->get<double>();
        else throw json::Error("pause_s is seconds or \"auto\"");
    }
    return out;
}

std::optional<double> rate_for(const Settings& settings, double track_hz, const std::vector<double>& available_hz) {
    // Without a limit the comparison is with infinity, so every offered rate passes.
    const double most = settings.max_rate.value_or(INFINITY);
    std::vector<double> offered;
    for (double hz : available_hz)
        if (hz <= most) offered.push_back(hz);
    std::sort(offered.begin(), offered.end());
    const double base = family(track_hz);
    auto highest_of_family = [&]() -> std::optional<double> {
        for (auto it = offered.rbegin(); it != offered.rend(); ++it)
            if (multiple_of(*it, base)) return *it;
        return std::nullopt;
    };
    if (available_hz.empty()) {
        if (track_hz <= most) return track_hz;
        return std::nullopt;
    }
    if (settings.mode == "highest") {
        if (offered.empty()) return std::nullopt;
        return offered.back();
    }
    // A track above the limit comes here in "match" mode too. With 44100, 96000 and 192000 offered
    // and a limit of 100000, a 192000 track has base 8000 and gets 96000; were only 44100 within
    // the limit, it would get that. A "family" track within the limit but without a relative on
    // offer keeps its own rate.
    if (settings.mode == "family" || track_hz > most) {
        if (auto hz = highest_of_family()) return hz;
        if (track_hz > most) return offered.empty() ? std::nullopt : std::optional<double>(offered.back());
    }
    return track_hz;
}

korvel_plugin::Answer DacSync::handle(std::string_view text) {
    try {
        const korvel_effects::Request request = korvel_effects::Request::read(text);
        if (request.type == "configure") {
            settings_ = Settings::read(request.settings());
        } else if (request.type == "device") {
            // Cleared before the list is looked at, so a message without a usable one leaves the
            // rates unknown rather than stale. This runs while the plugin is disabled too, so the
            // rates are there once it is enabled.
            available_.clear();
            const json::Value* rates = json::find(request.body, "available_rates");
            if (rates != nullptr && rates->is_array())
                for (const json::Value& hz : *rates)
                    if (hz.is_number() && rate_ok(hz.get<double>())) available_.push_back(hz.get<double>());
        } else if ((request.type == "now_playing" || request.type == "upcoming") && settings_.enabled) {
            const json::Value& body = request.body;
            const json::Value* playing = json::find(body, "playing");
            const json::Value* app = json::find(body, "app");
            const json::Value* track = json::find(body, "sample_rate");
            json::Value actions = json::Value::array();
            const bool is_playing = playing != nullptr && playing->is_boolean() && playing->get<bool>();
            if (is_playing || request.type == "upcoming") {
                // The order of these tests matters: get needs a string, and at() throws for an app
                // that is not in the map.
                const bool followed = app == nullptr || !app->is_string() || settings_.apps.count(app->get<std::string>()) == 0 ||
                                      settings_.apps.at(app->get<std::string>());
                if (followed && track != nullptr && track->is_number() && rate_ok(track->get<double>())) {
                    if (auto hz = rate_for(settings_, track->get<double>(), available_))
                        actions.push_back(ask(*hz, std::nullopt, settings_.pause_s));
                }
            } else if (settings_.idle_rate) {
                actions.push_back(ask(*settings_.idle_rate, kIdleSeconds, std::nullopt));
            }
            if (!actions.empty()) return korvel_plugin::Answer::reply(json::write(json::Value{{"actions", actions}}));
        }
    } catch (const json::Error& e) {
        return korvel_plugin::Answer::error(e.what());
    }
    return korvel_plugin::Answer::reply("{}");
}

}  // namespace korvel_dac_sync
