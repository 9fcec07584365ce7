// The catalogue's artist and playlist pages, made of its lists walked by cursor.
#include "app/player/web_catalogue.h"

namespace korvel::app {

namespace {

const char* const kNotOnService = "That isn't on TIDAL any more.";

// An artwork address the page may carry: http(s) only.
std::optional<std::string> pictureOf(const json::Value& answer) {
    const json::Value* v = answer.is_object() ? korvel::json::find(answer, "artwork") : nullptr;
    if (v == nullptr || !v->is_string()) return std::nullopt;
    const std::string& address = v->get_ref<const std::string&>();
    if (address.size() > WebCatalogue::kMaxAddress) return std::nullopt;
    if (address.starts_with("https://") || address.starts_with("http://")) return address;
    return std::nullopt;
}

}  // namespace

Task<BrowsePage> WebCatalogue::artistPage(const std::string& id, std::int64_t offset) {
    // The id goes into the request's path: only a catalogue id (digits) may.
    if (!MusicLink::isCatalogID(id)) throw MusicServiceError(kNotOnService);
    BrowsePage page;
    offset = std::max<std::int64_t>(offset, 0);
    if (offset == 0) {
        const json::Value head = co_await get("artists/" + id);
        page.title = catalogueText(head, "name");
        page.artwork = pictureOf(head);
        BrowseSection top{"top-songs", "Top songs", catalogueItems(head, "top_tracks", BrowseItem::Kind::song), std::nullopt};
        if (!top.items.empty()) page.sections.push_back(std::move(top));
        const ListPage albums = co_await listPage("artist/" + id, "artists/" + id + "/albums", 0);
        BrowseSection some{"albums", "Albums", catalogueItems(albums.answer, "items", BrowseItem::Kind::album), albums.more};
        if (!some.items.empty()) page.sections.push_back(std::move(some));
        BrowseSection similar{"similar", "Similar artists", catalogueItems(head, "similar", BrowseItem::Kind::artist), std::nullopt};
        if (!similar.items.empty()) page.sections.push_back(std::move(similar));
        co_return page;
    }
    // Further on, the artist's albums alone.
    const ListPage albums = co_await listPage("artist/" + id, "artists/" + id + "/albums", offset);
    BrowseSection some{"albums", "Albums", {}, albums.more};
    if (albums.reached) some.items = catalogueItems(albums.answer, "items", BrowseItem::Kind::album);
    page.sections.push_back(std::move(some));
    co_return page;
}

Task<BrowsePage> WebCatalogue::playlistPage(const std::string& id, std::int64_t offset) {
    // A playlist's id is a UUID (or hex): nothing else reaches the request's path.
    if (!MusicLink::isTidalPlaylistID(id)) throw MusicServiceError(kNotOnService);
    const ListPage at = co_await listPage("playlist/" + id, "playlists/" + id + "/items", offset);
    BrowsePage page;
    page.title = catalogueText(at.answer, "title");
    page.subtitle = catalogueText(at.answer, "creator");
    page.artwork = pictureOf(at.answer);
    BrowseSection songs{"songs", "Songs", {}, at.more};
    if (at.reached) songs.items = catalogueItems(at.answer, "items", BrowseItem::Kind::song);
    page.sections.push_back(std::move(songs));
    co_return page;
}

}  // namespace korvel::app
