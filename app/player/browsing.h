#pragma once
// The page builders of the phones' music browsing: pure functions that turn what a
// service found into browse pages, and settle the small questions every browser asks:
// which slice of a long list goes on this page and where the next one starts, which id
// is a catalogue id, whether a request is about the user's own library, and how a release
// date and an artwork address are written. They fetch nothing and place the callers'
// items unchanged (only `playlist` makes one). Any thread.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QUrl>

#include "app/json/keys.h"
#include "app/wire/browse.h"

namespace korvel::app::Browsing {

// Sections of search results hold this many items; library lists and long track lists
// are paged by `kPage`.
inline constexpr std::int64_t kSearchSection = 25;
inline constexpr std::int64_t kPage = 100;
// Recommendations show at most this many groups.
inline constexpr std::size_t kMostGroups = 20;

struct Slice {
    std::vector<BrowseItem> items;
    std::optional<std::int64_t> more;  // where the next page starts
};
// The items of one page from `offset` (clamped into the list). `more` is none when the
// page is empty, or when it reaches the end of a list that is loaded whole; a list with
// more to load continues where the loaded items end.
Slice slice(const std::vector<BrowseItem>& items, std::int64_t offset, std::int64_t size, bool allLoaded);

// Each list holds the results of its type fetched at `offset`: sections "artists",
// "albums", "songs", "playlists", each only when not empty, of at most 25 items, with
// `more` = offset + 25 when the list held 25 or more.
BrowsePage search(const std::vector<BrowseItem>& songs, const std::vector<BrowseItem>& albums,
                  const std::vector<BrowseItem>& artists, const std::vector<BrowseItem>& playlists, std::int64_t offset);
// At offset 0: "top-songs", "albums" (a slice of 100) and "similar", each only when not
// empty; past it, the albums' slice alone (even empty). Titled with the artist's name.
BrowsePage artist(const std::string& name, const std::optional<std::string>& artwork,
                  const std::vector<BrowseItem>& topSongs, const std::vector<BrowseItem>& albums, bool moreAlbums,
                  const std::vector<BrowseItem>& similar, std::int64_t offset);
// The items asked for by id, in the order asked (one not found is skipped, one asked
// twice comes twice), in one "songs" section.
BrowsePage songs(const std::vector<std::string>& ids, const std::vector<BrowseItem>& found);
// One section chosen by the kind ("library-playlists", "library-albums",
// "library-artists", anything else songs), with `more` = offset + 100 when 100 came.
BrowsePage library(std::string_view kind, const std::vector<BrowseItem>& items, std::int64_t offset);

struct Group {
    std::string id;     // empty: "group-" and its number
    std::string title;  // empty: "For you"
    std::vector<BrowseItem> items;
};
// The groups with items, numbered from 0 in the order given (empty ones still count),
// at most `kMostGroups` of them.
BrowsePage recommendations(const std::vector<Group>& groups);
BrowsePage charts(const std::vector<BrowseItem>& songs, const std::vector<BrowseItem>& albums,
                  const std::vector<BrowseItem>& playlists);

// `text` cut to at most `bytes` bytes, never inside a character (UTF-8).
void cut(std::string& text, std::size_t bytes);
// An http(s) address as an item's artwork; none for another scheme.
std::optional<std::string> artwork(const std::optional<QUrl>& url);
// 1 to 20 ASCII digits.
bool isCatalogID(std::string_view text);
// A recording's ISRC as both services give it: two letters, three letters or digits, seven
// digits ("GB-AYE-06-01498" and "gbaye0601498" read as "GBAYE0601498"); none otherwise.
std::optional<std::string> isrc(std::string_view text);
// The first playable of `items`, else the first; none when there are none.
std::optional<BrowseItem> firstPlayable(std::vector<BrowseItem> items);
// The catalogue id of an item from its id and play parameters (a JSON object): their
// "catalogId", else the id itself, else their "id" unless "isLibrary" is true.
std::optional<std::string> catalogID(const std::string& id, const std::optional<json::Value>& parameters);
// Whether a request is about the user's own library rather than the catalogue.
bool cloudLibrary(std::string_view kind, const std::optional<std::string>& id);
// "yyyy-mm-dd" of the instant's day in UTC; none outside the years 1 to 9999.
std::optional<std::string> released(const std::optional<std::chrono::sys_seconds>& date);
// A playlist item of the library service; its subtitle is the curator, else "1 song" or
// the count and " songs", else empty.
BrowseItem playlist(const std::string& id, const std::string& name, const std::optional<std::string>& curator,
                    const std::optional<std::int64_t>& count, const std::optional<std::string>& artwork);

}  // namespace korvel::app::Browsing
