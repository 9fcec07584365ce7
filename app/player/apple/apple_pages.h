#pragma once
// Apple Music's web API documents as the phones' browse pages: pure functions that make
// items of songs, albums, playlists and artists, and pages of a library list, an album's
// or a playlist's songs, an artist, search results, charts, what was played lately and
// recommendations. Missing data gives an absent field, a skipped item or an empty page,
// never a failure. Any thread.
//
// A song plays here (in Apple Music's web player in the browser) when it has a catalogue
// id and play parameters, its own or its catalogue counterpart's; one without them says
// why: a catalogue song that doesn't stream in the storefront with `kNotHere`, one only in
// the user's library with `kOnlyInLibrary`.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/player/apple/apple_document.h"
#include "app/wire/browse.h"
#include "app/wire/streaming_search.h"

namespace korvel::app::ApplePages {

inline constexpr const char* kNotHere = "This isn't available on Apple Music where this computer is.";
inline constexpr const char* kOnlyInLibrary = "Only in your library.";

// The catalogue id of a library or catalogue resource: its "catalog" relationship's
// first resource, else its play parameters' "catalogId", else its own id when it is a
// catalogue song; each only when it is 1 to 20 digits.
std::optional<std::string> catalogID(const AppleResource& resource);
// The artwork template filled for `side` by `side` pixels (browse items show 300, a
// phone's player search 120), when it is an http(s) address.
std::optional<std::string> artwork(const std::optional<AppleAttributes>& attributes, int side = 300);

std::optional<BrowseItem> song(const AppleResource& resource);
// `catalogue`: the release date is a day of the catalogue's (written "yyyy-mm-dd");
// otherwise a library's date is passed on as it is when it is a year or a day.
std::optional<BrowseItem> album(const AppleResource& resource, bool catalogue = false);
std::optional<BrowseItem> artist(const AppleResource& resource);
std::optional<BrowseItem> playlist(const AppleResource& resource);
// The item of whatever kind the resource is; none for other kinds (a station).
std::optional<BrowseItem> item(const AppleResource& resource, bool catalogue = false);

// Where a list continues: past the resources of this page, when more follow.
std::optional<std::int64_t> more(const AppleDocument& page, std::int64_t offset);

// A library list ("library-songs", "-albums", "-playlists", "-artists").
BrowsePage library(std::string_view kind, const AppleDocument& document, std::int64_t offset);
// An album's or a playlist's songs, `more` when the list goes on, under the container's
// name, artist (else curator) and artwork.
BrowsePage tracks(const std::optional<AppleResource>& container, const std::vector<BrowseItem>& songs,
                  std::optional<std::int64_t> more);
// An artist: its top songs and similar artists at the start, its albums a slice of 100
// from `offset`.
BrowsePage artistPage(const AppleResource& artist, const std::vector<AppleResource>& topSongs,
                      const std::vector<AppleResource>& albums, bool moreAlbums, const std::vector<AppleResource>& similar,
                      std::int64_t offset);
// The catalogue's search answer ({"results": {"songs": {"data": [...]}, ...}}).
BrowsePage search(const korvel::json::Value& answer, std::int64_t offset);
// The same answer as a phone's player search lists it: its first 25 songs and first 10
// albums, in the catalogue's order, each with a catalogue id and artwork at 120 by 120.
StreamingSearch playerSearch(const korvel::json::Value& answer);
// The catalogue's search suggestions answer ({"results": {"suggestions": [{"kind":
// "topResults", "content": {...}}, {"kind": "terms", ...}]}}): its top results in their
// order, one section "top" ("Top results"), none when no album, artist, playlist or song
// came. The suggested terms are not used.
BrowsePage suggest(const korvel::json::Value& answer);
// The catalogue's charts answer ({"results": {"songs": [{"data": [...]}], ...}}).
BrowsePage charts(const korvel::json::Value& answer);
// Albums and playlists played lately; songs and artists left out.
BrowsePage recent(const AppleDocument& document);
// Each resource a group of the items in its "contents".
BrowsePage recommendations(const AppleDocument& document);
// The songs asked for by id, in the order asked.
BrowsePage songs(const std::vector<std::string>& ids, const AppleDocument& document);
// The catalogue songs of an answer that carry play parameters.
std::set<std::string> playable(const std::string& body);

}  // namespace korvel::app::ApplePages
