#pragma once
// Apple Music as the phones' player uses it, over Apple's web API: the catalogue of this
// computer's storefront (search, albums, artists, playlists, songs by id, charts, an
// item by id, a song's album and artist) with the developer token of korvel's music
// services file, and a phone's own library, recently played and recommendations with the
// phone's own user token, which its sign-in through this computer seals for a one-time
// key of this computer's (see apple_sealing.h) and the phone sign-ins keep.
//
// Apple gives Linux no player of its own: its songs play in Apple Music's web player
// (MusicKit on the Web) in the user's browser, signed in there, and are followed as the
// browser's media player (see browser_player.h). That web player takes no songs to come:
// each song opens when it is next.
//
// Bounded: a list walk costs at most `kMostPagesWalked` requests (a phone's offset
// further off is refused); songs by id are asked at most `kMostIDs` at once; names and
// titles are cut to `kMaxText` bytes. Main thread only.

#include <memory>
#include <optional>
#include <string>

#include <QUrl>

#include "app/client/http.h"
#include "app/player/apple/apple_api.h"
#include "app/player/apple/apple_document.h"
#include "app/player/browser_player.h"
#include "app/player/music_service.h"
#include "app/runtime/executor.h"

namespace korvel::app {

class AppleMusic final : public MusicService {
public:
    struct Setup {
        QUrl api = QUrl("https://api.music.apple.com");
        QUrl signIn;  // the phone sign-in page's service; its "/login/apple" seals the token
        std::string developerToken;
        std::string storefront = "us";  // this computer's catalogue
        QUrl web = QUrl("https://music.apple.com");  // the web player, where the songs play
    };
    static constexpr int kMostPagesWalked = 4;
    static constexpr std::int64_t kPage = 100;
    static constexpr std::size_t kMostIDs = 300;
    static constexpr std::size_t kMaxText = 200;
    static constexpr const char* kCantPlayHere = "That song can't play on Apple Music where this computer is.";
    static constexpr const char* kTooFar = "That's too far into the list to open at once. Page through it from the start.";
    static constexpr const char* kNotChecked = "Apple Music on this computer couldn't check that sign-in. Try again.";
    // This computer's own library asked for while it isn't signed in to Apple Music.
    static constexpr const char* kComputerSignedOut =
        "This computer isn't signed in to Apple Music. Sign in on it in korvel's Remote settings.";

    // `userToken`: the phone's own, for its library; none for the catalogue alone.
    AppleMusic(Setup setup, Transport transport, Executor& main, std::optional<std::string> userToken = std::nullopt);

    std::string title() const override { return "Apple Music"; }
    std::optional<std::string> why() const override { return std::nullopt; }
    // Where a line about a refused check goes (the application's log by default).
    std::function<void(const std::string&)> log;

    // Without a user token, this computer's own library and picks are read with the token
    // kept in `keepOwnIn`'s store ("tokens", as a phone's sign-in is kept).
    Task<BrowsePage> page(PlayerBrowse request) override;
    void keepOwnIn(std::shared_ptr<SecretStore> own) { own_ = std::move(own); }
    // The catalogue's songs and albums (25 of each asked for), artwork at 120 by 120.
    Task<StreamingSearch> playerSearch(std::string q) override;
    Task<std::optional<BrowseItem>> linked(MusicLink::Kind kind, std::string id) override;
    // GET "songs" of the catalogue with "filter[isrc]".
    Task<std::optional<BrowseItem>> recorded(std::string isrc) override;
    std::optional<std::string> region() const override { return setup_.storefront; }
    // GET "storefronts/{storefront}" with the developer token: the storefront when Apple
    // answers it, else `RegionUnchecked` with the answer's HTTP status.
    Task<std::optional<std::string>> checkedRegion() override;
    // The song's catalogue album, its artist, and whether the album is a compilation:
    // the song with its albums, then the album with its artists.
    Task<PlayerIdentityResult> identity(std::string id) override;
    // GET "songs" of the catalogue with "ids", at most `kMostIDs` songs a request: those
    // that carry play parameters stream here.
    Task<Availability> available(std::vector<std::string> ids) override;
    // The entry, a catalogue song that streams here (asked of the catalogue first), opens
    // in the web player; an append is refused (`BrowserPlayer::Site::cantQueue`). Until
    // `playWith` is called nothing plays.
    Task<void> play(QueueEntry entry, std::vector<QueueEntry> then, bool append) override;
    void playWith(std::shared_ptr<BrowserPlayer> player) { player_ = std::move(player); }
    // The browser that shows the last song opened, as in WebCatalogue.
    std::optional<std::string> player() const override { return player_ ? player_->name() : std::nullopt; }
    std::optional<std::string> playerBus() const override { return player_ ? player_->busName() : std::nullopt; }
    Task<std::optional<PlayerState>> playerState() override;
    Task<bool> pause() override;
    // The phone's sign-in kept in `tokens` ("tokens": {"token", "storefront"}).
    std::shared_ptr<MusicService> signedInAs(std::shared_ptr<SecretStore> tokens) override;

    // A phone's own sign-in: a one-time P-256 key, the sign-in page given its public half
    // (with the login id and the phone page's origin), and the finish ({"id", "e", "c"})
    // opened with it and checked by asking the user's storefront.
    std::string signInSecret() override;
    std::string signInReturn(const std::string& origin) override { return origin; }
    std::string signInPage(const std::string& loginID, const std::string& secret, const std::string& origin) override;
    Task<SignedIn> finishSignIn(std::string secret, std::string returnedTo, LoginFinish finish) override;

    // Validates a storefront ("us", "gb"): two to eight lower-case letters.
    static bool isStorefront(const std::string& text);

private:
    // A catalogue list from its start, pages of 100, until it holds more than `past` +
    // 100 items or ends; whether it ended.
    struct Walked {
        std::vector<AppleResource> items;
        bool ended = false;
    };
    Task<Walked> walk(std::vector<std::string> segments, std::int64_t past) const;
    Task<std::optional<AppleResource>> head(std::vector<std::string> segments, AppleAPI::Query query) const;
    Task<BrowsePage> catalogue(PlayerBrowse request, std::int64_t offset);
    Task<BrowsePage> library(PlayerBrowse request, std::int64_t offset);
    std::vector<std::string> catalog(std::vector<std::string> rest) const;

    Setup setup_;
    std::shared_ptr<SecretStore> own_;  // this computer's own sign-in; none for a phone's
    Transport transport_;
    Executor& main_;
    AppleAPI api_;
    std::shared_ptr<BrowserPlayer> player_;
};

}  // namespace korvel::app
