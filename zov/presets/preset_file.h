#pragma once
// The daemon's own preset file: one compact JSON object
// {"format": "korvel-preset", "version": 1, "preset": {...}}.

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace zov {
struct NamedPreset;
}

namespace zov::import {

// The file text that exports the preset: name, kind, auto_preamp, global (as stored),
// bands, then description and tip when present. Cannot fail.
std::string korvel_file(const NamedPreset& preset);

// Reads such a file strictly (no member the format does not list); the preset comes
// back with an empty id, not built in and without tip bands. Else the sentence the
// import route answers with 400.
std::variant<NamedPreset, std::string> read_korvel_file(std::string_view text);

// The name of a preset imported from Equalizer APO text: the given name trimmed of
// white space, cut to 64 characters and trimmed at the end again; "Imported" when
// nothing is left.
std::string preset_name(const std::optional<std::string>& name);

// The name suggested for an exported file: the preset name with "/", ":" and "\" made
// "-" and control characters (U+0000 to U+001F, U+007F to U+009F) made spaces, then
// `extension` as it is. Nothing is trimmed or cut.
std::string file_name(std::string_view name, std::string_view extension);

}  // namespace zov::import
