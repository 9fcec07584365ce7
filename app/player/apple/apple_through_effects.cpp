/*
 * Passes the catalogue calls that need some conversion on to the effects table, and shapes its
 * answers into the music service's own types.
 */
#include "app/player/apple/apple_through_effects.h"

namespace korvel::app {
namespace {

// Without a default case the compiler can warn when a kind is added; the last return only serves
// values outside the enum.
MusicLinkKind kindOf(MusicLink::Kind kind) {
    switch (kind) {
        case MusicLink::Kind::song: return MusicLinkKind::song;
        case MusicLink::Kind::album: return MusicLinkKind::album;
        case MusicLink::Kind::artist: return MusicLinkKind::artist;
        case MusicLink::Kind::playlist: return MusicLinkKind::playlist;
    }
    return MusicLinkKind::song;
}

}  // namespace

Task<std::optional<BrowseItem>> AppleThroughEffects::linked(MusicLink::Kind kind, std::string id) {
    return effects_.appleItem(kindOf(kind), std::move(id));
}

Task<std::optional<std::string>> AppleThroughEffects::checkedRegion() {
    std::string storefront = co_await effects_.storefront();
    co_return storefront;
}

Task<MusicService::Availability> AppleThroughEffects::available(std::vector<std::string> ids) {
    CatalogSongs here = co_await effects_.appleSongs(std::move(ids));
    Availability out;
    // An empty storefront leaves the region absent, and is tested before the string is moved away.
    if (!here.storefront.empty()) out.region = std::move(here.storefront);
    out.found = std::move(here.found);
    out.songs = std::move(here.songs);
    co_return out;
}

}  // namespace korvel::app
