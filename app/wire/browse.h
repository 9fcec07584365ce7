#pragma once
// One page of music a phone browses or searches through this computer: a header and
// titled sections of songs, albums, playlists and artists. The daemon hands the page to
// the phone unchanged and reads its song items when it queues songs from it, so which
// members are written, and when one is written as null, is fixed here.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/json/keys.h"

namespace korvel::app {

struct BrowseItem {
    enum class Kind { song, album, playlist, artist };
    enum class AlbumType { album, single, ep, compilation, live };
    Kind kind = Kind::song;
    std::string service;  // "apple" or "tidal"
    std::string id;
    std::string title;
    std::string subtitle;
    std::optional<std::string> artwork;  // an absolute http(s) address
    std::optional<std::string> artist;   // songs
    std::optional<std::string> album;    // songs
    std::optional<double> duration;      // songs, in seconds
    bool playable = true;
    std::optional<std::string> released;  // albums: "yyyy-mm-dd"
    std::optional<AlbumType> albumType;   // albums
    std::optional<std::string> why;       // why it can't play; only with `playable` false
    // Songs: the recording's ISRC ("GBAYE0601498"), for finding it on the other service;
    // never written to the wire.
    std::optional<std::string> isrc;
    // Albums: how many songs the service says it holds; never written to the wire.
    std::optional<std::int64_t> tracks;
    bool operator==(const BrowseItem&) const = default;
};

struct BrowseSection {
    std::string id;  // a machine name: "songs", "similar"
    std::string title;
    std::vector<BrowseItem> items;
    std::optional<std::int64_t> more;  // the offset that continues this section
    bool operator==(const BrowseSection&) const = default;
};

struct BrowsePage {
    std::optional<std::string> title;
    std::optional<std::string> subtitle;
    std::optional<std::string> artwork;
    std::vector<BrowseSection> sections;
    bool operator==(const BrowsePage&) const = default;
};

}  // namespace korvel::app

namespace korvel::app::json {

template <>
struct EnumNames<BrowseItem::Kind> {
    static constexpr std::array names = {
        std::pair{BrowseItem::Kind::song, "song"}, std::pair{BrowseItem::Kind::album, "album"},
        std::pair{BrowseItem::Kind::playlist, "playlist"}, std::pair{BrowseItem::Kind::artist, "artist"}};
};
template <>
struct EnumNames<BrowseItem::AlbumType> {
    static constexpr std::array names = {
        std::pair{BrowseItem::AlbumType::album, "album"}, std::pair{BrowseItem::AlbumType::single, "single"},
        std::pair{BrowseItem::AlbumType::ep, "ep"}, std::pair{BrowseItem::AlbumType::compilation, "compilation"},
        std::pair{BrowseItem::AlbumType::live, "live"}};
};
// A song always carries "artist" (its subtitle when it has none), "album" and "duration"
// (null when unknown); other kinds never do. "why" only for an item that can't play,
// "released" and "album_type" only for albums.
template <>
struct Coding<BrowseItem> {
    static BrowseItem read(const Value& v, const Path& path);
    static Value write(const BrowseItem& item, const Path& path);
};
KORVEL_APP_KEYS(BrowseSection,
    key("id", &T::id), key("title", &T::title), key("items", &T::items), key("more", &T::more));
// "artwork" is written whenever the page has a title or an artwork (null without one).
template <>
struct Coding<BrowsePage> {
    static BrowsePage read(const Value& v, const Path& path);
    static Value write(const BrowsePage& page, const Path& path);
};

// Their readers and writers are compiled once, in browse.cpp.
extern template struct RecordCoding<BrowseSection>;

}  // namespace korvel::app::json
