#pragma once
// TIDAL as the phones' player uses it, over the service's web API (JSON:API documents):
// this computer's own sign-in and a phone's (OAuth 2.0 with PKCE), the catalogue's and
// an account's own pages through a TidalBrowser, which songs this computer can play, and
// the songs played in TIDAL's web player in the user's browser.
//
// Failures reach the phone as MusicServiceError sentences: a missing or refused sign-in
// as MusicSignedOut, something TIDAL doesn't know as MusicNotInCatalogue. The client
// refreshes its tokens once on 401 and waits once for a 429's Retry-After (clamped, see
// retry_after.h) before it says TIDAL is busy. Bounded: a phone's offset costs at most
// `kMaxPagesWalked` requests; answers past 4 MiB are refused; names and titles on a page
// are cut to `kMaxText` bytes. Main thread only.

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <QUrl>

#include "app/client/http.h"
#include "app/player/browser_player.h"
#include "app/player/music_service.h"
#include "app/player/tidal_api.h"
#include "app/player/tidal_browser.h"
#include "app/player/tidal_library.h"
#include "app/player/tidal_player.h"
#include "app/player/tidal_token_store.h"
#include "app/runtime/executor.h"
#include "app/store/secret_store.h"

namespace korvel::app {

class WebCatalogue final : public MusicService {
public:
    struct Endpoints {
        QUrl api;        // the web API, its path "/v2"; request paths are appended to it
        QUrl authorize;  // the sign-in page
        QUrl token;
        std::string clientID;
        QUrl web = QUrl("https://listen.tidal.com");  // the web player, where the songs play
    };
    static constexpr int kMaxPagesWalked = TidalBrowser::kMostPagesWalked;
    static constexpr std::size_t kMaxText = 200;  // names and titles are cut to this many bytes
    static constexpr std::size_t kMaxAddress = 4096;  // a song's address longer than this is refused
    static constexpr std::size_t kMostAsked = 20;     // songs asked about in one availability request
    static constexpr std::size_t kMaxAnswer = TidalAPI::kMaxAnswer;

    // `tokens`: this computer's own sign-in, under the key "tokens".
    WebCatalogue(Endpoints endpoints, Transport transport, std::shared_ptr<SecretStore> tokens, Executor& main);
    ~WebCatalogue() override;

    std::string title() const override { return "TIDAL"; }
    std::optional<std::string> why() const override;
    // Search and suggestions, artists, albums and playlists of the catalogue; the
    // signed-in account's own library ("library-songs", "-albums", "-playlists",
    // "-artists") and recommendations.
    Task<BrowsePage> page(PlayerBrowse request) override;
    // A song, album, artist or playlist by its id (a shared link's). An id that isn't the
    // catalogue's (digits; a playlist's UUID or hex) asks nothing and finds nothing; so
    // does an id the service doesn't know (404). Other failures are passed on.
    Task<std::optional<BrowseItem>> linked(MusicLink::Kind kind, std::string id) override;
    // GET "/tracks" with "filter[isrc]".
    Task<std::optional<BrowseItem>> recorded(std::string isrc) override;
    // The same web API with another account's tokens (a phone's own), to browse its music.
    std::shared_ptr<MusicService> signedInAs(std::shared_ptr<SecretStore> tokens) override;
    // GET "/tracks" with one "filter[id]" a song, at most `kMostAsked` songs a request; the
    // region is the signed-in account's country.
    Task<Availability> available(std::vector<std::string> ids) override;
    std::optional<std::string> region() const override;
    // Songs play in TIDAL's web player in the user's browser: the service's web API
    // gives no audio a desktop player may open, only its own player does. Until this is
    // called nothing plays.
    void playWith(std::shared_ptr<BrowserPlayer> player) { player_ = std::move(player); }
    // The browser that shows the last song opened, by what plays on this computer calls it.
    std::optional<std::string> player() const override;
    std::optional<std::string> playerBus() const override;
    Task<std::optional<PlayerState>> playerState() override;
    Task<bool> pause() override;
    // The song's album and artist, and whether the album is a compilation.
    Task<PlayerIdentityResult> identity(std::string id) override;
    // The entry plays now: a song that streams where this computer is (asked of the
    // catalogue first, whose record of it the player is known by) plays through the
    // `TidalPlayer`: a media "next" where it is the next song of korvel's playlist that
    // plays, else its own page in the web player, else a short-lived playlist. The web
    // player takes no songs to come: an `append` makes the short-lived playlist "korvel
    // phone" of the entry and the TIDAL songs of `then` (at most 50 in all), opened as
    // the song that plays ends, so the web player goes on with the rest by itself; each
    // playlist is deleted as soon as the web player is seen playing it. Without
    // `keepPlaylistsIn` no playlist is made and an append is refused
    // (`BrowserPlayer::Site::cantQueue`).
    Task<void> play(QueueEntry entry, std::vector<QueueEntry> then, bool append) override;
    // How long a song opened by a link may take to start playing.
    static constexpr auto kConfirm = std::chrono::seconds(12);
    // The player, once the web player and the playlists' record are set; none before.
    const std::shared_ptr<TidalPlayer>& tidalPlayer();
    // The ids of the playlists made are kept in `defaults` ("tidal.playlists").
    void keepPlaylistsIn(std::shared_ptr<Defaults> defaults) { made_ = std::make_shared<TidalMade>(std::move(defaults)); }
    // Once a run, while signed in: the playlists korvel made that are still in the
    // account (kept ids, or korvel's name and description) are deleted.
    void started() override;
    Task<void> sweep();
    // Forgets what the web player plays and drops a prepared playlist (the bridge
    // stopped, the account signed out).
    void reset();
    void stopped() override { reset(); }
    // The same clean-up at once, as after a sign-in here; `started` then sweeps no more
    // this run.
    Task<void> sweepNow();
    // Whether it keeps the playlists it makes, so a clean-up has something to do.
    bool keepsPlaylists() const { return made_ != nullptr; }
    static constexpr const char* kCantPlayHere = "That song can't play on TIDAL where this computer is.";

