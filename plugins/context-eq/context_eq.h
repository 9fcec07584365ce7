#pragma once
// The "context-eq" plugin: presets assigned per track, album or artist. Its settings
// are the assignments the application writes ("tracks", "albums", "artists": identity
// key to preset id); told what plays, it proposes the assignment that fits the track's
// identity as an "overlay_preset" action, or "clear_overlay" when none does. It never
// touches the sound.
//
// The most specific assignment wins: the track before its album before its artist, and
// within a scope a catalogue key before a name key.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "base/json_fwd.h"
#include "korvel-plugin/adapter.h"

namespace korvel_context_eq {

struct Assignments {
    std::map<std::string, std::string> tracks, albums, artists;  // key to preset id

    // Members other than the three scopes are ignored; a scope that is not an object
    // counts as empty, and so does a key whose preset is not a text.
    static Assignments read(const korvel::json::Value& settings);
};

// The action for an identity (the "identity" member of what plays, or null).
korvel::json::Value proposal(const Assignments& assignments, const korvel::json::Value& identity);

class ContextEq {
public:
    static constexpr const char* id = "context-eq";

    using Stage = korvel_plugin::NoStage;

    // Control thread. "configure" replaces the assignments; "now_playing" answers the
    // proposal; anything else answers {}.
    korvel_plugin::Answer handle(std::string_view request);
    std::unique_ptr<Stage> stage(std::uint32_t, double) const { return nullptr; }

private:
    Assignments assignments_;
};

// The plugin's table (ABI 3), for hosts that link it in.
const korvel_plugin::Api& table() noexcept;

}  // namespace korvel_context_eq
