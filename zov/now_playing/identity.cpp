/*
 * Builds the keys that presets are matched against, from a now-playing state, the queued song and
 * its catalogue lookup. `of` fills an `Identity` with id keys and name keys, the latter through
 * `name_key` and `normalize`; `matches` then compares one of them with a stored key. The remaining
 * functions carry identities, lookups and overlays to and from JSON. Absent values stay absent all
 * the way, and an absent key matches nothing.
 */
#include "zov/now_playing/identity.h"

#include "base/json.h"
#include "base/json/record_writer.h"
#include "base/name_key_text.h"
#include "zov/now_playing/overlay.h"
#include "zov/now_playing/state.h"

namespace zov::identity {

namespace json = korvel::json;

std::string_view scope_name(Scope scope) {
    switch (scope) {
        case Scope::track: return "track";
        case Scope::album: return "album";
        case Scope::artist: return "artist";
    }
    return "track";
}

std::optional<Scope> scope_named(std::string_view text) {
    if (text == "track") return Scope::track;
    if (text == "album") return Scope::album;
    if (text == "artist") return Scope::artist;
    return std::nullopt;
}

namespace {

// 1 to 20 ASCII digits.
bool numeric(const std::optional<std::string>& id) {
    // An absent id is false too, so callers may dereference the id right after this test.
    if (!id || id->empty() || id->size() > 20) return false;
    for (char c : *id)
        if (c < '0' || c > '9') return false;
    return true;
}

}  // namespace

json::Value to_json(const Identity& id) { return json::write_record(id); }

// Null and missing both come out as absent. The array form is stricter about its shape than the
// object form: it needs exactly three elements, with null for an unknown one, while an object may
// leave members out.
Lookup read_lookup(const json::Value& value) {
    auto text = [](const json::Value& v, std::string_view key) -> std::optional<std::string> {
        if (v.is_null()) return std::nullopt;
        return json::to_string(v, key);
    };
    auto flag = [](const json::Value& v, std::string_view key) -> std::optional<bool> {
        if (v.is_null()) return std::nullopt;
        return json::to_bool(v, key);
    };
    Lookup out;
    if (value.is_array()) {
        if (value.size() != 3)
            throw json::Error("invalid length " + std::to_string(value.size()) + ", expected 3 elements");
        out.album_id = text(value[0], "album_id");
        out.artist_id = text(value[1], "artist_id");
        out.compilation = flag(value[2], "compilation");
        return out;
    }
    json::expect_object(value, "a lookup");
    if (const json::Value* v = json::find(value, "album_id")) out.album_id = text(*v, "album_id");
    if (const json::Value* v = json::find(value, "artist_id")) out.artist_id = text(*v, "artist_id");
    if (const json::Value* v = json::find(value, "compilation")) out.compilation = flag(*v, "compilation");
    return out;
}

std::string normalize(std::string_view text, Scope scope) {
    // Tracks and albums share the title rules; only artists get their own.
    return korvel::name_key_text(text, scope == Scope::artist ? korvel::NameKeyKind::artist : korvel::NameKeyKind::title);
}

std::optional<std::string> name_key(Scope scope, const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    std::string n = normalize(*text, scope);
    // A bare "name:" must not become a key, or every text that normalises to nothing would match
    // every other.
    if (n.empty()) return std::nullopt;
    return "name:" + n;
}

// The whole normalised text has to equal an entry, so "Various Artists" matches and "Various
// Artists Live" does not. A new entry must be written in its normalised form, or it never matches.
bool various(std::string_view text) {
    const std::string n = normalize(text, Scope::artist);
    for (std::string_view name : {"va", "various", "artisti vari", "various artists", "varios artistas",
                                  "artistes variés", "verschiedene interpreten"})
        if (n == name) return true;
    return false;
}

Identity of(const now_playing::State& state, const std::optional<Song>& song, const std::optional<Lookup>& lookup) {
    Identity id;
    // Nothing identifiable plays, so the identity stays empty and `matches` is false for every
    // scope.
    if (!state.available || !state.title) return id;
    id.track_name = name_key(Scope::track, state.title);
    id.album_name = name_key(Scope::album, state.album);

    if (!song) {
        // The Music app's own track id is the only id key available without a queued song; album
        // and artist are then known by name at most.
        if (state.app == "com.apple.Music" && state.id) id.track = "music:" + *state.id;
        const std::string artist = state.artist ? normalize(*state.artist, Scope::artist) : std::string();
        if (artist.empty()) return id;
        // A compilation gets no artist key, so a preset can't attach to "Various Artists" as
        // though it were one artist.
        if (various(*state.artist)) {
            id.compilation = true;
            return id;
        }
        // Both fields hold the same name key. The flag tells `matches` that `artist` is not a
        // catalogue id here.
        id.artist = id.artist_name = "name:" + artist;
        id.artist_by_name = true;
        return id;
    }

    const std::string& service = song->service;
    id.track = service + ":" + song->id;
    // The page the song was queued from comes before the lookup, so a song queued from album 123
    // on "tidal" has the key "tidal-album:123" even while the lookup is awaited.
    if (song->origin_kind == "album" && numeric(song->origin_id))
        id.album = service + "-album:" + *song->origin_id;
    else if (lookup && numeric(lookup->album_id))
        id.album = service + "-album:" + *lookup->album_id;
    // Track and album keys set so far are already usable; the artist fields and the compilation
    // flag wait for the lookup.
    if (!lookup) {
        id.pending = true;
        return id;
    }
    id.compilation = lookup->compilation;
    // An unknown compilation flag still allows an artist id, since an id names one artist. The
    // lookup's id is preferred to the page's.
    if (lookup->compilation != true) {
        if (numeric(lookup->artist_id))
            id.artist = service + "-artist:" + *lookup->artist_id;
        else if (song->origin_kind == "artist" && numeric(song->origin_id))
            id.artist = service + "-artist:" + *song->origin_id;
    }
    // The name needs more certainty than the id: the flag must be known to be false, so an unknown
    // one gives no artist name.
    if (lookup->compilation == false && state.artist && !various(*state.artist))
        id.artist_name = name_key(Scope::artist, state.artist);
    return id;
}

bool matches(const Identity& identity, Scope scope, bool by_name, const std::string& key) {
    const std::optional<std::string>* field = nullptr;
    switch (scope) {
        case Scope::track: field = by_name ? &identity.track_name : &identity.track; break;
        case Scope::album: field = by_name ? &identity.album_name : &identity.album; break;
        case Scope::artist:
            // Without this a name key stored as an id key would match, because `artist` then holds
            // a "name:" text.
            if (!by_name && identity.artist_by_name) return false;
            field = by_name ? &identity.artist_name : &identity.artist;
            break;
    }
    return field->has_value() && **field == key;
}

json::Value to_json(const Overlay& overlay) {
    json::Value out = json::Value::object();
    out["by_name"] = overlay.by_name;
    out["key"] = overlay.key;
    out["preset"] = overlay.preset;
    out["scope"] = std::string(scope_name(overlay.scope));
    return out;
}

Overlay read_overlay(const json::Value& value) {
    json::expect_object(value, "an overlay");
    // Members outside the four go to `unknown_field` before any value is read, where `read_lookup`
    // ignores extra ones.
    for (auto it = value.begin(); it != value.end(); ++it)
        if (it.key() != "preset" && it.key() != "key" && it.key() != "scope" && it.key() != "by_name")
            json::unknown_field(it.key(), {"preset", "key", "scope", "by_name"});
    Overlay out;
    out.preset = json::to_string(json::need(value, "preset"), "preset");
    out.key = json::to_string(json::need(value, "key"), "key");
    const std::string scope = json::to_string(json::need(value, "scope"), "scope");
    auto named = scope_named(scope);
    // The comparison is exact, so "Track" with a capital is refused as well.
    if (!named) throw json::Error("unknown variant `" + scope + "`, expected one of `track`, `album`, `artist`");
    out.scope = *named;
    out.by_name = json::to_bool(json::need(value, "by_name"), "by_name");
    return out;
}

}  // namespace zov::identity
