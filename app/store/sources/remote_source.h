#pragma once
// `RemoteView`: what the remote settings read of the store and the commands they send: the
// phone remote's state, its pairing and copied links, the music-party switches and the
// phones' music sign-ins on this computer. `RemoteDomain` answers it; a window keeps it in a
// `HeldView`. Reads are observed (see `PresetsSource`). Main thread only.

#include <optional>
#include <string>
#include <vector>

#include "app/store/sources/own_sign_in.h"
#include "app/wire/now_playing.h"
#include "app/wire/remote.h"

namespace korvel::app {

class RemoteView {
public:
    // Reads: the remote as last read, whether pairing is open and locked out, the phone
    // whose link was just copied, whether the pairing link was, and the music-party switches.
    virtual std::optional<Remote> remoteNow() = 0;
    virtual bool pairingShownNow() = 0;
    virtual bool pairingLockedOutNow() = 0;
    virtual std::optional<std::string> linkCopiedNow() = 0;
    virtual bool pairingLinkCopiedNow() = 0;
    // The text the enlarged QR code shows while it is open; none while it is closed.
    virtual std::optional<std::string> pictureQRTextNow() = 0;
    virtual std::optional<PlaybackSettings> playbackSettingsNow() = 0;
    // Whether the settings window is on screen (pairing stays open only while it is).
    virtual bool settingsVisibleNow() = 0;
    // Whether this computer's own music app plays for the phones ("streaming.apple").
    virtual bool streamingNow() = 0;
    // The music services ("apple", "tidal", in that order) a phone or guest signed in to
    // through this computer.
    virtual std::vector<std::string> phoneServices(const std::string& phoneID) = 0;
    // This computer's own TIDAL sign-in; none where TIDAL isn't set up.
    virtual std::optional<OwnSignIn> tidalSignIn() = 0;
    // This computer's own Apple Music sign-in, for its library; none where it isn't set up.
    virtual std::optional<OwnSignIn> appleLibrarySignIn() { return std::nullopt; }
    // What phones are told of Apple Music here; none while nothing was told yet.
    virtual std::optional<AppleForPhones> appleMusic() = 0;

    // Commands.
    virtual void setRemoteEnabled(bool on) = 0;
    virtual void showPairing(bool shown) = 0;
    // A fresh pairing code; the pairing link, of the plain listener with `unencrypted`.
    virtual void openPairing() = 0;
    virtual void copyPairingLink(bool unencrypted) = 0;
    virtual void copyLink(const std::string& phoneID) = 0;
    // Held for the enlarged QR code as it opens (its text) and closes (none).
    virtual void setPictureQRText(std::optional<std::string> text) = 0;
    virtual void rename(const std::string& phoneID, const std::string& from, const std::string& to) = 0;
    virtual void revoke(const std::string& phoneID) = 0;
    virtual void setGuestAccess(GuestAccess access) = 0;
    virtual void setGuestsBrowseLibrary(bool on) = 0;
    virtual void removeGuest(const std::string& guestID) = 0;
    virtual void removeAllGuests() = 0;
    virtual void setRemoteFallback(bool on) = 0;
    // None: the automatic choice.
    virtual void setRemoteInterface(std::optional<std::string> name) = 0;
    virtual void setProtectPlaying(bool on) = 0;
    virtual void setAutoplay(bool on) = 0;
    virtual void setStreaming(bool on) = 0;
    // Forgets every music sign-in of that phone or guest on this computer; the daemon is
    // not told.
    virtual void forgetSignIns(const std::string& phoneID) = 0;
    // Reads the phones' kept sign-ins, once a run.
    virtual void loadSignIns() = 0;

protected:
    ~RemoteView() = default;
};

}  // namespace korvel::app
