#pragma once
// A streaming service's web API as the phones' player uses it: a phone's own sign-in by
// OAuth 2.0 with PKCE, this computer's tokens in the secret store, and the catalogue's
// search, album, artist and playlist pages, whose long lists (an album's or playlist's
// songs, an artist's albums) the service hands out a page at a time by cursor.
//
// Bounded: a phone's offset is reached by walking the service's pages from the nearest
// cursor already known, at most `kMaxPagesWalked` requests per phone request; at most
// `kMaxCursors` cursors are remembered (the oldest go first). A 401 refreshes the tokens
// once; a 429 holds every request off for the service's Retry-After (clamped, see
// retry_after.h) and answers the phone at once meanwhile. Main thread only.

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <QUrl>

#include "app/client/http.h"
#include "app/player/desktop_player.h"
#include "app/player/music_service.h"
#include "app/runtime/executor.h"
#include "app/store/store_services.h"

namespace korvel::app {

class WebCatalogue final : public MusicService {
public:
    struct Endpoints {
        QUrl api;        // ends with "/": "https://api.example/v1/"
        QUrl authorize;  // the sign-in page
        QUrl token;
        std::string clientID;
    };
    static constexpr std::size_t kPageSize = 50;  // the phone's page, in the service's pages
    static constexpr int kMaxPagesWalked = 4;
    static constexpr std::size_t kMaxCursors = 256;
    static constexpr std::size_t kMaxText = 200;  // names and titles are cut to this many bytes
    static constexpr std::size_t kMaxAddress = 4096;  // a song's address longer than this is refused
    static constexpr std::size_t kMostAsked = 20;     // songs asked about in one availability request
    static constexpr std::size_t kMostInGroup = 25;   // songs of one recommendations group
    static constexpr std::size_t kMostHandedOn = 4;   // songs handed to the player's list at once

    // `tokens`: this computer's own sign-in, under the key "tokens".
    WebCatalogue(Endpoints endpoints, Transport transport, std::shared_ptr<SecretStore> tokens, Executor& main);

    std::string title() const override { return "TIDAL"; }
    std::optional<std::string> why() const override;
    // Search, albums and playlists of the catalogue; the signed-in account's own library
    // ("library-songs", "-albums", "-playlists", "-artists") and recommendations.
    Task<BrowsePage> page(PlayerBrowse request) override;
    // The same web API with another account's tokens (a phone's own), to browse its music.
    std::shared_ptr<MusicService> signedInAs(std::shared_ptr<SecretStore> tokens) override;
    // GET tracks?ids=… for at most `kMostAsked` songs a request; the region is the
    // signed-in account's country (kept beside the tokens under "account").
    Task<Availability> available(std::vector<std::string> ids) override;
    std::optional<std::string> region() const override;
    // Songs play in the desktop's media player: the service gives the song's address
    // (GET tracks/{id}/stream) and the player opens it. Until this is called nothing plays.
    void playWith(std::shared_ptr<DesktopPlayer> player) { player_ = std::move(player); }
    // The player that opened the last song, by what plays on this computer calls it.
    std::optional<std::string> player() const override;
    // From the song's record (GET tracks/{id}): its album's and first artist's ids; a
    // compilation by the album's type, or by an album artist named "Various Artists".
    Task<PlayerIdentityResult> identity(std::string id) override;
    // The entry plays now (opened in the player) or, with `append`, goes right after what
    // plays; the songs of `then` follow it where the player keeps a list of songs to
    // come, at most `kMostHandedOn` in all, each a request for its address.
    Task<void> play(QueueEntry entry, std::vector<QueueEntry> then, bool append) override;
    std::string signInSecret() override;
    std::string signInReturn(const std::string& origin) override { return callback(origin); }
    std::string signInPage(const std::string& loginID, const std::string& secret, const std::string& origin) override;
    // The code is exchanged with the verifier and the same redirect_uri the sign-in page
    // was opened with, as strict OAuth 2.0 servers require (RFC 6749, 4.1.3).
    Task<SignedIn> finishSignIn(std::string secret, std::string returnedTo, json::Value finish) override;
    // What a sign-in asks the account for: this computer's own plays and keeps its
    // playlists; a phone's only reads.
    static constexpr const char* kOwnScopes =
        "user.read search.read playlists.read playlists.write collection.read recommendations.read";
    static constexpr const char* kPhoneScopes = "user.read collection.read playlists.read recommendations.read";
    // The sign-in page that returns to `redirect` with `state`, for the PKCE `secret`,
    // asking for `scopes` (space-separated).
    std::string signInPageTo(const std::string& redirect, const std::string& state, const std::string& secret,
                             const std::string& scopes) const;
    // This computer's own sign-in: keeps the tokens a finished sign-in gave, or forgets them.
    void keep(const std::string& tokens);
    void forget();

