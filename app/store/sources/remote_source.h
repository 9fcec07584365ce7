#pragma once
// `RemoteSource`: what the remote settings read of the store and the commands they send:
// the phone remote's state, its pairing and copied links. Made by the store; once the
// store is gone every read answers nothing and every command does nothing. Reads are
// observed (see `PresetsSource`). Main thread only.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/store/sources/own_sign_in.h"
#include "app/wire/now_playing.h"
#include "app/wire/remote.h"

namespace korvel::app {

struct RemoteSource {
    // Reads.
    std::function<std::optional<Remote>()> remote;
    std::function<bool()> pairingShown;
    std::function<bool()> pairingLockedOut;
    std::function<std::optional<std::string>()> linkCopied;  // the phone whose link was just copied
    std::function<bool()> pairingLinkCopied;
    std::function<std::optional<PlaybackSettings>()> playbackSettings;  // the music-party switches
    // Whether the daemon lists that plugin as on (one it does not list counts as on).
    std::function<bool(const std::string& pluginID)> pluginEnabled;
    // Whether the settings window is on screen.
    std::function<bool()> settingsVisible;
    // The music services ("apple", "tidal", in that order) a phone or guest signed in to
    // through this computer.
    std::function<std::vector<std::string>(const std::string& phoneID)> phoneServices;
    // This computer's own TIDAL sign-in; none where TIDAL isn't set up.
    std::function<std::optional<OwnSignIn>()> tidalSignIn;
    // What phones are told of Apple Music here; none while nothing was told yet.
    std::function<std::optional<AppleForPhones>()> appleMusic;

    // Commands.
    std::function<void(bool)> setRemoteEnabled;
    std::function<void(bool)> showPairing;
    std::function<void(const std::string& phoneID)> copyLink;
    std::function<void(const std::string& phoneID)> revoke;
    std::function<void(GuestAccess)> setGuestAccess;
    std::function<void(bool)> setGuestsBrowseLibrary;
    std::function<void(bool)> setRemoteFallback;
    // None: the automatic choice.
    std::function<void(std::optional<std::string> name)> setRemoteInterface;
    std::function<void(bool)> setProtectPlaying;
    std::function<void(bool)> setAutoplay;
    // A fresh pairing code; the pairing link, of the plain listener with `unencrypted`.
    std::function<void()> openPairing;
    std::function<void(bool unencrypted)> copyPairingLink;
    std::function<void(const std::string& phoneID, const std::string& from, const std::string& to)> rename;
    std::function<void(const std::string& guestID)> removeGuest;
    std::function<void()> removeAllGuests;
    // Forgets every music sign-in of that phone or guest on this computer; the daemon is
    // not told.
    std::function<void(const std::string& phoneID)> forgetSignIns;
    // Reads the phones' kept sign-ins, once a run.
    std::function<void()> loadSignIns;
};

}  // namespace korvel::app
