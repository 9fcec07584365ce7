#pragma once
// The effects table's Apple Music calls as this computer answers them. Linux has no
// Apple Music framework to ask, so the catalogue calls go to Apple's web API through
// `AppleMusic` (this computer's storefront, with the developer token of korvel's music
// services file), the access calls read this computer's own sign-in to Apple Music in
// the browser (`AppleAccount`), and the music app is started as Apple Music's web player
// in the browser (`AppleWebPlayerLaunch`). The table's gate stands before each, as
// before every call.
//
// Access, as the sign-in stands for it:
//   authorized     this computer is signed in (its token is kept);
//   notDetermined  it never signed in, or a sign-in waits for the browser;
//   denied         the last sign-in didn't finish (refused, or its page didn't open);
//   restricted     Apple Music isn't set up here: there is nothing to sign in to.
// Asking for access while it is not determined opens the sign-in page (the prompt), and
// answers once that sign-in is over (it ends by itself after `AppleAccount::kWait`).
//
// Main thread only: the answers' tasks are awaited there.

#include <memory>
#include <string>

#include "app/player/apple/apple_account.h"
#include "app/player/apple/apple_music.h"
#include "app/player/apple/apple_web_player_launch.h"
#include "app/system/live_effects.h"

namespace korvel::app {

struct AppleCalls {
    std::shared_ptr<AppleMusic> music;        // none: Apple Music isn't set up here
    std::shared_ptr<AppleAccount> account;    // none: access is restricted
    std::shared_ptr<AppleWebPlayerLaunch> launch;
    std::string developerToken;               // the music services file's; empty: none
    // How often a request for access looks whether its sign-in is over.
    Executor::Duration askEvery = std::chrono::milliseconds(250);

    // Answers the table's Apple Music calls with these.
    void answer(LiveEffects::Calls& calls) const;
    // `effects` with them answered so.
    LiveEffects over(const LiveEffects& effects) const;

    static MusicAccess access(AppleAccount* account);
};

}  // namespace korvel::app
