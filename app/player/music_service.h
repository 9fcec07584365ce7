#pragma once
// One streaming service as the phones' player uses it: its pages, playing a queued song,
// and a phone's own sign-in to it. A failure meant for the phone's user is a
// `MusicServiceError`, whose text is the sentence the phone shows.

#include <memory>
#include <optional>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/runtime/task.h"
#include "app/system/music_link.h"
#include "app/wire/browse.h"
#include "app/wire/player_commands.h"
#include "app/wire/player_reports.h"
#include "app/wire/streaming_search.h"

namespace korvel::app {

struct MusicServiceError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// The service doesn't know what was asked for (a song, album or list gone or never there).
struct MusicNotInCatalogue : MusicServiceError {
    using MusicServiceError::MusicServiceError;
};
// The sign-in a request was made with is missing, or the service refused it.
struct MusicSignedOut : MusicServiceError {
    using MusicServiceError::MusicServiceError;
};

// The service refused the user's own token (HTTP `status`, 401 or 403): the sign-in is to
// be made again.
struct MusicTokenRefused : MusicSignedOut {
    MusicTokenRefused(const std::string& sentence, int status) : MusicSignedOut(sentence), status(status) {}
    int status;
};

// The service didn't confirm this computer's region; the text says how it answered
// ("HTTP 401", "no answer") and holds no token.
struct RegionUnchecked : MusicServiceError {
    using MusicServiceError::MusicServiceError;
};

// The player that plays the service's songs here can't be seen now (it doesn't answer):
// what it does is unknown, which is neither "stopped" nor what plays on this computer.
struct PlayerUnseen : std::runtime_error {
    PlayerUnseen() : std::runtime_error("the player can't be seen") {}
};

class SecretStore;

class MusicService {
public:
    virtual ~MusicService() = default;
    // The service as the phone's user knows it.
    virtual std::string title() const = 0;
    // Why this computer can't play it now; none when it can.
    virtual std::optional<std::string> why() const = 0;
    // Whether this computer is signed in to it (what its player does is told only then).
    virtual bool signedIn() const { return !why().has_value(); }
    // The desktop player that plays its songs here, by the name what plays on this
    // computer gives it ("app"), while that player runs; none while none does.
    virtual std::optional<std::string> player() const { return std::nullopt; }
    // That player's name on the session bus ("org.mpris.MediaPlayer2.chromium.instance42"),
    // once it showed a song; none before, or when it isn't a media player there.
    virtual std::optional<std::string> playerBus() const { return std::nullopt; }
    // What the player that plays its songs here does, as that player itself tells; none
    // when only what plays on this computer can tell; `PlayerUnseen` when its player
    // can't be seen now.
    virtual Task<std::optional<PlayerState>> playerState();
    // Pauses its song where it plays here; true when one was playing and is paused.
    virtual Task<bool> pause();
    virtual Task<BrowsePage> page(PlayerBrowse request) = 0;
    // Songs and albums for the phone's player search (at most 25 and 10); the "search"
    // page's songs and albums where the service asks nothing else for it.
    virtual Task<StreamingSearch> playerSearch(std::string q);
    // One item of the catalogue by kind and id, in this computer's region; none when the
    // catalogue has no such item. Services without look-ups by id find nothing.
    virtual Task<std::optional<BrowseItem>> linked(MusicLink::Kind kind, std::string id);
    // The catalogue's song of a recording by its ISRC (see `Browsing::isrc`), in this
    // computer's region, a playable one first; none when it has none or can't look.
    virtual Task<std::optional<BrowseItem>> recorded(std::string isrc);
    // This computer's region of the catalogue ("NO"), once known.
    virtual std::optional<std::string> region() const { return std::nullopt; }
    // The region as the service itself confirms it; fails with `RegionUnchecked` when the
    // service can't be asked or doesn't confirm it. Services that can't be asked give
    // `region()`.
    virtual Task<std::optional<std::string>> checkedRegion();
    // Who is signed in to it on this computer (a user name, else an e-mail address).
    virtual std::optional<std::string> accountName() const { return std::nullopt; }
    // A song's catalogue album and artist, and whether its album is a compilation; fails
    // when it can't be told. Services without look-ups by id can't tell.
    virtual Task<PlayerIdentityResult> identity(std::string id);
    // Plays `entry` now, or after the current song when `append`; `then` follows it.
    virtual Task<void> play(QueueEntry entry, std::vector<QueueEntry> then, bool append) = 0;
    // The phones' player started following korveld (once a run matters).
    virtual void started() {}
    // The bridge stopped following the daemon: what plays is no longer its to follow.
    virtual void stopped() {}

    // The same service with another sign-in (a phone's own, its tokens kept in `tokens`
    // under "tokens"), to browse that account's own music; none when it can't browse so.
    virtual std::shared_ptr<MusicService> signedInAs(std::shared_ptr<SecretStore> tokens);
    // Which of the songs `ids` this computer's sign-in can play here, and in which region;
    // `MusicSignedOut` when this computer isn't signed in.
    struct Availability {
        std::optional<std::string> region;
        std::set<std::string> found;
        std::map<std::string, BrowseItem> songs;  // of those found, the catalogue's record where it sent one
    };
    virtual Task<Availability> available(std::vector<std::string> ids);

    // A phone's own sign-in: first what only this computer keeps to finish it (a PKCE
    // verifier), then the page the phone opens for the sign-in `loginID` (which comes
    // back as the page's state) and returns from to `signInReturn(origin)`, the address
    // under the phone page's `origin` that the finish names again.
    virtual std::string signInSecret();
    virtual std::string signInReturn(const std::string& origin);
    virtual std::string signInPage(const std::string& loginID, const std::string& secret, const std::string& origin);
    // What a finished sign-in gives: the account as phones see it ({"name", "country",
    // "storefront"}) and the tokens kept for the phone in the secret store.
    struct SignedIn {
        json::Value account;
        std::string tokens;
    };
    // `returnedTo`: where the sign-in page returned to, which the service checks again.
    virtual Task<SignedIn> finishSignIn(std::string secret, std::string returnedTo, LoginFinish finish);
};

}  // namespace korvel::app
