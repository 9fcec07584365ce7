// The items of TIDAL's browse pages, each made from one resource of a document.
#include "app/player/tidal_pages.h"

#include <algorithm>

#include <QString>
#include <QUrl>

#include "app/player/browsing.h"

namespace korvel::app::TidalPages {

namespace {

// Artwork files of this width and wider are sharp enough on a phone's list row.
constexpr std::int64_t kSharpWidth = 300;

// The common start of the song, album and artist builders. It presumes the item plays; only song()
// replaces that, with what the availability list says.
BrowseItem itemOf(BrowseItem::Kind kind, const TidalResource& resource) {
    BrowseItem item;
    item.kind = kind;
    item.service = "tidal";
    item.id = resource.id;
    item.playable = true;
    return item;
}

// The name of the first artist the resource's relationship names, if it has one; only
// that first artist is looked at, so a nameless one gives way to `fallback`.
std::string artistName(const TidalResource& resource, const TidalDocument& document,
                       const std::optional<std::string>& fallback) {
    const auto artists = document.related(resource, "artists");
    if (!artists.empty() && artists.front()->attributes && artists.front()->attributes->name)
        return *artists.front()->attributes->name;
    return fallback.value_or("");
}

// An artwork resource without a media type is taken for a picture.
bool isImage(const TidalResource& artwork) {
    // A resource without attributes passes too, but artwork() then finds no files on it and gives
    // none.
    return !artwork.attributes || !artwork.attributes->mediaType || *artwork.attributes->mediaType == "IMAGE";
}

// An unknown width counts as 0, which puts such a file ahead of every measured one when sorted by
// width.
std::int64_t widthOf(const TidalAttributes::File& file) {
    return file.meta && file.meta->width ? *file.meta->width : 0;
}

}  // namespace

// A null resource is allowed and gives none, so song() can pass its album without first checking
// that there is one.
std::optional<std::string> artwork(const TidalResource* resource, const TidalDocument& document) {
    if (resource == nullptr) return std::nullopt;
    auto candidates = document.related(*resource, "coverArt");
    const auto profile = document.related(*resource, "profileArt");
    // The order decides here: profile art comes after cover art, so it is reached only where no
    // cover art counts as an image.
    candidates.insert(candidates.end(), profile.begin(), profile.end());
    const auto picture = std::find_if(candidates.begin(), candidates.end(),
                                      [](const TidalResource* each) { return isImage(*each); });
    // Only the first image is tried. When it has no files the answer is none, even if a later
    // candidate has some.
    if (picture == candidates.end() || !(*picture)->attributes || !(*picture)->attributes->files) return std::nullopt;

    // These point into the resource's own file list, so the document must stay alive and unchanged
    // until the address has been read.
    std::vector<const TidalAttributes::File*> files;
    for (const auto& file : *(*picture)->attributes->files)
        if (!file.type || file.type->starts_with("image/")) files.push_back(&file);
    if (files.empty()) return std::nullopt;
    // Narrowest first, with files of equal width left in the document's order. Widths 640, none,
    // 160 and 320 become none, 160, 320, 640, and the search below stops at 320. With only 80 and
    // 160 nothing reaches 300, and the last one, 160, is taken.
    std::stable_sort(files.begin(), files.end(),
                     [](const auto* a, const auto* b) { return widthOf(*a) < widthOf(*b); });
    // The narrowest sharp one, else the widest there is (which may have no width at all).
    auto chosen = std::find_if(files.begin(), files.end(), [](const auto* file) {
        return file->meta && file->meta->width && *file->meta->width >= kSharpWidth;
    });
    // The list was found not empty above, so there is always a last file to fall back on.
    const TidalAttributes::File* file = chosen != files.end() ? *chosen : files.back();
    return Browsing::artwork(QUrl(QString::fromStdString(file->href)));
}

std::optional<BrowseItem> song(const TidalResource& resource, const TidalDocument& document,
                               const std::optional<std::string>& artist, const std::optional<AlbumShown>& album) {
    // The title is required because it is read without a further check below; every other
    // attribute may be missing.
    if (resource.type != "tracks" || !resource.attributes || !resource.attributes->title) return std::nullopt;
    const TidalAttributes& attributes = *resource.attributes;
    const auto albums = document.related(resource, "albums");
    // Only the first album counts, for the title as well as the artwork. A null pointer means the
    // track names none.
    const TidalResource* on = albums.empty() ? nullptr : albums.front();

    BrowseItem item = itemOf(BrowseItem::Kind::song, resource);
    item.title = titled(*attributes.title, attributes.version);
    item.subtitle = artistName(resource, document, artist);
    item.artist = item.subtitle;
    // Title and artwork fall back separately: a track whose own album has a title but no picture
    // keeps that title and takes the picture from `album`.
    if (on != nullptr && on->attributes && on->attributes->title)
        item.album = on->attributes->title;
    else if (album)
        item.album = album->title;
    item.duration = seconds(attributes.duration);
    if (attributes.isrc) item.isrc = Browsing::isrc(*attributes.isrc);
    // The picture is the album's, not the track's; without an album this gives none and the next
    // line may fill it in.
    item.artwork = artwork(on, document);
    if (!item.artwork && album) item.artwork = album->artwork;
    // Replaces the presumption made by itemOf(), so a track that doesn't stream is still listed,
    // only marked as not playable.
    item.playable = playable(attributes);
    return item;
}

std::optional<BrowseItem> album(const TidalResource& resource, const TidalDocument& document,
                                const std::optional<std::string>& artist) {
    if (resource.type != "albums" || !resource.attributes || !resource.attributes->title) return std::nullopt;
    BrowseItem item = itemOf(BrowseItem::Kind::album, resource);
    item.title = *resource.attributes->title;
    item.subtitle = artistName(resource, document, artist);
    item.artwork = artwork(&resource, document);
    item.released = released(resource.attributes->releaseDate);
    item.albumType = albumType(*resource.attributes);
    // A negative count is left out as unknown, while 0 is kept as a real count.
    if (auto count = resource.attributes->numberOfItems; count && *count >= 0) item.tracks = *count;
    return item;
}

std::optional<BrowseItem> artist(const TidalResource& resource, const TidalDocument& document) {
    if (resource.type != "artists" || !resource.attributes || !resource.attributes->name) return std::nullopt;
    BrowseItem item = itemOf(BrowseItem::Kind::artist, resource);
    item.title = *resource.attributes->name;
    item.artwork = artwork(&resource, document);
    return item;
}

std::optional<BrowseItem> playlist(const TidalResource& resource, const TidalDocument& document) {
    if (resource.type != "playlists" || !resource.attributes || !resource.attributes->name) return std::nullopt;
    const TidalAttributes& attributes = *resource.attributes;
    // Browsing builds this item instead of itemOf(), so the service has to be set afterwards.
    BrowseItem item = Browsing::playlist(resource.id, *attributes.name, curator(attributes), attributes.numberOfItems,
                                         artwork(&resource, document));
    item.service = "tidal";
    return item;
}

std::optional<BrowseItem> item(const TidalResource& resource, const TidalDocument& document) {
    // No fallbacks are passed here, so a song or album that names no artist gets an empty
    // subtitle.
    if (resource.type == "tracks") return song(resource, document);
    if (resource.type == "albums") return album(resource, document);
    if (resource.type == "playlists") return playlist(resource, document);
    if (resource.type == "artists") return artist(resource, document);
    return std::nullopt;
}

}  // namespace korvel::app::TidalPages
