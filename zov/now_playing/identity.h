#pragma once
// The identity of what plays: the keys by which a track, its album and its artist are
// recognised every time they play, by catalogue id and by normalised name. Presets
// assigned per track, album or artist are stored under these keys, so every producer
// of a name key must normalise exactly as `normalize` does.
//
// Key forms: "music:<id>" (the Music app's own track id), "<service>:<song id>",
// "<service>-album:<digits>", "<service>-artist:<digits>" and "name:<normalised text>",
// where the service is "apple" or "tidal". Keys are compared byte for byte.

#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "base/json/keys.h"
#include "base/json_fwd.h"

namespace zov::now_playing {
struct State;
}

namespace zov::identity {

enum class Scope { track, album, artist };

// "track", "album" or "artist".
std::string_view scope_name(Scope scope);
// The scope of such a text, or none for any other.
std::optional<Scope> scope_named(std::string_view text);

struct Identity {
    std::optional<std::string> track;
    std::optional<std::string> album;
    std::optional<std::string> artist;  // by id, or by name when `artist_by_name`
    bool artist_by_name = false;
    std::optional<bool> compilation;
    bool pending = false;  // a catalogue lookup or a hand-over to the player is awaited
    std::optional<std::string> track_name;
    std::optional<std::string> album_name;
    std::optional<std::string> artist_name;

    bool operator==(const Identity&) const = default;
};

// All nine members of its table (below), absent ones as null, keys in ascending byte
// order.
korvel::json::Value to_json(const Identity& identity);

// The catalogue facts of one streaming song, as the application's player answers them.
struct Lookup {
    std::optional<std::string> album_id;
    std::optional<std::string> artist_id;
    std::optional<bool> compilation;

    bool operator==(const Lookup&) const = default;
};

// Reads an object (missing or null members absent, others ignored) or an array of the
// three values in field order. Throws json::Error on a member of the wrong type.
Lookup read_lookup(const korvel::json::Value& value);

// The queued song that plays, as the play queue knows it.
struct Song {
    std::string service;  // "apple" or "tidal"
    std::string id;       // the service's catalogue id
    // Where it was queued from: the page's kind ("album", "playlist", "artist" or
    // "songs") and its id, when it came from a page.
    std::optional<std::string> origin_kind;
    std::optional<std::string> origin_id;
};

// What the play queue says of a now-playing state: the queued song it shows, or
// whether the queue is handing a song to the player (the identity is then provisional).
struct QueueView {
    std::optional<Song> song;
    bool handing = false;
};

// Unicode form KC, full case folding, white space runs made one space; for the artist
// scope featured artists are cut off ("feat.", "ft.", "featuring", "(feat", "[feat").
std::string normalize(std::string_view text, Scope scope);
// "name:" and the normalised text, or none when the text is absent or normalises to
// nothing.
std::optional<std::string> name_key(Scope scope, const std::optional<std::string>& text);
// Whether the artist text names no one artist ("Various Artists", "VA", ...).
bool various(std::string_view text);

// The identity of a now-playing state, of the queued song that plays (none when the
// queue's song is not what plays) and of that song's lookup (none while awaited).
Identity of(const now_playing::State& state, const std::optional<Song>& song, const std::optional<Lookup>& lookup);

// Whether an overlay's key matches the identity for its scope: by id, or by name.
// An artist key by id never matches while the artist is known only by name.
bool matches(const Identity& identity, Scope scope, bool by_name, const std::string& key);

}  // namespace zov::identity

KORVEL_KEYS(zov::identity::Identity,
    key("album", &T::album), key("album_name", &T::album_name), key("artist", &T::artist),
    key("artist_by_name", &T::artist_by_name), key("artist_name", &T::artist_name), key("compilation", &T::compilation),
    key("pending", &T::pending), key("track", &T::track), key("track_name", &T::track_name));
