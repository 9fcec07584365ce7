/*
 * Turns Apple Music's parsed answers into the browse items and pages the rest of the player shows.
 * A resource goes through `item()`, which picks the reader for its type, and `itemsOf()` gathers
 * the results, dropping what a reader refuses. The page builders then either lay out their
 * sections here or hand the items to `Browsing`. Missing fields and unreadable result lists become
 * empty values or absent sections instead of errors. Nothing is kept between calls except constant
 * text patterns, so the functions can be called in any order.
 */
#include "app/player/apple/apple_pages.h"

#include <limits>

#include <QUrl>

#include "app/player/browsing.h"
#include "app/support/text_pattern.h"
#include "base/json.h"

namespace korvel::app::ApplePages {

namespace {

using Value = korvel::json::Value;

// Matches both the catalogue and the library form: "songs" accepts "songs" and "library-songs".
// Code that must have the catalogue form compares `type` directly instead.
bool is(const AppleResource& r, const char* type) { return r.type == type || r.type == std::string("library-") + type; }

// The search resumes after the inserted text, so a `to` that contains `from` isn't replaced again.
// `from` must not be empty: it would match at every step and the loop wouldn't end.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Needs year, month and day, so "1998" alone gives nothing.
std::optional<std::chrono::sys_seconds> dayOf(const std::string& text) {
    static const TextPattern day(R"((\d{4})-(\d{2})-(\d{2}))");
    const auto m = day.groups(text);
    if (!m) return std::nullopt;
    const std::chrono::year_month_day ymd{std::chrono::year(std::stoi(*(*m)[1])),
                                          std::chrono::month(static_cast<unsigned>(std::stoi(*(*m)[2]))),
                                          std::chrono::day(static_cast<unsigned>(std::stoi(*(*m)[3])))};
    // The pattern checks only digits; a date such as 2023-02-30 gets this far and is refused here,
    // before the conversion to days.
    if (!ymd.ok()) return std::nullopt;
    return std::chrono::sys_seconds(std::chrono::sys_days(ymd));
}

// The order decides when several signs apply: a compilation flag wins over the name, and a name
// ending in " - EP" wins over the single flag, so an EP that Apple also marks as a single stays an
// EP. Live is tried last because it rests only on wording.
BrowseItem::AlbumType albumType(const AppleAttributes& a) {
    const std::string name = a.name.value_or("");
    // Looks for an opening bracket before "live", or the words "live at" or "live in". A title
    // that is just "Live", or "Alive in Town", doesn't count.
    static const TextPattern live(R"(\(live|\[live|\blive (at|in)\b)", true);
    if (a.isCompilation.value_or(false)) return BrowseItem::AlbumType::compilation;
    if (name.size() >= 5 && name.ends_with(" - EP")) return BrowseItem::AlbumType::ep;
    if (a.isSingle.value_or(false)) return BrowseItem::AlbumType::single;
    if (live.foundIn(name)) return BrowseItem::AlbumType::live;
    return BrowseItem::AlbumType::album;
}

// Keeps the order of the resources but may return fewer than it was given, so its size can't be
// used to work out the next offset.
std::vector<BrowseItem> itemsOf(const std::vector<AppleResource>& resources, bool catalogue,
                                std::optional<BrowseItem> (*make)(const AppleResource&, bool)) {
    std::vector<BrowseItem> out;
    for (const auto& r : resources)
        if (auto i = make(r, catalogue)) out.push_back(std::move(*i));
    return out;
}

std::optional<BrowseItem> anyItem(const AppleResource& r, bool catalogue) { return item(r, catalogue); }
// Lets `itemsOf()` take songs alone: a resource of another type in the list is dropped, where
// `anyItem` would keep it.
std::optional<BrowseItem> songItem(const AppleResource& r, bool) { return song(r); }

// The resources of one kind of a search or charts answer.
std::vector<AppleResource> resultsOf(const Value& results, const char* kind, bool charts) {
    const Value* list = results.is_object() ? korvel::json::find(results, kind) : nullptr;
    if (list == nullptr) return {};
    try {
        if (!charts) return AppleDocument::read(*list).data;
        // Charts: a list of charts, the first one's songs.
        if (!list->is_array() || list->empty()) return {};
        return AppleDocument::read(list->front()).data;
    } catch (const AppleDocumentError&) {
        // A list that can't be read empties only its own kind; the other kinds of the same answer
        // are read separately and still show.
        return {};
    }
}

}  // namespace

// Tries the catalogue counterpart first, then the catalogue id in the play parameters, then the
// resource's own id. An id that fails the check falls through to the next source.
std::optional<std::string> catalogID(const AppleResource& r) {
    const auto& catalogue = r.related("catalog");
    if (!catalogue.empty() && Browsing::isCatalogID(catalogue.front().id)) return catalogue.front().id;
    if (r.attributes && r.attributes->playParams && r.attributes->playParams->catalogId &&
        Browsing::isCatalogID(*r.attributes->playParams->catalogId))
        return r.attributes->playParams->catalogId;
    // The exact type matters: a "library-songs" resource's own id belongs to the user's library
    // and must not be passed off as a catalogue id.
    if (r.type == "songs") {
        // A catalogue song: its id and play parameters, as every catalogue item is read.
        Value parameters = Value::object();
        if (r.attributes && r.attributes->playParams) {
            const auto& p = *r.attributes->playParams;
            if (p.id) parameters["id"] = *p.id;
            if (p.isLibrary) parameters["isLibrary"] = *p.isLibrary;
        }
        return Browsing::catalogID(r.id, parameters);
    }
    return std::nullopt;
}

// Apple's address is a template to be filled in: with a side of 120, an ending of "{w}x{h}{c}.{f}"
// becomes "120x120bb.jpg".
std::optional<std::string> artwork(const std::optional<AppleAttributes>& attributes, int side) {
    if (!attributes || !attributes->artwork || !attributes->artwork->url) return std::nullopt;
    std::string url = *attributes->artwork->url;
    const std::string pixels = std::to_string(side);
    url = replaced(replaced(replaced(replaced(url, "{w}", pixels), "{h}", pixels), "{c}", "bb"), "{f}", "jpg");
    return Browsing::artwork(QUrl(QString::fromStdString(url), QUrl::StrictMode));
}

std::optional<BrowseItem> song(const AppleResource& r) {
    if (!is(r, "songs") || !r.attributes) return std::nullopt;
    const AppleAttributes& a = *r.attributes;
    BrowseItem out;
    out.kind = BrowseItem::Kind::song;
    out.service = "apple";
    const auto catalogue = catalogID(r);
    // Without a catalogue id the library id is kept, so the item can still be listed; `playable`
    // below is then false.
    out.id = catalogue.value_or(r.id);
    out.title = a.name.value_or("");
    out.subtitle = a.artistName.value_or("");
    out.artist = out.subtitle;
    out.album = a.albumName;
    out.artwork = artwork(r.attributes);
    // Milliseconds to seconds, keeping the fraction: 215500 becomes 215.5.
    if (a.durationInMillis) out.duration = *a.durationInMillis / 1000.0;
    if (a.isrc) out.isrc = Browsing::isrc(*a.isrc);
    // Play parameters say it streams: its own, or its catalogue counterpart's.
    const auto& counterpart = r.related("catalog");
    const bool streams = (a.playParams.has_value()) ||
                         (!counterpart.empty() && counterpart.front().attributes && counterpart.front().attributes->playParams);
    // Both are needed: an id to open and play parameters. The reason given follows from which is
    // missing: no catalogue id gives `kOnlyInLibrary`, an id without play parameters gives
    // `kNotHere`.
    out.playable = catalogue && streams;
    if (!out.playable) out.why = catalogue ? kNotHere : kOnlyInLibrary;
    return out;
}

std::optional<BrowseItem> album(const AppleResource& r, bool catalogue) {
    if (!is(r, "albums") || !r.attributes) return std::nullopt;
    const AppleAttributes& a = *r.attributes;
    BrowseItem out;
    out.kind = BrowseItem::Kind::album;
    out.service = "apple";
    // Unlike a song, an album keeps the resource's own id, even where it has a catalogue
    // counterpart.
    out.id = r.id;
    out.title = a.name.value_or("");
    out.subtitle = a.artistName.value_or("");
    out.artwork = artwork(r.attributes);
    // The range is checked before the cast; a count below 0 or above 1,000,000 leaves `tracks`
    // unset.
    if (a.trackCount && *a.trackCount >= 0 && *a.trackCount <= 1e6) out.tracks = static_cast<std::int64_t>(*a.trackCount);
    if (a.releaseDate) {
        static const TextPattern yearOrDay(R"(\d{4}(-\d{2}-\d{2})?)");
        // Catalogue dates go through `dayOf()`, so a bare year yields no day. Library dates are
        // kept as Apple's text, where "1998" is as good as "1998-05-04".
        if (catalogue)
            out.released = Browsing::released(dayOf(*a.releaseDate));
        else if (yearOrDay.matches(*a.releaseDate))
            out.released = *a.releaseDate;
    }
    out.albumType = albumType(a);
    return out;
}

std::optional<BrowseItem> artist(const AppleResource& r) {
    if (!is(r, "artists") || !r.attributes) return std::nullopt;
    BrowseItem out;
    out.kind = BrowseItem::Kind::artist;
    out.service = "apple";
    out.id = r.id;
    out.title = r.attributes->name.value_or("");
    out.artwork = artwork(r.attributes);
    // An artist without a picture of its own borrows the one of its catalogue counterpart, if that
    // was sent along.
    if (!out.artwork) {
        const auto& catalogue = r.related("catalog");
        if (!catalogue.empty()) out.artwork = artwork(catalogue.front().attributes);
    }
    return out;
}

std::optional<BrowseItem> playlist(const AppleResource& r) {
    if (!is(r, "playlists") || !r.attributes) return std::nullopt;
    // An empty curator name is treated as none.
    const auto& curator = r.attributes->curatorName;
    return Browsing::playlist(r.id, r.attributes->name.value_or(""), curator && !curator->empty() ? curator : std::nullopt,
                              std::nullopt, artwork(r.attributes));
}

// `catalogue` affects albums only, through how their release date is read. Types without a reader
// here give nothing, and callers skip them.
std::optional<BrowseItem> item(const AppleResource& r, bool catalogue) {
    if (is(r, "songs")) return song(r);
    if (is(r, "albums")) return album(r, catalogue);
    if (is(r, "playlists")) return playlist(r);
    if (is(r, "artists")) return artist(r);
    return std::nullopt;
}

// Counts the resources received, not the items shown: at offset 100, a page of 100 of which 97
// could be read continues at 200. Counting 97 would ask for three of them again.
std::optional<std::int64_t> more(const AppleDocument& page, std::int64_t offset) {
    // An empty page ends the list even if Apple names a next one, since the offset would not move
    // and the same request would repeat.
    if (!page.next || page.data.empty()) return std::nullopt;
    const auto count = static_cast<std::int64_t>(page.data.size());
    // Tested by subtraction because the sum itself could overflow, which is undefined for signed
    // integers.
    if (offset > std::numeric_limits<std::int64_t>::max() - count) return std::nullopt;
    return offset + count;
}

BrowsePage library(std::string_view kind, const AppleDocument& document, std::int64_t offset) {
    BrowsePage page = Browsing::library(kind, itemsOf(document.data, false, anyItem), offset);
    // The list goes on where the service says it does, counting what was skipped.
    if (!page.sections.empty()) page.sections.front().more = more(document, offset);
    return page;
}

BrowsePage tracks(const std::optional<AppleResource>& container, const std::vector<BrowseItem>& songs,
                  std::optional<std::int64_t> more) {
    BrowsePage page;
    const std::optional<AppleAttributes> a = container ? container->attributes : std::nullopt;
    page.title = a ? a->name.value_or("") : "";
    // An artist name wins, as on an album; a curator is used only when there is no artist name at
    // all. An artist name that is present but empty still counts.
    page.subtitle = a ? a->artistName.value_or(a->curatorName.value_or("")) : "";
    page.artwork = artwork(a);
    page.sections.push_back(BrowseSection{"songs", "Songs", songs, more});
    return page;
}

// If the resource isn't a readable artist, the title is empty and the picture absent, but the
// songs, albums and similar artists are still passed on.
BrowsePage artistPage(const AppleResource& artistResource, const std::vector<AppleResource>& topSongs,
                      const std::vector<AppleResource>& albums, bool moreAlbums, const std::vector<AppleResource>& similar,
                      std::int64_t offset) {
    const auto self = artist(artistResource);
    return Browsing::artist(self ? self->title : "", self ? self->artwork : std::nullopt,
                            itemsOf(topSongs, true, songItem), itemsOf(albums, true, anyItem), moreAlbums,
                            itemsOf(similar, true, anyItem), offset);
}

BrowsePage search(const Value& answer, std::int64_t offset) {
    const Value* results = answer.is_object() ? korvel::json::find(answer, "results") : nullptr;
    // Stands in for missing results so that `r` always refers to an object; it has to live as long
    // as `r` does.
    const Value none = Value::object();
    const Value& r = results != nullptr ? *results : none;
    return Browsing::search(itemsOf(resultsOf(r, "songs", false), true, anyItem),
                            itemsOf(resultsOf(r, "albums", false), true, anyItem),
                            itemsOf(resultsOf(r, "artists", false), true, anyItem),
                            itemsOf(resultsOf(r, "playlists", false), true, anyItem), offset);
}

StreamingSearch playerSearch(const Value& answer) {
    constexpr int kSide = 120;
    const Value* results = answer.is_object() ? korvel::json::find(answer, "results") : nullptr;
    const Value none = Value::object();
    const Value& r = results != nullptr ? *results : none;
    StreamingSearch out;
    // The first 25 songs and 10 albums are looked at; those without a catalogue id are
    // left out, not made up for with later ones.
    const std::vector<AppleResource> songs = resultsOf(r, "songs", false);
    // The limit applies to the position, not to what was kept: if 2 of the first 25 songs are
    // skipped, 23 come back even when Apple sent 30.
    for (std::size_t i = 0; i < songs.size() && i < 25; ++i) {
        const AppleResource& s = songs[i];
        if (s.type != "songs" || !s.attributes || !Browsing::isCatalogID(s.id)) continue;
        const AppleAttributes& a = *s.attributes;
        std::optional<double> seconds;
        if (a.durationInMillis) seconds = *a.durationInMillis / 1000.0;
        out.songs.push_back({s.id, a.name.value_or(""), a.artistName.value_or(""), a.albumName, seconds,
                             artwork(s.attributes, kSide)});
    }
    const std::vector<AppleResource> albums = resultsOf(r, "albums", false);
    for (std::size_t i = 0; i < albums.size() && i < 10; ++i) {
        const AppleResource& al = albums[i];
        if (al.type != "albums" || !al.attributes || !Browsing::isCatalogID(al.id)) continue;
        const AppleAttributes& a = *al.attributes;
        // Here an absent or out-of-range count is reported as 0, where `album()` leaves it unset.
        std::int64_t tracks = 0;
        if (a.trackCount && *a.trackCount >= 0 && *a.trackCount <= 1e6) tracks = static_cast<std::int64_t>(*a.trackCount);
        out.albums.push_back({al.id, a.name.value_or(""), a.artistName.value_or(""), tracks, artwork(al.attributes, kSide)});
    }
    return out;
}

BrowsePage suggest(const Value& answer) {
    const Value* results = answer.is_object() ? korvel::json::find(answer, "results") : nullptr;
    const Value* suggestions = results != nullptr && results->is_object() ? korvel::json::find(*results, "suggestions") : nullptr;
    // The top results are regrouped into a document of the usual {"data": [...]} shape, so the
    // same reader handles them as any other list, in the order Apple gave them.
    Value top = Value::object();
    top["data"] = Value::array();
    if (suggestions != nullptr && suggestions->is_array())
        for (const Value& each : *suggestions) {
            const Value* kind = each.is_object() ? korvel::json::find(each, "kind") : nullptr;
            const Value* content = each.is_object() ? korvel::json::find(each, "content") : nullptr;
            if (kind != nullptr && *kind == "topResults" && content != nullptr) top["data"].push_back(*content);
        }
    std::vector<BrowseItem> items;
    try {
        for (const auto& r : AppleDocument::read(top).data) {
            // Admits the catalogue types only; `item()` alone would let the "library-" forms
            // through as well.
            const bool known = r.type == "albums" || r.type == "artists" || r.type == "playlists" || r.type == "songs";
            if (auto i = known ? item(r, true) : std::nullopt) items.push_back(std::move(*i));
        }
    } catch (const AppleDocumentError&) {
        items.clear();
    }
    BrowsePage page;
    if (!items.empty()) page.sections.push_back(BrowseSection{"top", "Top results", std::move(items), std::nullopt});
    return page;
}

BrowsePage charts(const Value& answer) {
    const Value* results = answer.is_object() ? korvel::json::find(answer, "results") : nullptr;
    const Value none = Value::object();
    const Value& r = results != nullptr ? *results : none;
    return Browsing::charts(itemsOf(resultsOf(r, "songs", true), true, anyItem),
                            itemsOf(resultsOf(r, "albums", true), true, anyItem),
                            itemsOf(resultsOf(r, "playlists", true), true, anyItem));
}

BrowsePage recent(const AppleDocument& document) {
    std::vector<BrowseItem> items;
    for (const auto& r : document.data) {
        // The ending covers both "songs" and "library-songs", and likewise for artists, which
        // `item()` would otherwise accept.
        if (r.type.ends_with("songs") || r.type.ends_with("artists")) continue;
        if (auto i = item(r)) items.push_back(std::move(*i));
    }
    BrowsePage page;
    if (!items.empty()) page.sections.push_back(BrowseSection{"recent", "Recently played", std::move(items), std::nullopt});
    return page;
}

BrowsePage recommendations(const AppleDocument& document) {
    std::vector<Browsing::Group> groups;
    for (const auto& r : document.data) {
        Browsing::Group group;
        group.id = r.id;
        if (r.attributes && r.attributes->title) group.title = r.attributes->title->stringForDisplay.value_or("");
        group.items = itemsOf(r.related("contents"), false, anyItem);
        // A group is passed on even if none of its contents could be read.
        groups.push_back(std::move(group));
    }
    return Browsing::recommendations(groups);
}

BrowsePage songs(const std::vector<std::string>& ids, const AppleDocument& document) {
    // The requested ids go along because the items may be fewer: Apple can leave some out, and
    // `songItem` drops what isn't a readable song.
    return Browsing::songs(ids, itemsOf(document.data, true, songItem));
}

// Returns the ids of catalogue songs that carry play parameters. A body that can't be parsed gives
// an empty set, the same result as when none of the songs stream.
std::set<std::string> playable(const std::string& body) {
    std::set<std::string> out;
    try {
        for (const auto& r : AppleDocument::parse(body).data)
            if (r.type == "songs" && r.attributes && r.attributes->playParams) out.insert(r.id);
    } catch (const AppleDocumentError&) {
    }
    return out;
}

}  // namespace korvel::app::ApplePages
