// The catalogue's long lists, walked by cursor, and the artist and playlist pages made
// of them.
#include <QUrl>

#include "app/player/web_catalogue.h"

namespace korvel::app {

namespace {

const char* const kListTooFar = "That's too far into the list to open at once. Page through it from the start.";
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

Task<WebCatalogue::ListPage> WebCatalogue::listPage(std::string list, std::string path, std::int64_t offset) {
    const auto size = static_cast<std::int64_t>(kPageSize);
    const std::int64_t wanted = std::max<std::int64_t>(offset, 0) / size;
    // Start from the nearest page whose cursor is known; the first needs none.
    std::int64_t at = wanted;
    while (at > 0 && !cursor(list, at)) --at;
    if (wanted - at + 1 > kMaxPagesWalked) throw MusicServiceError(kListTooFar);
    for (;; ++at) {
        std::string asked = path + "?limit=" + std::to_string(kPageSize);
        if (auto c = cursor(list, at)) asked += "&cursor=" + QUrl::toPercentEncoding(QString::fromStdString(*c)).toStdString();
        ListPage out;
        out.answer = co_await get(asked);
        const auto next = catalogueText(out.answer, "next");
        if (next) remember(list, at + 1, *next);
        if (at < wanted && next) continue;
        out.reached = at == wanted;
        if (out.reached && next) out.more = (wanted + 1) * size;
        co_return out;
    }
}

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
