#pragma once
// TIDAL's JSON:API documents turned into the browse pages a phone shows. Pure functions
// that fetch nothing, keep nothing and never fail: whatever a document lacks gives an
// absent field, a skipped item or an empty page. Every item has service "tidal" and the
// resource's id.
//
// The attribute readers come first (durations in ISO 8601, versions beside titles,
// release dates, album types, whether a song streams, who curates a playlist), then the
// item builders, then one builder for each page the browser asks for.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/player/tidal_document.h"
#include "app/wire/browse.h"

namespace korvel::app::TidalPages {

// "PT3M25S" and the like: days, hours, minutes and seconds (a fraction only on the
// seconds), no sign, no years, months or weeks. "P" and "PT" alone give none.
std::optional<double> seconds(const std::optional<std::string>& duration);
// The title with a version that isn't blank: "Song (Remastered)".
std::string titled(const std::string& title, const std::optional<std::string>& version);
// A year alone or year-month-day; anything else gives none.
std::optional<std::string> released(const std::optional<std::string>& releaseDate);
// The service's type first, else what the title says (" - EP", a live recording), else
// an album.
BrowseItem::AlbumType albumType(const TidalAttributes& attributes);
// A song without an availability list streams; one with a list only with "STREAM".
bool playable(const TidalAttributes& attributes);
// A mix by its description, an editorial playlist by TIDAL; any other has none.
std::optional<std::string> curator(const TidalAttributes& attributes);

// Items.

// The picture of a resource: its first image among its cover art, then its profile art;
// of that image's files the narrowest at least 300 pixels wide, else the widest. An
// http(s) address only.
std::optional<std::string> artwork(const TidalResource* resource, const TidalDocument& document);
// A song's album as the album page knows it, for songs that don't name theirs.
struct AlbumShown {
    std::string title;
    std::optional<std::string> artwork;
};
// A "tracks" resource with a title. `artist` and `album` stand in for what the track's
// own relationships don't name.
std::optional<BrowseItem> song(const TidalResource& resource, const TidalDocument& document,
                               const std::optional<std::string>& artist = std::nullopt,
                               const std::optional<AlbumShown>& album = std::nullopt);
// An "albums" resource with a title.
std::optional<BrowseItem> album(const TidalResource& resource, const TidalDocument& document,
                                const std::optional<std::string>& artist = std::nullopt);
// An "artists" resource with a name.
std::optional<BrowseItem> artist(const TidalResource& resource, const TidalDocument& document);
// A "playlists" resource with a name.
std::optional<BrowseItem> playlist(const TidalResource& resource, const TidalDocument& document);
// Any of the four by the resource's type; another type gives none.
std::optional<BrowseItem> item(const TidalResource& resource, const TidalDocument& document);

// Whether a relationship (or a document) names a next page: its "next" link and its
// meta's "nextCursor" both present. The cursor, when so.
std::optional<std::string> nextCursor(const std::optional<TidalLinks>& links);
// The ids of the primary "tracks" resources that stream here (see `playable`).
std::set<std::string> streamable(const TidalDocument& document);

// Pages.

// "/searchResults": sections "artists", "albums", "songs", "playlists", each only when
// not empty, of at most 25 items, `more` 25 when 25 or more came.
BrowsePage search(const TidalDocument& document);
// "/searchSuggestions": the direct hits in one section "top" ("Top results").
BrowsePage suggest(const TidalDocument& document);
// "/artists/{id}": titled with the artist's name; "top-songs", "albums" and "similar",
// each only when not empty, the albums' `more` when their relationship goes on.
BrowsePage artist(const TidalDocument& document);
// "/albums/{id}": titled with the album; one "songs" section, even empty.
BrowsePage album(const TidalDocument& document);
// A later page of an album's or playlist's songs (the items relationship's page).
BrowsePage songs(const TidalDocument& document, std::optional<std::int64_t> more);
// "/playlists/{id}": titled with its name and curator; one "songs" section, even empty.
BrowsePage playlist(const TidalDocument& document);
// The path and "include" of the user's collection of a library kind; any kind but
// playlists, albums and artists is the songs'.
struct Collection {
    std::string path;
    std::string include;
};
Collection collection(const std::string& kind);
// A page of the user's collection: one section by kind, even empty.
BrowsePage library(const std::string& kind, const TidalDocument& document, std::optional<std::int64_t> more);
// The recommendation mixes, fetched in this order; their titles become the sections'.
struct Mix {
    std::string id;
    std::string title;
    std::string path;
};
const std::vector<Mix>& mixes();
struct MixFetched {
    std::string id;
    std::string title;
    TidalDocument document;
};
// The playlists of each mix, one section a mix that has any, at most 20 sections.
BrowsePage recommendations(const std::vector<MixFetched>& mixes);

}  // namespace korvel::app::TidalPages
