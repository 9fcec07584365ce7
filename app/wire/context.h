#pragma once
// Presets by context as the daemon reports them: the auto-preset overlay in force
// (the snapshot's "overlay"), the identity keys of the playing track and the
// "context-eq" plugin's three maps from an identity key to a preset id.

#include <array>
#include <map>
#include <optional>
#include <string>

#include "app/json/keys.h"

namespace korvel::app {

enum class ContextScope { track, album, artist };
inline constexpr std::array<ContextScope, 3> allContextScopes = {ContextScope::track, ContextScope::album,
                                                                 ContextScope::artist};

struct ContextOverlay {
    std::string preset;  // the preset that plays in place of the selected one
    std::string key;     // the identity key that chose it
    ContextScope scope = ContextScope::track;
    bool byName = false;
    bool operator==(const ContextOverlay&) const = default;
};

struct ContextIdentity {
    std::optional<std::string> track;
    std::optional<std::string> album;
    std::optional<std::string> artist;
    bool artistByName = false;
    std::optional<bool> compilation;
    bool pending = false;
    bool operator==(const ContextIdentity&) const = default;
};

// Absent or null maps read as empty ones; all three are always written.
struct ContextEQSettings {
    std::map<std::string, std::string> tracks;
    std::map<std::string, std::string> albums;
    std::map<std::string, std::string> artists;
    bool operator==(const ContextEQSettings&) const = default;
};

// The map of a scope.
inline std::map<std::string, std::string>& scopeMap(ContextEQSettings& settings, ContextScope scope) {
    switch (scope) {
        case ContextScope::album: return settings.albums;
        case ContextScope::artist: return settings.artists;
        case ContextScope::track: break;
    }
    return settings.tracks;
}

}  // namespace korvel::app

namespace korvel::app::json {

template <>
struct EnumNames<ContextScope> {
    static constexpr std::array names = {std::pair{ContextScope::track, "track"},
                                         std::pair{ContextScope::album, "album"},
                                         std::pair{ContextScope::artist, "artist"}};
};
KORVEL_APP_KEYS(ContextOverlay,
    key("preset", &T::preset), key("key", &T::key), key("scope", &T::scope), key("by_name", &T::byName));
KORVEL_APP_KEYS(ContextIdentity,
    key("track", &T::track), key("album", &T::album), key("artist", &T::artist),
    key("artist_by_name", &T::artistByName), key("compilation", &T::compilation), key("pending", &T::pending));
template <>
struct Coding<ContextEQSettings> {
    static ContextEQSettings read(const Value& v, const Path& path);
    static Value write(const ContextEQSettings& s, const Path& path);
};

// Their readers and writers are compiled once, in context.cpp.
extern template struct RecordCoding<ContextOverlay>;
extern template struct RecordCoding<ContextIdentity>;

}  // namespace korvel::app::json
