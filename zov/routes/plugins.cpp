/*
 * Reads and checks the bodies of the plugin routes, then leaves the work to the daemon, naming the
 * plugin by the id in the path. The listing is the exception: it is put together here from the
 * plugin service and the engine's last status.
 */
#include "zov/routes/plugins.h"

#include <string>

namespace zov {

namespace json = korvel::json;

Routed get_plugins(PluginService& plugins, EngineService& engine, const Call&) {
    json::Value listing = plugins.info();
    // The sentence is copied out and the status lock ends with this statement, so the listing is
    // edited without holding it.
    const std::optional<std::string> held = engine.last_status.lock()->output_held;
    if (held)
        for (json::Value& entry : listing)
            if (entry.is_object() && entry.value("id", "") == "dac-sync") entry["output_held"] = *held;
    return listing;
}

Routed post_plugin(Daemon& daemon, const Call& call) {
    auto parsed = parse_json(call.body);
    if (auto* refusal = std::get_if<StatusText>(&parsed)) return *refusal;
    const json::Value& patch = std::get<json::Value>(parsed);
    if (!patch.is_object()) return StatusText{400, "expected a JSON object"};
    return daemon.configure_plugin(std::string(call.params[0]), patch);
}

Routed post_plugin_retry(Daemon& daemon, const Call& call) { return daemon.retry(std::string(call.params[0])); }

Routed post_plugin_bypass(Daemon& daemon, const Call& call) {
    // Other field names are looked for before bypass itself, so {"bypass": true} is reported as an
    // unknown field, not as a missing one.
    auto bypass = parse<bool>(call.body, [](const json::Value& body) {
        json::expect_object(body, "struct Body");
        for (const auto& [name, value] : body.items())
            if (name != "bypass") json::unknown_field(name, {"bypass"});
        return json::to_bool(json::need(body, "bypass"), "bypass");
    });
    if (auto* refusal = std::get_if<StatusText>(&bypass)) return *refusal;
    return daemon.set_bypass(std::string(call.params[0]), std::get<bool>(bypass));
}

}  // namespace zov
