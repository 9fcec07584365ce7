#pragma once
// A music link pasted on a phone, turned into the one item this computer can play: an
// Apple Music or TIDAL link is looked up by id in its own catalogue (and matched on the
// other service's when it can't play here); a Spotify link's public page is read through
// the safe page fetch and what it describes is searched for. Short links are expanded
// first. Page reads run one at a time; searches pass their catalogue's gate; answers and
// read pages are reused for an hour, at most 500 of each (a full table is emptied).
// Failures are `LinkError`s and are never kept. A shared Spotify playlist becomes a row;
// opening the row matches each of its songs on the catalogues, all at once within the
// gates' bounds. Main thread only.

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/player/links/link_catalog.h"
#include "app/player/links/link_match.h"
#include "app/player/links/spotify_page.h"
#include "app/player/links/spotify_playlist.h"
#include "app/system/short_link.h"
#include "app/wire/player_commands.h"

namespace korvel::app {

class LinkResolver : public std::enable_shared_from_this<LinkResolver> {
public:
    // Where Spotify's pages are read: the web player's and the short links' addresses.
    struct Hosts {
        std::string web = "https://open.spotify.com/";
        std::string shortLinks = "https://spotify.link/";
    };
    static constexpr std::size_t kKept = 500;
    static constexpr std::chrono::seconds kFresh{3600};

    // `plays` in the calls below: the services this computer can play now ("apple", "tidal").
    LinkResolver(LinkCatalog apple, LinkCatalog tidal, PageReader fetch, Executor& clock, Hosts hosts);
    LinkResolver(LinkCatalog apple, LinkCatalog tidal, PageReader fetch, Executor& clock)
        : LinkResolver(std::move(apple), std::move(tidal), std::move(fetch), clock, Hosts{}) {}

    // A phone's browse of kind "link": one section "link" holding the item its `q` names.
    Task<BrowsePage> page(PlayerBrowse request, std::set<std::string> plays);
    Task<BrowseItem> item(MusicLink link, std::string service, std::set<std::string> plays);
    // A phone opening a Spotify playlist's row: its songs as this computer finds them,
    // each song not found as a row that says why. An offset past 0 matches nothing.
    Task<BrowsePage> playlist(PlayerBrowse request, std::set<std::string> plays);
    // The Spotify playlist id of a request for such a row ("sp." and the id), or none.
    static std::optional<std::string> spotifyPlaylist(const PlayerBrowse& request);

    std::size_t answersKept() const { return answers_.size(); }

private:
    template <class V>
    struct Kept {
        std::map<std::string, std::pair<V, Executor::TimePoint>> entries;
        std::optional<V> fresh(const std::string& key, Executor::TimePoint now) const;
        void keep(const std::string& key, V value, Executor::TimePoint now);
        std::size_t size() const { return entries.size(); }
    };

    Task<BrowseItem> own(MusicLink link, std::string service, std::set<std::string> plays);
    Task<BrowseItem> direct(MusicLink link, MusicLink::Kind kind, std::string id);
    Task<std::string> why(std::string service);
    LinkCatalog& catalog(const std::string& service);
    static Task<BrowseItem> find(LinkMatch::Wanted wanted, std::vector<LinkCatalog> catalogs);
    Task<MusicLink> expanded(MusicLink link);
    Task<SpotifyPage> spotify(MusicLink::Kind kind, std::string id);
    Task<SpotifyPlaylist> readPlaylist(std::string id);
    // One song of a shared playlist, matched on the services `names` in order.
    Task<BrowseItem> song(SpotifyPlaylist::Track track, std::vector<std::string> names);
    struct Matching;
    static Task<void> match(std::shared_ptr<LinkResolver> self, std::shared_ptr<Matching> matching, std::size_t index,
                            SpotifyPlaylist::Track track, std::vector<std::string> names);
    // One page read after every read started before it has ended.
    Task<FetchedPage> read(std::string url);

    LinkCatalog apple_;
    LinkCatalog tidal_;
    PageReader fetch_;
    Executor& clock_;
    Hosts hosts_;
    std::shared_ptr<LinkGate> reads_;
    Kept<BrowseItem> answers_;
    Kept<SpotifyPage> pages_;
    Kept<SpotifyPlaylist> playlists_;
};

}  // namespace korvel::app
