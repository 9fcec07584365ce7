#pragma once
// Which streaming services this computer plays for phones, and where: read from the
// user's own file `kFile` in korvel's data folder, a JSON object
//
//   {"tidal": {"api": "https://api.example/v2", "authorize": "https://login.example/authorize",
//              "token": "https://auth.example/v1/oauth2/token"}}
//
// "tidal" (optional) is where the service's web API and sign-in are; without it the
// service isn't set up here and phones are told so. Every address must be https, or
// plain http on this machine's loopback only; the API's carries no query. "client_id"
// (optional) replaces korvel's own client id; "web" (optional) the web player's origin.
// A "player" older files name is no longer used: songs play in the browser's web player.
// "apple" (optional) sets up Apple Music's web API with the maker's developer token
// ("developer_token", never shown or logged), this computer's "storefront" (default
// "us"), the phone sign-in page's service ("sign_in") and, for a stand-in, "api" and
// "web" (the web player's origin, where its songs play); without it phones are told
// Apple Music isn't set up here.
// A file that doesn't read sets up nothing, and says why.
//
// The services built from it open their songs in the browser with `open`, follow them
// as the browser's media player on `bus`, and keep this computer's own sign-in in
// `tokens`. That sign-in (Settings > Remote) returns from the
// service's page to "korvel://tidal", which the client must allow as a redirect.

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/player/apple/apple_account.h"
#include "app/player/apple/apple_music.h"
#include "app/player/apple/apple_web_player_launch.h"
#include "app/player/browser_player.h"
#include "app/player/music_service.h"
#include "app/player/web_catalogue.h"
#include "app/system/live_effects.h"

namespace korvel::app {

struct MusicSetup {
    static constexpr const char* kFile = "music.json";
    static constexpr std::size_t kMaxBytes = 64 * 1024;

    std::optional<WebCatalogue::Endpoints> tidal;
    std::optional<AppleMusic::Setup> apple;
    // Why a service the phones may ask for isn't set up here: the file is missing, or
    // what in it was refused. Said once in the log when the services are made.
    std::optional<std::string> note;

    // Nothing set up, for the reason `note`.
    static MusicSetup nothing(std::string note);
    // The setup `text` describes; nothing set up, with the note, when it doesn't read.
    static MusicSetup parse(const std::string& text);
    // The setup in the file at `path` (missing: nothing set up).
    static MusicSetup read(const std::filesystem::path& path);

    // The services by their wire names: "tidal" and "apple" when set up, over `transport`.
    std::map<std::string, std::shared_ptr<MusicService>> services(Transport transport, std::shared_ptr<SecretStore> tokens,
                                                                  BrowserPlayer::Connect bus, BrowserPlayer::Open open,
                                                                  Executor& main) const;

    // The same services reaching outside only through `effects`: their requests, the
    // browser's bus and the pages opened there pass the table's gate (music_gates.h), and
    // Apple Music's catalogue is reached through the table's Apple calls, which the
    // service itself answers (apple_calls.h), with the account `account` makes of it
    // (this computer's own sign-in; none: access restricted) and its web player started
    // where the music app is launched.
    struct Reached {
        std::map<std::string, std::shared_ptr<MusicService>> services;
        LiveEffects effects;                  // `effects` with the Apple calls answered
        std::shared_ptr<AppleMusic> apple;    // none when it isn't set up
        std::shared_ptr<AppleAccount> account;
        std::shared_ptr<AppleWebPlayerLaunch> launch;  // what `launchMusic` does; none when not set up
    };
    using MakeAccount = std::function<std::shared_ptr<AppleAccount>(std::shared_ptr<AppleMusic>)>;
    Reached throughEffects(LiveEffects effects, Transport transport, std::shared_ptr<SecretStore> tokens,
                           BrowserPlayer::Connect bus, BrowserPlayer::Open open, Executor& main,
                           MakeAccount account = nullptr) const;
};

}  // namespace korvel::app
