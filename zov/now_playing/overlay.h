#pragma once
// The per-track preset overlay: a preset that plays in place of the selection while
// the track, album or artist it was chosen for plays. The store holds at most one, in
// memory only.

#include <string>

#include "base/json_fwd.h"
#include "zov/now_playing/identity.h"

namespace zov::identity {

struct Overlay {
    std::string preset;  // the id of the preset that plays
    std::string key;     // the identity key it was chosen for
    std::string plugin;  // the plugin that proposed it; not written to JSON
    bool by_name = false;
    Scope scope = Scope::track;

    bool operator==(const Overlay&) const = default;
};

// {"by_name", "key", "preset", "scope"}.
korvel::json::Value to_json(const Overlay& overlay);
// Exactly those four members, all required; `plugin` is left empty. Throws json::Error
// ("missing field `k`", "unknown field `k`, ...", a scope other than the three).
Overlay read_overlay(const korvel::json::Value& value);

}  // namespace zov::identity
