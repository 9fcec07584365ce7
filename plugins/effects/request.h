#pragma once
// The requests a sound-effect plugin reads, and the members of its settings.
//
// The daemon sends objects with a "type": "configure" with the stored "settings" (any
// JSON value; null or an absent object means none stored), "host", "volume", "device",
// "selection", "now_playing" and "upcoming". Control thread.

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace korvel_effects {

namespace json = korvel::json;

struct Request {
    std::string type;
    json::Value body;  // the whole request object

    // Throws json::Error when the text is not an object with a text "type".
    static Request read(std::string_view text);
    // The settings of a "configure" request: an object, {} for null or a missing member;
    // throws json::Error for any other kind.
    json::Value settings() const;
};

// Typed members of a settings object: none when absent or null; throws json::Error
// with a sentence naming the member when it has the wrong kind or value.
std::optional<bool> flag(const json::Value& settings, std::string_view key);
std::optional<double> number(const json::Value& settings, std::string_view key);
std::optional<std::string> choice(const json::Value& settings, std::string_view key,
                                  std::initializer_list<std::string_view> allowed);

}  // namespace korvel_effects
