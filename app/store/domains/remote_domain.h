#pragma once
// `RemoteDomain`: the phone remote as the store keeps it: the remote's state as the daemon
// last reported it, its pairing window and the phones it knows, the copied links, the
// guests, the listener's settings and the music-party switches, and every write that
// changes them. A write shows its change at once where it can, and the daemon's reply,
// while still current, replaces the state. It answers the remote settings' `RemoteView`.
// Main thread only.

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/client/reply_gate.h"
#include "app/runtime/executor.h"
#include "app/runtime/observed.h"
#include "app/runtime/task.h"
#include "app/store/sources/remote_source.h"
#include "app/store/store_shared.h"
#include "app/wire/now_playing.h"
#include "app/wire/remote.h"
#include "app/wire/remote_requests.h"

namespace korvel::app {

class PhoneMeasurement;
class StreamingPlayer;

class RemoteDomain final : public RemoteView {
public:
    // What the domain asks of the rest of the application.
    struct Hooks {
        // Puts the text on the clipboard as plain text.
        std::function<void(const std::string&)> copy;
        // Takes the ticket of `topic` now and runs `clear` after `span` unless a newer mark
        // of it came meanwhile (`copied`: on the copied marks' wait).
        std::function<void(ReplyGate::Topic topic, Executor::Duration span, bool copied, std::function<void()> clear)>
            clearLater;
        std::function<bool()> settingsVisible;
        // The player of the phones' songs; none in a store made without one.
        std::function<StreamingPlayer*()> player;
    };

    RemoteDomain(StoreShared& shared, Hooks hooks);
    RemoteDomain(const RemoteDomain&) = delete;
    RemoteDomain& operator=(const RemoteDomain&) = delete;

    // The pairing window as the remote settings show it, the phones already paired when it
    // opened, the copied links and the enlarged QR code's text.
    const Observed<bool>& pairingShown() const { return pairingShown_; }
    const Observed<std::set<std::string>>& pairingKnown() const { return pairingKnown_; }
    const Observed<bool>& pairingLockedOut() const { return pairingLockedOut_; }
    // The phone whose link was just copied.
    const Observed<std::optional<std::string>>& linkCopied() const { return linkCopied_; }
    const Observed<bool>& pairingLinkCopied() const { return pairingLinkCopied_; }
    const Observed<std::optional<std::string>>& pictureQRText() const { return pictureQRText_; }
    // The remote's state and the music-party switches as last read.
    const Observed<std::optional<Remote>>& remote() const { return remote_; }
    const Observed<std::optional<PlaybackSettings>>& playbackSettings() const { return playbackSettings_; }
    // Whether this computer's own music app plays for the phones, kept as "streaming.apple".
    const Observed<bool>& streaming() const { return streaming_; }
    // Runs `then` after every change of the remote's state.
    void whenRemoteChanges(std::function<void(const std::optional<Remote>& previous)> then) {
        remote_.onChange(std::move(then));
    }
    // Told whether the phone remote runs, after the player bridge and the phone
    // measurement; unset: nobody else listens.
    std::function<void(bool)> followRemoteRunning;
    // Tells the player bridge, the phone measurement and `followRemoteRunning` whether the
    // phone remote runs now.
    void followStreaming(PhoneMeasurement& phone);

    // Reads what the user's defaults keep of the remote.
    void readDefaults();
    // The daemon is lost: nothing of the remote can be trusted any more.
    void lost();
    // A read's or an event's state: counts the phones paired since pairing opened and
    // locks pairing out after too many wrong codes.
    void setRemote(const Remote& next);
    void adoptPlayback(std::optional<PlaybackSettings> settings);
    // The data of a "remote" and of a "streaming" event; throw when it does not decode,
    // changing nothing.
    void remoteCame(const std::string& data);
    void streamingCame(const std::string& data);
    // GET /remote, shown through `setRemote` while no newer read, write or reconnect
    // overtook it; throws the client's failure. `rereadRemote` goes on whatever it gives.
    Task<void> readRemote();
    Task<void> rereadRemote();

    // `RemoteView`: what the remote settings read and change.
    std::vector<std::string> phoneServices(const std::string& phoneID) override;
    std::optional<OwnSignIn> tidalSignIn() override;
    std::optional<OwnSignIn> appleLibrarySignIn() override;
    std::optional<AppleForPhones> appleMusic() override;
    void setRemoteEnabled(bool on) override;
    void showPairing(bool shown) override;
    void openPairing() override;
    void copyPairingLink(bool unencrypted) override;
    void copyLink(const std::string& phoneID) override;
    void rename(const std::string& phoneID, const std::string& from, const std::string& to) override;
    void revoke(const std::string& phoneID) override;
    void setGuestAccess(GuestAccess access) override;
    void setGuestsBrowseLibrary(bool on) override;
    void removeGuest(const std::string& guestID) override;
    void removeAllGuests() override;
    void setRemoteFallback(bool on) override;
    void setRemoteInterface(std::optional<std::string> name) override;
    void setProtectPlaying(bool on) override;
    void setAutoplay(bool on) override;
    void setStreaming(bool on) override;
    void forgetSignIns(const std::string& phoneID) override;
    void loadSignIns() override;

private:
    // `RemoteView`: the state as the remote settings read it, through that view alone.
    std::optional<Remote> remoteNow() override { return remote_.get(); }
    bool pairingShownNow() override { return pairingShown_.get(); }
    bool pairingLockedOutNow() override { return pairingLockedOut_.get(); }
    std::optional<std::string> linkCopiedNow() override { return linkCopied_.get(); }
    bool pairingLinkCopiedNow() override { return pairingLinkCopied_.get(); }
    std::optional<std::string> pictureQRTextNow() override { return pictureQRText_.get(); }
    void setPictureQRText(std::optional<std::string> text) override { pictureQRText_.set(std::move(text)); }
    std::optional<PlaybackSettings> playbackSettingsNow() override { return playbackSettings_.get(); }
    bool settingsVisibleNow() override { return hooks_.settingsVisible && hooks_.settingsVisible(); }
    bool streamingNow() override { return streaming_.get(); }

    // Sends a request answering the remote's state; a reply still current replaces
    // `remote`; a failure is reported and, with `readingOnFailure`, the state read again.
    void writeRemote(bool readingOnFailure, std::function<Task<Remote>()> request);
    void readPlayback();
    void setPlayback(PlaybackSettingsRequest change);
    // The player bridge, if the application has one.
    StreamingPlayer* player() const;
    void postRemote(RemoteRequest request);
    // Shows one music-party switch at once and sends it alone.
    void setPlaybackFlag(bool PlaybackSettings::*flag, std::optional<bool> PlaybackSettingsRequest::*asked, bool on);

    StoreShared& shared_;
    Hooks hooks_;
    Observed<bool> pairingShown_{false};
    Observed<std::set<std::string>> pairingKnown_;
    Observed<bool> pairingLockedOut_{false};
    Observed<std::optional<std::string>> linkCopied_;
    Observed<bool> pairingLinkCopied_{false};
    Observed<std::optional<std::string>> pictureQRText_;
    Observed<std::optional<Remote>> remote_;
    Observed<std::optional<PlaybackSettings>> playbackSettings_;
    Observed<bool> streaming_{false};
};

}  // namespace korvel::app
