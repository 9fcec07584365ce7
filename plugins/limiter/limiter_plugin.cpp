#include "plugins/limiter/limiter_plugin.h"

#include <string>

namespace korvel_limiter {
namespace json = korvel::json;
namespace {

constexpr korvel_plugin::Api kTable = korvel_plugin::table<LimiterPlugin>();

// The settings of a "configure" request, or nothing for any other type. The request is
// an object with a text "type", or an array with the type first and then the members of
// its variant in order ("configure": exactly the settings).
std::optional<Settings> decode(std::string_view text) {
    const json::Value request = json::parse(text);
    if (request.is_array()) {
        if (request.empty()) throw json::Error("invalid length 0, expected a request with its type first");
        const std::string type = json::to_string(request[0], "type");
        if (type != "configure") return std::nullopt;
        if (request.size() != 2)
            throw json::Error("invalid length " + std::to_string(request.size()) +
                              ", expected the type \"configure\" and its settings");
        return Settings::read(request[1]);
    }
    json::expect_object(request, "a request object with a \"type\"");
    const std::string type = json::to_string(json::need(request, "type"), "type");
    if (type != "configure") return std::nullopt;
    return Settings::read(json::need(request, "settings"));
}

}  // namespace

korvel_plugin::Answer LimiterPlugin::handle(std::string_view request) {
    std::optional<Settings> settings;
    try {
        settings = decode(request);
    } catch (const json::Error& e) {
        return korvel_plugin::Answer::error(e.what());
    }
    if (settings) {
        if (auto refusal = settings->refusal()) return korvel_plugin::Answer::error(*refusal);
        settings_ = std::move(*settings);
    }
    return korvel_plugin::Answer::reply("{}");
}

std::unique_ptr<LimiterPlugin::Stage> LimiterPlugin::stage(std::uint32_t channels, double rate_hz) const {
    if (!settings_.enabled || channels == 0) return nullptr;
    limiter::Limiter stage(channels, rate_hz);
    stage.install_bass(bass::Bass(settings_.dynamic_bass_on(), channels, settings_.bass_cut_cap_db(),
                                  rate_hz, limiter::kCeiling));
    return std::make_unique<Stage>(std::move(stage));
}

const korvel_plugin::Api& table() noexcept { return kTable; }

korvel_plugin::FramesEntry frames_entry() noexcept { return korvel_plugin::frames_entry<LimiterPlugin>(); }

}  // namespace korvel_limiter