    // Where a sign-in page returns to, under the phone page's origin.
    static std::string callback(const std::string& origin);

private:
    struct Tokens {
        std::string access;
        std::string refresh;
    };
    // One GET of the API (a path relative to `api`, query included) with this
    // computer's tokens: refreshed once on 401, held off after 429.
    Task<json::Value> get(std::string path);
    Task<HttpExchange> send(HttpRequest request);
    // The address a song streams from, checked (GET tracks/{id}/stream).
    Task<std::string> stream(std::string id);
    Task<std::vector<std::string>> streams(std::vector<QueueEntry> entries);
    Task<Tokens> tokenRequest(std::string form);
    std::optional<Tokens> stored() const;
    void store(const Tokens& tokens);
    // One phone page of a list the service hands out by cursor (`path` relative to the
    // API, its items under "items"), walked from the nearest known cursor by `listPage`.
    struct Walked {
        json::Value answer;
        std::vector<BrowseItem> items;
        std::optional<std::int64_t> more;
    };
    Task<Walked> walk(std::string list, std::string path, std::int64_t offset, BrowseItem::Kind kind);
    static BrowsePage listed(Walked walked);
    Task<BrowsePage> album(const std::string& id, std::int64_t offset);
    Task<BrowsePage> library(const std::string& kind, std::int64_t offset);
    Task<BrowsePage> recommendations();
    Task<BrowsePage> search(const std::string& q, std::int64_t offset);
    // The cursor of the service page `index` of a list, when known.
    std::optional<std::string> cursor(const std::string& list, std::int64_t index) const;
    void remember(const std::string& list, std::int64_t index, const std::string& cursor);

    Endpoints endpoints_;
    Transport transport_;
    std::shared_ptr<SecretStore> tokens_;
    Executor& main_;
    std::shared_ptr<DesktopPlayer> player_;
    std::optional<Executor::TimePoint> heldUntil_;
    std::map<std::string, std::string> cursors_;  // "list|index" -> cursor
    std::deque<std::string> cursorOrder_;

    // The catalogue's artist pages (top songs, albums, similar artists; past offset 0
    // its albums alone) and playlist pages, in web_catalogue_pages.cpp.
    Task<BrowsePage> artistPage(const std::string& id, std::int64_t offset);
    Task<BrowsePage> playlistPage(const std::string& id, std::int64_t offset);
    // The service page of the list `list` (at `path`) that holds the phone's `offset`,
    // reached from the nearest known cursor within the cap. `reached` is false when the
    // list ended before it; `more` is the offset that continues the list.
    struct ListPage {
        json::Value answer;
        bool reached = false;
        std::optional<std::int64_t> more;
    };
    Task<ListPage> listPage(std::string list, std::string path, std::int64_t offset);
    // The items under `key` of an answer (at most a page), and a text member, as the
    // catalogue reads them.
    static std::vector<BrowseItem> catalogueItems(const json::Value& answer, const char* key, BrowseItem::Kind kind);
    static std::optional<std::string> catalogueText(const json::Value& object, const char* key);
};

}  // namespace korvel::app
