// The application's store: made on first use over the daemon's client, with the
// services the desktop gives it (the keychain, the players, the folder sync, the updates).
#include "app/desktop/app_delegate.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <unistd.h>

#include <QCoreApplication>
#include <QDesktopServices>
#include <QGuiApplication>

#include "app/client/network.h"
#include "app/desktop/app_commands.h"
#include "app/desktop/folder_chooser.h"
#include "app/desktop/phone_sign_ins_shown.h"
#include "app/desktop/store_secrets.h"
#include "app/measurement/live_measurement_makers.h"
#include "app/measurement/pipewire_mic_capture.h"
#include "app/player/apple/apple_account.h"
#include "app/player/music_setup.h"
#include "app/player/player_bridge.h"
#include "app/player/tidal_account.h"
#include "app/secrets/background_secret_store.h"
#include "app/secrets/background_sessions.h"
#include "app/secrets/background_vault.h"
#include "app/store/domains/account_domain.h"
#include "app/store/domains/editing_domain.h"
#include "app/store/domains/headphones_domain.h"
#include "app/store/domains/measurements_domain.h"
#include "app/store/domains/notices_domain.h"
#include "app/store/domains/notifiers.h"
#include "app/store/domains/plugins_domain.h"
#include "app/store/domains/sound_domain.h"
#include "app/store/domains/sync_domain.h"
#include "app/store/domains/windows_domain.h"
#include "app/store/connection_loop.h"
#include "app/store/eq_store.h"
#include "app/store/notifications.h"
#include "app/store/sources/settings_source.h"
#include "app/support/log.h"
#include "app/sync/folder_sync.h"
#include "app/system/korvel_links.h"
#include "app/system/open_at_login.h"
#include "app/ui/measure_room/measure_room_window.h"
#include "app/ui/menu_bar/output_devices.h"
#include "app/ui/panel/advice_line.h"
#include "app/ui/settings/export_diagnostics.h"
#include "app/ui/settings/settings_window.h"
#include "app/ui/sweep_tune/sweep_tune_window.h"
#include "app/ui/windowing/app_windows.h"
#include "app/updates/updates.h"
#include "platform/files/user_dirs.h"

