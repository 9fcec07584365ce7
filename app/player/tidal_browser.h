#pragma once
// A phone's browse requests on TIDAL answered as one TIDAL account (this computer's
// own, or a phone's): each kind fetched with its path and "include" list through the
// account's web API client and built into a page by TidalPages. A phone's offset into a
// long list (an artist's albums, an album's or playlist's songs, a collection) is
// reached by cursor from the nearest page already seen (see tidal_walk.h).
//
// Bounded: a walk costs at most `kMostPagesWalked` requests (a page further off fails
// with `TooFar`); at most TidalCursors::kMaxLists lists' cursors and `kMostArtists`
// artists' names are remembered. The requests of one operation go one after another.
// Tasks run on their awaiting executor, one step at a time.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "app/player/tidal_api.h"
#include "app/player/tidal_cursors.h"
#include "app/player/tidal_pages.h"
#include "app/system/music_link.h"
#include "app/wire/browse.h"
#include "app/wire/player_commands.h"

namespace korvel::app {

class TidalBrowser {
public:
    static constexpr int kMostPagesWalked = 4;
    static constexpr std::size_t kMostArtists = 1000;

    // A browse kind this browser doesn't serve.
    struct UnknownKind : std::runtime_error {
        explicit UnknownKind(std::string kind);
        std::string kind;
    };
    // The phone's offset lies more than `kMostPagesWalked` requests from a known page.
    struct TooFar : std::runtime_error {
        TooFar();
    };

    explicit TidalBrowser(std::shared_ptr<TidalAPI> api);

    // "search", "suggest", "artist", "album", "playlist", the four "library-" kinds and
    // "recommendations". An artist, album or playlist id that is missing or not made of
    // letters, digits and "-" fails with TidalError::notFound before anything is asked.
    // TidalError and document failures are passed on; recommendations fail only when
    // every mix does.
    Task<BrowsePage> page(PlayerBrowse request);
    // A song, album, artist or playlist a shared link names; none for an id that isn't
    // the catalogue's (a playlist's: see MusicLink) or that TIDAL doesn't know.
    Task<std::optional<BrowseItem>> linked(MusicLink::Kind kind, std::string id);
    // The song of a recording by its ISRC, a playable one first; none for a code that
    // isn't an ISRC or that TIDAL doesn't know here.
    Task<std::optional<BrowseItem>> recorded(std::string isrc);
    // A song's album and artist, and whether the album is a compilation.
    Task<PlayerIdentityResult> identity(std::string id);

    const std::shared_ptr<TidalAPI>& api() const { return api_; }

private:
    struct Walked {
        TidalDocument document;
        std::optional<std::int64_t> more;
    };
    Task<BrowsePage> search(std::string q);
    Task<BrowsePage> suggest(std::string q);
    Task<BrowsePage> artist(std::string id, std::int64_t offset);
    Task<BrowsePage> album(std::string id, std::int64_t offset);
    Task<BrowsePage> playlist(std::string id, std::int64_t offset);
    // An album's or a playlist's songs (the item at `at`, its list of songs `list`): the
    // first page from the item itself, built by `first`, later ones from its items
    // relationship.
    using FirstPage = BrowsePage (*)(const TidalDocument&);
    Task<BrowsePage> songs(std::string at, std::string list, const char* include, FirstPage first, std::int64_t offset);
    Task<BrowsePage> recommendations();
    Task<Walked> rest(std::string list, std::int64_t offset, std::string path, TidalAPI::Query query);
    static std::string id(const PlayerBrowse& request);
    void rememberArtist(const std::string& id, const std::optional<std::string>& name);

    std::shared_ptr<TidalAPI> api_;
    TidalCursors cursors_;
    std::map<std::string, std::string> artistNames_;
};

}  // namespace korvel::app
