#pragma once
// The daemon's own preset file: one compact JSON object
// {"format": "korvel-preset", "version": 1, "preset": {...}}.

#include <string>

namespace zov {
struct NamedPreset;
}

namespace zov::import {

// The file text that exports the preset: name, kind, auto_preamp, global (as stored),
// bands, then description and tip when present. Cannot fail.
std::string korvel_file(const NamedPreset& preset);

}  // namespace zov::import