    // A phone's own sign-in; the page returns to `callback(origin)`.
    std::string signInSecret() override;
    std::string signInReturn(const std::string& origin) override { return callback(origin); }
    std::string signInPage(const std::string& loginID, const std::string& secret, const std::string& origin) override;
    // The code is exchanged with the verifier and the same redirect_uri the sign-in page
    // was opened with, as strict OAuth 2.0 servers require (RFC 6749, 4.1.3). The phone's
    // tokens are handed back, never kept here.
    Task<SignedIn> finishSignIn(std::string secret, std::string returnedTo, LoginFinish finish) override;
    // The sign-in page that returns to `redirect` with `state`, for the PKCE `secret`,
    // asking for the rights `scopes` (separated by blanks).
    std::string signInPageTo(const std::string& redirect, const std::string& state, const std::string& secret,
                             const std::string& scopes) const;
    // The rights asked for: a phone's sign-in reads its account's music; this computer's
    // own searches the catalogue as well, and makes the playlists songs to come play from.
    static constexpr const char* kPhoneScopes = "user.read collection.read playlists.read recommendations.read";
    static constexpr const char* kComputerScopes =
        "user.read search.read playlists.read playlists.write collection.read recommendations.read";

    // This computer's own sign-in: exchanges the code (sent back to `redirect`) and keeps
    // the tokens; forgets them.
    Task<TidalTokens> signInHere(std::string code, std::string verifier, std::string redirect);
    void forget();
    // Who is signed in on this computer: the account's user name (else its e-mail) and
    // country; none while signed out.
    struct Account {
        std::optional<std::string> name;  // the username, else the e-mail address
        std::optional<std::string> country;
        std::optional<std::string> username;
        std::optional<std::string> email;
    };
    std::optional<Account> account() const;
    std::optional<TidalTokens> tokens() const { return store_->tokens(); }
    // Whether TIDAL itself dropped this computer's tokens (it refused to renew them),
    // until the next sign-in or sign-out here.
    bool signedOutByService() const { return *signedOutByService_; }
    std::optional<std::string> accountName() const override;

    // Where a phone's sign-in page returns to, under the phone page's origin.
    static std::string callback(const std::string& origin);

private:
    // Runs a browse or look-up with the failures a phone can read.
    template <class T>
    static Task<T> forPhone(Task<T> task) {
        std::exception_ptr failure;
        try {
            co_return co_await std::move(task);
        } catch (...) {
            failure = std::current_exception();
        }
        rethrowForPhone(failure);
    }
    [[noreturn]] static void rethrowForPhone(std::exception_ptr failure);

    Endpoints endpoints_;
    Transport transport_;
    std::shared_ptr<SecretStore> secrets_;
    Executor& main_;
    std::shared_ptr<TidalTokenStore> store_;
    std::shared_ptr<TidalAPI> api_;
    std::shared_ptr<TidalBrowser> browser_;
    std::shared_ptr<BrowserPlayer> player_;
    TidalPlayer::Host host();
    std::shared_ptr<TidalMade> made_;
    std::shared_ptr<TidalPlayer> tidal_;
    ScopedJob opening_;  // the web player's page of a playlist, until it shows
    bool swept_ = false;
    ScopedJob sweeping_;
    std::shared_ptr<std::atomic<bool>> signedOutByService_ = std::make_shared<std::atomic<bool>>(false);
    // Held while this service lives: what the sign-out hook schedules on the main thread
    // goes ahead only then.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace korvel::app
