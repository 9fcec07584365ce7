/*
 * Parses a plugin's request and reads optional typed members from its settings. Request::read
 * keeps the type beside the whole body, settings() copies the settings object out, and flag,
 * number and choice look up one key in such an object. All three go through present(), so a
 * missing member and a null one both give nullopt, while a bad value throws; callers can thus tell
 * "not set" from "set wrongly".
 */
#include "plugins/effects/request.h"

#include <cmath>

namespace korvel_effects {

Request Request::read(std::string_view text) {
    json::Value body = json::parse(text);
    json::expect_object(body, "a request object with a \"type\"");
    std::string type = json::to_string(json::need(body, "type"), "type");
    // The type was read out first because the body is moved from here.
    return Request{std::move(type), std::move(body)};
}

json::Value Request::settings() const {
    const json::Value* settings = json::find(body, "settings");
    if (settings == nullptr || settings->is_null()) return json::Value::object();
    json::expect_object(*settings, "settings as an object");
    return *settings;
}

namespace {
const json::Value* present(const json::Value& settings, std::string_view key) {
    const json::Value* value = json::find(settings, key);
    return value == nullptr || value->is_null() ? nullptr : value;
}
}  // namespace

std::optional<bool> flag(const json::Value& settings, std::string_view key) {
    const json::Value* value = present(settings, key);
    if (value == nullptr) return std::nullopt;
    return json::to_bool(*value, key);
}

std::optional<double> number(const json::Value& settings, std::string_view key) {
    const json::Value* value = present(settings, key);
    if (value == nullptr) return std::nullopt;
    const double x = json::to_f64(*value, key);
    // Refuses infinities and NaN, so callers get a finite number or none.
    if (!std::isfinite(x)) throw json::Error("`" + std::string(key) + "` is not a finite number");
    return x;
}

std::optional<std::string> choice(const json::Value& settings, std::string_view key,
                                  std::initializer_list<std::string_view> allowed) {
    const json::Value* value = present(settings, key);
    if (value == nullptr) return std::nullopt;
    std::string text = json::to_string(*value, key);
    // Collects the quoted choices while searching, for use only when nothing matches: "mid"
    // against low and high ends in `"low", "high", not "mid"`.
    std::string listed;
    for (std::string_view a : allowed) {
        if (a == text) return text;
        listed.append(listed.empty() ? "\"" : ", \"").append(a).append("\"");
    }
    // Appended piece by piece: g++ 12 under the address sanitizer reads a chain of
    // `const char* + std::string` as overlapping copies (-Wrestrict) and fails the strict build.
    std::string message = "`";
    message.append(key).append("` is one of ").append(listed).append(", not ").append(json::write(json::Value(text)));
    throw json::Error(message);
}

}  // namespace korvel_effects
