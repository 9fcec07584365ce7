#pragma once
// Apple Music as the phones' player reaches it: its catalogue and this computer's library
// through the effects table's Apple Music calls (browse, search, an item by id, a song's
// identity, songs by id, the storefront), which the live table answers with the same
// `AppleMusic` (see apple_calls.h); its songs' playing in the web player, its player's
// state and the phones' own sign-ins are that service's, whose requests and bus pass the
// table's gate on their own (music_gates.h). Main thread only.

#include <memory>

#include "app/player/apple/apple_music.h"
#include "app/system/live_effects.h"

namespace korvel::app {

class AppleThroughEffects final : public MusicService {
public:
    AppleThroughEffects(std::shared_ptr<AppleMusic> music, LiveEffects effects)
        : music_(std::move(music)), effects_(std::move(effects)) {}

    std::string title() const override { return music_->title(); }
    std::optional<std::string> why() const override { return music_->why(); }
    bool signedIn() const override { return music_->signedIn(); }
    std::optional<std::string> player() const override { return music_->player(); }
    std::optional<std::string> playerBus() const override { return music_->playerBus(); }
    Task<std::optional<PlayerState>> playerState() override { return music_->playerState(); }
    Task<bool> pause() override { return music_->pause(); }

    Task<BrowsePage> page(PlayerBrowse request) override { return effects_.appleBrowse(std::move(request)); }
    Task<StreamingSearch> playerSearch(std::string q) override { return effects_.appleSearch(std::move(q)); }
    Task<std::optional<BrowseItem>> linked(MusicLink::Kind kind, std::string id) override;
    Task<std::optional<BrowseItem>> recorded(std::string isrc) override { return music_->recorded(std::move(isrc)); }
    std::optional<std::string> region() const override { return music_->region(); }
    Task<std::optional<std::string>> checkedRegion() override;
    std::optional<std::string> accountName() const override { return music_->accountName(); }
    Task<PlayerIdentityResult> identity(std::string id) override { return effects_.appleIdentity(std::move(id)); }
    Task<Availability> available(std::vector<std::string> ids) override;
    Task<void> play(QueueEntry entry, std::vector<QueueEntry> then, bool append) override {
        return music_->play(std::move(entry), std::move(then), append);
    }
    void started() override { music_->started(); }
    void stopped() override { music_->stopped(); }

    std::shared_ptr<MusicService> signedInAs(std::shared_ptr<SecretStore> tokens) override {
        return music_->signedInAs(std::move(tokens));
    }
    std::string signInSecret() override { return music_->signInSecret(); }
    std::string signInReturn(const std::string& origin) override { return music_->signInReturn(origin); }
    std::string signInPage(const std::string& loginID, const std::string& secret, const std::string& origin) override {
        return music_->signInPage(loginID, secret, origin);
    }
    Task<SignedIn> finishSignIn(std::string secret, std::string returnedTo, LoginFinish finish) override {
        return music_->finishSignIn(std::move(secret), std::move(returnedTo), std::move(finish));
    }

    const std::shared_ptr<AppleMusic>& music() const { return music_; }

private:
    std::shared_ptr<AppleMusic> music_;
    LiveEffects effects_;
};

}  // namespace korvel::app
