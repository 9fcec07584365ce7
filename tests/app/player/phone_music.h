#pragma once
// Phones play music on this computer, end to end: a paired phone speaks plain HTTP to the
// real korveld's phone listener; the application's player bridge holds the daemon's
// player stream with the streaming service its music services file sets up, a loopback
// stand-in of the service's web API (which counts what it is asked, and serves only what
// the service's published API has), and a browser scripted over MPRIS on a private D-Bus
// bus, whose web player shows the pages it is asked to open; the daemon hears what plays
// on that bus, and the test reads the browser back directly.

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include <QCryptographicHash>
#include <QUrlQuery>

#include "app/client/network.h"
#include "app/player/music_setup.h"
#include "app/player/player_bridge.h"
#include "tests/app/player/bridge_let_go.h"
#include "app/secrets/keychain.h"
#include "app/support/defaults.h"
#include "tests/app/account/account_service.h"
#include "tests/app/korveld_fixture.h"
#include "tests/app/memory_secret_store.h"
#include "tests/app/player/apple_fixture.h"
#include "tests/app/player/tidal_fixture.h"
#include "tests/platform/media/scripted_player.h"
#include "tests/zov/korveld/http_client.h"

namespace korvel::app::testing {

using korvel::testing::HttpConnection;
using PhoneReply = korvel::testing::HttpResponse;
using korvel::testing::ScriptedPlayer;

struct PhoneMusic : KorveldTest {
    // A title as someone may tag a song: markup that must stay text wherever it is shown.
    static constexpr const char* kMarkupTitle = R"(<img src="x" onerror="window.injected=1"><b>Loud</b>)";
    static constexpr const char* kClientID = "Qe7ZtuPd2mKrBx4W";
    static std::string queryValue(const std::string& pathOrUrl, const char* key);
    static std::string formValue(const std::string& body, const char* key);

    // The PKCE S256 challenge of a verifier, as RFC 7636 defines it: base64url(SHA-256), no padding.
    static std::string challengeOf(const std::string& verifier);

    // A PNG of 2 by 2 pixels.
    static std::string picture();

    // A song of "Band" on "Record"; one not playable here has no way to stream.
    static tidal::Resource song(const std::string& id, const std::string& title, bool playable = true);

    std::unique_ptr<ScriptedPlayer> webPlayer;  // the browser's media player
    std::vector<std::string> pagesOpened;       // the pages the browser was asked to open
    // The songs the browser's web player knows, by id: their titles.
    std::map<std::string, std::string> titles = {{"21", "Second"}, {"24", "Third"}, {"25", "Fourth"}};
    AccountService tidal{false};
    std::shared_ptr<MemorySecretStore> tokens =
        std::make_shared<MemorySecretStore>();
    std::shared_ptr<PhoneSignIns> logins = std::make_shared<PhoneSignIns>(std::make_shared<MemoryVault>());
    std::map<std::string, std::shared_ptr<MusicService>> services;  // the bridge's, as the music services file sets them up
    std::shared_ptr<AppleMusic> appleMusic;  // what answers the Apple calls, when set up
    LiveEffects effects = LiveEffects::inert();  // the table the services reach outside through
    std::shared_ptr<AppleWebPlayerLaunch> appleLaunch;  // what the table's `launchMusic` does, its lines in `logged`
    std::shared_ptr<PlayerBridge> bridge;
    // Called as the browser opens a page, before it shows it.
    std::function<void(const std::string& page)> opening = [](const std::string&) {};
    std::uint16_t phonePort = 0;
    std::string host;
    std::string cookie;
    std::string phoneID;

    // The bus the scripted browser serves on, and korveld and the bridge with it ("": one
    // of its own); the web player's origin the music services file names ("": the
    // service's own); and how the browser opens a page (by default the scripted one).
    virtual std::string busToJoin() const { return ""; }
    virtual std::string webOrigin() const { return ""; }
    virtual BrowserPlayer::Open opener() {
        return [this](const QUrl& page) -> std::optional<BrowserPlayer::Opened> { return load(page); };
    }
    // Whether Apple Music is set up too, served by the same stand-in under "apple/".
    virtual bool servesApple() const { return false; }
    // Where its music services file sends Apple Music's sign-in, and its web player's
    // origin ("": Apple's own).
    virtual std::string appleSignIn() const { return "https://sign-in.example/phones"; }
    virtual std::string appleWebOrigin() const { return ""; }
    std::vector<std::string> logged;  // the bridge's lines

    std::vector<std::string> daemonArguments() const override;
    // The daemon hears what plays from the browser's player, on its bus.
    std::unique_ptr<korvel::testing::DaemonProcess> launchDaemon() override;

    void SetUp() override;
    void TearDown() override;

    // The artist "Band" (two top songs, a similar artist, 60 albums served 50 a page by
    // cursor, pictures of its own and of an album, and a "picture" that is a page) and
    // the editorial playlist "Mix" of three songs.
    void serveArtistAndPlaylist();

    static constexpr const char* kPlaylistID = "0d5165ae-81e3-4864-ab7d-6f4d1e7d2a5c";

    // The browser opens a page: a song's page of the web player shows the song, playing.
    std::optional<std::string> load(const QUrl& page);
    // How long the web player says each song is: the catalogue's "PT3M25S".
    static constexpr std::int64_t kLengthUs = 205'000'000;

    // The service's web API: a search, an album of two songs (one not playable here), a
    // long album served 50 songs a page by cursor, an artist with 60 albums, a playlist
    // of three songs, and the sign-in. A search for "band" finds the artist and the
    // playlist.
    void serveCatalogue();

    // The phone's own music, for its own token only: its library's songs (two pages by
    // cursor), its playlists (its first token refused once, then refreshed), its albums
    // (the service is busy), and this computer's catalogue check of songs by id.
    void servePhonesOwn();

    // The playlist korvel makes for songs to come, `kShortLived`, as the service's web API
    // documents them (made, filled, listed, deleted), and songs 21, 24 and 25 streaming
    // here; the service keeps the ids it made in the defaults returned.
    static constexpr const char* kShortLived = "5f0c2a8e-1b2c-4d3e-8f40-0000000000be";
    std::shared_ptr<MemoryDefaults> serveShortLivedPlaylist();
    // The catalogue's songs by id (GET "/tracks" with "filter[id]"): those of `streaming`.
    void serveTracks(std::set<std::string> streaming);

    // The phone signs in to the service through this computer, as a browser would.
    void signInPhone();
    // The browser opens the sign-in page at `url`, and the phone finishes the sign-in with
    // what the service sent it back with: the finish's answer.
    json::Value followSignIn(const std::string& url);

    // The remote on, and one member phone paired on the plain listener, reached by the
    // machine's .local name.
    void pair();

    // One request of the phone; the bridge's work runs on this thread meanwhile.
    PhoneReply phone(const std::string& method, const std::string& target, const std::string& body = "");
    // One request of the phone while this computer's clock runs on a second at a time,
    // for what waits on it (a busy service's Retry-After).
    PhoneReply phoneWhileTimePasses(const std::string& method, const std::string& target);
    json::Value phoneJson(const std::string& method, const std::string& target, const std::string& body = "");
    std::size_t asked(const std::string& route) const;
    // Waits, as time passes for the bridge's announcements (a second of it for each tenth
    // of a second here, at most `rounds` of them), until the phone reads what `seen` wants
    // of GET /playing; what it read last.
    json::Value playingUntil(const std::function<bool(const json::Value&)>& seen, int rounds = 100);
    // Whether the browser's web player shows the song `title` and plays it, within a bound.
    bool plays(const std::string& title);
};

}  // namespace korvel::app::testing
