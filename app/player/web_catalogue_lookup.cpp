// The catalogue's look-up of one item by its id, as a shared link names it.
#include "app/player/web_catalogue.h"

#include "app/player/browsing.h"

namespace korvel::app {

namespace {

struct LookUp {
    const char* path;  // relative to the API, the id follows it
    BrowseItem::Kind kind;
};

LookUp lookUpOf(MusicLink::Kind kind) {
    switch (kind) {
    case MusicLink::Kind::song: return {"tracks/", BrowseItem::Kind::song};
    case MusicLink::Kind::album: return {"albums/", BrowseItem::Kind::album};
    case MusicLink::Kind::artist: return {"artists/", BrowseItem::Kind::artist};
    case MusicLink::Kind::playlist: return {"playlists/", BrowseItem::Kind::playlist};
    }
    return {"tracks/", BrowseItem::Kind::song};
}

}  // namespace

Task<std::optional<BrowseItem>> WebCatalogue::linked(MusicLink::Kind kind, std::string id) {
    // The id goes into the request's path: only the catalogue's own forms may, so dots,
    // slashes, "?" or "#" never change what is asked.
    const bool valid = kind == MusicLink::Kind::playlist ? MusicLink::isTidalPlaylistID(id) : MusicLink::isCatalogID(id);
    if (!valid) co_return std::nullopt;
    const LookUp how = lookUpOf(kind);
    json::Value answer;
    try {
        answer = co_await get(how.path + id);
    } catch (const MusicNotInCatalogue&) {
        co_return std::nullopt;
    }
    if (!answer.is_object()) co_return std::nullopt;
    BrowseItem item = catalogueItem(answer, how.kind);
    // The item is the one asked for, whatever id the answer writes (or leaves out).
    item.id = id;
    if (item.title.empty()) co_return std::nullopt;
    if (kind == MusicLink::Kind::playlist) {
        // By its creator, else by how many songs it holds.
        const json::Value* tracks = korvel::json::find(answer, "tracks");
        std::optional<std::int64_t> count;
        if (tracks != nullptr && tracks->is_number_integer() && tracks->get<std::int64_t>() >= 0) count = tracks->get<std::int64_t>();
        BrowseItem listed = Browsing::playlist(item.id, item.title, catalogueText(answer, "creator"), count, item.artwork);
        listed.service = item.service;
        co_return listed;
    }
    co_return item;
}

}  // namespace korvel::app
