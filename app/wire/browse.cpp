/*
 * Reads and writes browse items and pages as JSON, with different rules for each direction.
 * Reading fills a flat field record through the key tables and passes it on to the public type.
 * Writing builds the object by hand, because the members that appear depend on the item's kind and
 * on what is set.
 */
#include "app/wire/browse.h"

#include "app/json/coding.h"

namespace korvel::app::json {

namespace {

// The members read from an item; the writer decides apart which of them it writes.
struct ItemFields {
    BrowseItem::Kind kind = BrowseItem::Kind::song;
    std::string service;
    std::string id;
    std::string title;
    std::string subtitle;
    std::optional<std::string> artwork;
    std::optional<std::string> artist;
    std::optional<std::string> album;
    std::optional<double> duration;
    bool playable = true;
    std::optional<std::string> released;
    std::optional<BrowseItem::AlbumType> albumType;
    std::optional<std::string> why;
};

struct PageFields {
    std::optional<std::string> title;
    std::optional<std::string> subtitle;
    std::optional<std::string> artwork;
    std::vector<BrowseSection> sections;
};

}  // namespace

// One table serves all kinds, so a member that the writer leaves out for a kind is still read when
// present.
KORVEL_APP_KEYS(ItemFields,
    key("kind", &T::kind), key("service", &T::service), key("id", &T::id), key("title", &T::title),
    key("subtitle", &T::subtitle), key("artwork", &T::artwork), key("artist", &T::artist), key("album", &T::album),
    key("duration", &T::duration), key("playable", &T::playable), key("released", &T::released),
    key("album_type", &T::albumType), key("why", &T::why));
KORVEL_APP_KEYS(PageFields,
    key("title", &T::title), key("subtitle", &T::subtitle), key("artwork", &T::artwork), key("sections", &T::sections));

BrowseItem Coding<BrowseItem>::read(const Value& v, const Path& path) {
    ItemFields f = json::read<ItemFields>(v, path);
    // Values are given by position, so the order must follow the fields of `BrowseItem`; the
    // adjacent optional strings would swap without a compile error. The last two fields are not
    // read from JSON and start empty.
    return {f.kind,     f.service,  f.id,       f.title,    f.subtitle,  f.artwork, f.artist,
            f.album,    f.duration, f.playable, f.released, f.albumType, f.why, std::nullopt, std::nullopt};
}

Value Coding<BrowseItem>::write(const BrowseItem& item, const Path& path) {
    Value out = Value::object();
    out["kind"] = json::write(item.kind, path.member("kind"));
    out["service"] = item.service;
    out["id"] = item.id;
    out["title"] = item.title;
    out["subtitle"] = item.subtitle;
    // Set without a condition, so the key is present even for an item that has no artwork.
    out["artwork"] = json::write(item.artwork, path.member("artwork"));
    if (item.kind == BrowseItem::Kind::song) {
        // A song without an artist sends its subtitle instead: subtitle "Trio" gives "artist":
        // "Trio". Reading that back fills `artist`, so a round trip need not give an equal item.
        out["artist"] = item.artist.value_or(item.subtitle);
        out["album"] = json::write(item.album, path.member("album"));
        out["duration"] = json::write(item.duration, path.member("duration"));
    }
    out["playable"] = item.playable;
    // The reason goes out just for an item that cannot be played; on a playable one it is dropped.
    if (!item.playable && item.why) out["why"] = *item.why;
    // Release date and album type are dropped for other kinds, even when they were read from the
    // input.
    if (item.kind == BrowseItem::Kind::album) {
        if (item.released) out["released"] = *item.released;
        if (item.albumType) out["album_type"] = json::write(*item.albumType, path.member("album_type"));
    }
    return out;
}

BrowsePage Coding<BrowsePage>::read(const Value& v, const Path& path) {
    PageFields f = json::read<PageFields>(v, path);
    return {f.title, f.subtitle, f.artwork, std::move(f.sections)};
}

Value Coding<BrowsePage>::write(const BrowsePage& page, const Path& path) {
    Value out = Value::object();
    if (page.title) out["title"] = *page.title;
    if (page.subtitle) out["subtitle"] = *page.subtitle;
    // A title alone is enough to bring the artwork key with it. A page with no title, subtitle or
    // artwork is written with "sections" as its single key.
    if (page.title || page.artwork) out["artwork"] = json::write(page.artwork, path.member("artwork"));
    out["sections"] = json::write(page.sections, path.member("sections"));
    return out;
}

template struct RecordCoding<BrowseSection>;

}  // namespace korvel::app::json