namespace korvel::app {

using namespace std::chrono_literals;

namespace {

// This computer's own sign-ins run in the browser and come back as korvel:// links:
// something must open those.
std::function<bool(const QUrl&)> signInPageOpener(LiveEffects effects) {
    return [effects](const QUrl& page) {
        if (!effects.allowed("browser page " + page.host().toStdString())) return false;
        const char* set = std::getenv("HOME");
        const std::filesystem::path home = set && *set ? set : "/";
        if (auto done = claimKorvelLinks(QCoreApplication::applicationFilePath().toStdString(),
                                         platform::files::data_home(home) / "applications"))
            appLog("korvel: " + *done);
        return QDesktopServices::openUrl(page);
    };
}

}  // namespace

EQStore& AppDelegate::store() {
    if (!store_) makeStore();
    return *store_;
}

void AppDelegate::makeStore() {
    ZovClient client;
    client.base = setup_.base;
    if (setup_.transport) client.transport = *setup_.transport;
    storeHold_ = client.hold;
    // The store's secrets are the keychain's items, one store per service; a value
    // that cannot be kept is told as the shell's own are.
    Executor* mainThread = &main_;
    auto show = life_.weak([this](const AppMessage& message) { store().show(message); });
    const Tell tell = [show, mainThread](const AppMessage& message) {
        mainThread->post([show, message]() mutable { show(message); });
    };
    auto kept = folders ? std::make_shared<const UserFolders>(*folders) : nullptr;
    ServiceMakers makers = ServiceMakers::inert();
    makers.volumeKeys = [] { return desktopVolumeKeys(); };
    makers.account = [this](std::shared_ptr<SecretStore>, LiveEffects) { return makeAccount(); };
    makers.streamingPlayer = [this, tell, kept](const ZovClient& daemon, const Secrets& secrets, LiveEffects effects) {
        return phonesPlayer(daemon, secrets, std::move(effects), tell, kept);
    };
    Secrets secrets = keyringSecrets(tell);
    store_ = std::make_unique<EQStore>(client, main_, setup_.defaults, live, secrets,
                                       [this, kept]() -> std::shared_ptr<SeenMusic> {
                                           return SeenHistory::inFolder(
                                               main_, kept ? std::optional(kept->support) : std::nullopt);
                                       },
                                       kept, std::move(makers));
    wireStore(client);
}

Secrets AppDelegate::keyringSecrets(const Tell& tell) {
    // TIDAL's tokens are read and kept on the keyring's own thread, as the phones' are
    // (a keyring every call of which is refused, as under tests, answers at once).
    Secrets secrets = storeSecrets(setup_.keychain, tell);
    const bool keyring = !setup_.keychain.refusesAll();
    auto tidalKept = std::dynamic_pointer_cast<KeychainSecretStore>(secrets.tidal);
    if (keyring)
        secrets.tidal = std::make_shared<BackgroundSecretStore>(secrets.tidal, std::vector<std::string>{"tokens", "account"},
                                                                "TIDAL's sign-in",
                                                                [tidalKept] { return tidalKept && tidalKept->refused(); });
    return secrets;
}

std::shared_ptr<StreamingPlayer> AppDelegate::phonesPlayer(const ZovClient& daemon, const Secrets& secrets,
                                                           LiveEffects effects, const Tell& tell,
                                                           const std::shared_ptr<const UserFolders>& kept) {
    // The phones' music: their own sign-ins live in the keychain under each phone.
    // The streaming services are the ones the user's music services file sets up,
    // playing in their web players in the user's browser, followed on the session bus; one the file doesn't
    // set up answers phones that it isn't set up here, and the log says why once.
    // Links pasted on a phone are read through the system's safe page fetch.
    auto vault = std::make_shared<KeychainPhoneVault>(setup_.keychain, tell);
    auto logins = std::make_shared<PhoneSignIns>(
        setup_.keychain.refusesAll() ? std::shared_ptr<PhoneVault>(vault) : std::make_shared<BackgroundVault>(vault, main_));
    const MusicSetup music = kept ? MusicSetup::read(kept->support / MusicSetup::kFile)
                                  : MusicSetup::nothing("TIDAL isn't set up: no data folder");
    if (music.note) appLog("korvel: " + *music.note + "; phones can't play TIDAL on this computer");
    const auto openSignInPage = signInPageOpener(effects);
    auto makeAppleAccount = [this, tell, openSignInPage](std::shared_ptr<AppleMusic> apple) {
        return ownAppleAccount(std::move(apple), tell, openSignInPage);
    };
    // Every request of the music services, the browser's players on the bus and
    // the pages opened there pass the effects table's gate; Apple Music's
    // catalogue is reached through the table's Apple calls.
    MusicSetup::Reached reached = music.throughEffects(effects, qtTransport, secrets.tidal, BrowserPlayer::session(),
                                                       BrowserPlayer::inDefaultBrowser(), main_, makeAppleAccount);
    auto& services = reached.services;
    effects = reached.effects;
    auto bridge = std::make_shared<PlayerBridge>(daemon, main_, logins, services);
    bridge->readLinksWith([effects](std::string url) { return effects.fetchPage(std::move(url)); });
    // The Remote tab's Apple Music switch, kept in the user's defaults (off until set).
    bridge->appleOn = [defaults = setup_.defaults] {
        return defaults && defaults->boolean("streaming.apple").value_or(false);
    };
    // Apple Music's web player opens in the browser where its songs play.
    bridge->launchMusic = [effects] { effects.launchMusic(); };
    // The music library's player is the media player that counts on the session bus,
    // read while the switch is on, again as soon as a player there announces a change.
    bridge->readMusicWith(MusicControl::live(effects, bridge->appleOn).state,
                          [effects](std::function<void()> poke) { return effects.followMusic(std::move(poke)); });
    // Around a phone's song the other media players there are paused, the
    // browser's that plays the phones' songs aside: through the effects table too.
    auto tidalService = services.find("tidal");
    std::shared_ptr<MusicService> tidalMusic = tidalService == services.end() ? nullptr : tidalService->second;
    bridge->music = MusicControl::live(effects, bridge->appleOn);
    bridge->capture = life_.weak([this](const AnalyticsEvent& event) { analytics->capture(event); });
    bridge->signIns = phoneSignInsShown(logins);
    if (auto tidal = std::dynamic_pointer_cast<WebCatalogue>(tidalMusic)) {
        // Songs to come play from short-lived playlists, swept at the next start.
        tidal->keepPlaylistsIn(setup_.defaults);
        auto own = std::make_shared<TidalAccount>(tidal, secrets.tidal, main_);
        own->open = openSignInPage;
        own->capture = life_.weak([this](const AnalyticsEvent& event) { analytics->capture(event); });
        tidalAccount_ = own;
        bridge->tidal = own->shown();
    }
    if (reached.account) {
        appleAccount_ = reached.account;
        bridge->appleLibrary = reached.account->shown();
    }
    return bridge;
}

std::shared_ptr<AppleAccount> AppDelegate::ownAppleAccount(std::shared_ptr<AppleMusic> apple, const Tell& tell,
                                                           const std::function<bool(const QUrl&)>& open) {
    // This computer's own Apple Music library, for the phones' "On this computer":
    // MusicKit on the Web signs in in the browser; the token is kept in the Secret
    // Service, read off the main thread. The sign-in is also what stands for
    // Apple Music access here.
    auto kept = std::make_shared<KeychainSecretStore>(AppleAccount::kService, "korvel: Apple Music", setup_.keychain, tell);
    std::shared_ptr<SecretStore> own = kept;
    if (!setup_.keychain.refusesAll())
        own = std::make_shared<BackgroundSecretStore>(kept, std::vector<std::string>{"tokens"}, "Apple Music's sign-in",
                                                      [kept] { return kept->refused(); });
    apple->keepOwnIn(own);
    auto account = std::make_shared<AppleAccount>(apple, own, main_);
    account->open = open;
    account->capture = life_.weak([this](const AnalyticsEvent& event) { analytics->capture(event); });
    return account;
}

void AppDelegate::wireStore(const ZovClient& client) {
    // The room is measured with the session's PipeWire microphones.
    installRoomMeasurement(store_->measurements.makers, [] { return std::make_shared<PipeWireMicCapture>(); },
                           pipeWireMicrophones, main_);
    store_->windows.openSite = siteOpener();
    // Preset lists are decoded on a thread of their own: with thousands of presets one
    // takes longer than a frame.
    store_->connectionLoop.decodeOn = &ConnectionLoop::decodingThread();
    // The drag of a band lives while the left mouse button is held.
    store_->outside.pointerHeld = [] { return (QGuiApplication::mouseButtons() & Qt::LeftButton) != 0; };
    // The usage snapshot names the output's transport as the audio server tells it.
    store_->sound.transportType = [devices = outputDevices()](const std::string& uid) { return devices().transportType(uid); };
    // The convolver's impulse is chosen in a file dialog.
    store_->plugins.pickImpulse = [] { return chooseImpulseFile(); };
    // The store records its usage events, identities and choices into the usage client.
    analytics->feed(*store_->outside.analytics);
    store_->syncs.chooseFolder = [this](std::function<void(std::optional<std::string>)> answer) {
        chooseFolder(main_, "Choose the Sync Folder", std::move(answer));
    };
    analytics->dailyState = [this]() -> std::optional<AnalyticsEvent> {
        auto& provider = store_->outside.analytics->dailyState;
        return provider ? provider() : std::nullopt;
    };
    if (setup_.notificationCentre) wireNotices();
    // Sync with the user's other computers, through the folder the settings name.
    followFolderSync(*store_, FolderSyncPlace{client, &main_});
    connectWindows();
}

void AppDelegate::wireNotices() {
    store_->notices.makers = NotifierMakers::live();
    store_->notices.makers.centre = [this, make = setup_.notificationCentre] {
        std::shared_ptr<NotificationCentre> centre = make(main_);
        if (!centre) return centre;
        centre->setCategories(notificationCategories());
        centre->answered = life_.weak([this](const std::string& id, const std::string& action,
                                             const std::map<std::string, std::string>& info) {
            std::map<std::string, std::optional<std::string>> given(info.begin(), info.end());
            userNotificationAnswered(id, action, given);
        });
        return centre;
    };
}

}  // namespace korvel::app
