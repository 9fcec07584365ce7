/*
 * Finds the base64 state embedded in a page's script, decodes it as JSON and walks it to the
 * playlist with the wanted id. A missing name or item list ends the reading with none, while an
 * unusable entry is just left out and missing extras stay unset. The finished playlist can then
 * describe itself as a browse row, whose song count relies on the total set during parsing.
 */
#include "app/player/links/spotify_playlist.h"

#include <QByteArray>
#include <QRegularExpression>
#include <QString>

#include "app/system/music_link.h"
#include "base/json.h"

namespace korvel::app {

namespace {

// The value at a path of object keys; none when a step is missing or no object.
const json::Value* at(const json::Value& value, std::initializer_list<std::string_view> path) {
    // The result points into the given value, so it must not outlive the document. Objects are
    // required before a step, not at the end, so callers check the type of what they get.
    const json::Value* here = &value;
    for (std::string_view key : path) {
        if (!here->is_object()) return nullptr;
        here = korvel::json::find(*here, key);
        if (here == nullptr) return nullptr;
    }
    return here;
}

// Accepts null so that the result of a path lookup can be passed straight in.
std::optional<std::string> text(const json::Value* value) {
    if (value == nullptr || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

std::optional<SpotifyPlaylist::Track> track(const json::Value& entry) {
    const json::Value* data = at(entry, {"itemV2", "data"});
    if (data == nullptr || !data->is_object()) return std::nullopt;
    // A missing type name compares unequal too, so entries that do not declare themselves a track
    // are dropped.
    if (text(at(*data, {"__typename"})) != "Track") return std::nullopt;
    SpotifyPlaylist::Track out;
    auto title = text(at(*data, {"name"}));
    if (!title || title->empty()) return std::nullopt;
    out.title = *title;
    // Names are joined in list order, as in "Ann Lee, Bo Day"; artists without a name are skipped,
    // and a track left with none is dropped.
    std::string artists;
    if (const json::Value* list = at(*data, {"artists", "items"}); list != nullptr && list->is_array())
        for (const json::Value& artist : *list)
            if (artist.is_object())
                if (auto name = text(at(artist, {"profile", "name"}))) artists += (artists.empty() ? "" : ", ") + *name;
    if (artists.empty()) return std::nullopt;
    out.artist = artists;
    if (const json::Value* album = at(*data, {"albumOfTrack"}); album != nullptr && album->is_object()) {
        out.album = text(at(*album, {"name"}));
        out.artwork = SpotifyPlaylist::image(at(*album, {"coverArt", "sources"}));
    }
    // The presence of "duration" decides which field is read; the other is not tried if that one
    // turns out to lack a number.
    const json::Value* length = korvel::json::find(*data, "duration") != nullptr ? at(*data, {"duration", "totalMilliseconds"})
                                                                          : at(*data, {"trackDuration", "totalMilliseconds"});
    // Milliseconds become seconds: 213000 gives 213.
    if (length != nullptr && length->is_number()) out.duration = length->get<double>() / 1000;
    if (auto uri = text(at(*data, {"uri"})); uri && uri->starts_with("spotify:track:")) {
        const std::string rest = uri->substr(14);
        // An id that fails the check is left unset, and the track is kept, since title and artist
        // are enough to return it.
        if (MusicLink::isSpotifyID(rest)) out.id = rest;
    }
    return out;
}

std::string count(std::int64_t n) { return std::to_string(n); }

}  // namespace

std::optional<std::string> SpotifyPlaylist::image(const json::Value* sources) {
    if (sources == nullptr || !sources->is_array()) return std::nullopt;
    std::optional<std::string> chosen;
    // Starting below zero lets a source without a whole-number width, counted as 0, be chosen when
    // nothing wider exists. On equal widths the first stays: 300, 640, 640 picks the second.
    std::int64_t widest = -1;
    for (const json::Value& source : *sources) {
        if (!source.is_object()) continue;
        auto url = text(korvel::json::find(source, "url"));
        if (!url || !url->starts_with("https://")) continue;
        const json::Value* width = korvel::json::find(source, "width");
        const std::int64_t w = width != nullptr && width->is_number_integer() ? width->get<std::int64_t>() : 0;
        if (w > widest) {
            widest = w;
            chosen = url;
        }
    }
    return chosen;
}

std::optional<SpotifyPlaylist> SpotifyPlaylist::parse(std::string_view body, const std::string& id) {
    static const QRegularExpression script(R"re(<script\s+id="initialState"[^>]*>([^<]*)</script>)re");
    auto match = script.match(QString::fromUtf8(body.data(), static_cast<qsizetype>(body.size())));
    if (!match.hasMatch()) return std::nullopt;
    // Characters outside the alphabet (line breaks, spaces) are skipped.
    const QByteArray bytes = QByteArray::fromBase64(match.captured(1).trimmed().toLatin1());
    json::Value document;
    try {
        document = korvel::json::parse(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    } catch (const korvel::json::Error&) {
        return std::nullopt;
    }
    if (!document.is_object()) return std::nullopt;
    // The key includes the requested id, so another playlist held in the same state is not
    // mistaken for this one.
    const json::Value* playlist = at(document, {"entities", "items", "spotify:playlist:" + id});
    if (playlist == nullptr || !playlist->is_object()) return std::nullopt;
    SpotifyPlaylist out;
    auto name = text(at(*playlist, {"name"}));
    if (!name || name->empty()) return std::nullopt;
    out.name = *name;
    const json::Value* content = at(*playlist, {"content"});
    const json::Value* items = content != nullptr ? at(*content, {"items"}) : nullptr;
    // `items` is null whenever `content` is, so passing this check also makes the later use of
    // `content` valid.
    if (items == nullptr || !items->is_array()) return std::nullopt;
    for (const json::Value& entry : *items)
        if (entry.is_object())
            if (auto read = track(entry)) out.tracks.push_back(std::move(*read));
    // Takes the first image entry and picks its widest source; the emptiness check must come
    // before the index.
    if (const json::Value* images = at(*playlist, {"images", "items"}); images != nullptr && images->is_array() && !images->empty())
        if ((*images)[0].is_object()) out.artwork = image(at((*images)[0], {"sources"}));
    out.owner = text(at(*playlist, {"ownerV2", "data", "name"}));
    const auto read = static_cast<std::int64_t>(out.tracks.size());
    const json::Value* total = at(*content, {"totalCount"});
    // The total is never below the number of tracks read: a stated 120 with 100 read stays 120,
    // while a missing or smaller figure becomes 100.
    out.total = std::max(total != nullptr && total->is_number_integer() ? total->get<std::int64_t>() : read, read);
    return out;
}

// The "sp." prefix marks the id as a Spotify playlist's, the form the link resolver recognises
// when the row is opened.
BrowseItem SpotifyPlaylist::row(const std::string& id, const std::string& service) const {
    BrowseItem item;
    item.kind = BrowseItem::Kind::playlist;
    item.service = service;
    item.id = "sp." + id;
    item.title = name;
    const auto read = static_cast<std::int64_t>(tracks.size());
    // With 100 read of 120 this gives "100 of 120 songs"; when all were read, "1 song" or, for an
    // empty list, "0 songs".
    const std::string counted = read < total ? count(read) + " of " + count(total) + " songs"
                                : total == 1 ? "1 song"
                                             : count(total) + " songs";
    item.subtitle = "Spotify playlist \u00b7 " + counted;
    item.artwork = artwork;
    item.playable = true;
    return item;
}

}  // namespace korvel::app
