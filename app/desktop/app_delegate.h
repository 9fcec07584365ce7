#pragma once
// `AppDelegate`: the application process. It builds the long-lived services once (the
// daemon supervisor, the store), starts the supervisor and the store's loop, shows the
// status item and panel, answers quit requests by stopping the daemon first, opens the
// application's own "korvel:" URLs and renders snapshots. Main thread only.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QDesktopServices>
#include <QUrl>
#include <QWidget>

#include "app/account/account_client.h"
#include "app/desktop/kept_windows.h"
#include "app/desktop/onboarding_presence.h"
#include "app/desktop/onboarding_screen.h"
#include "app/desktop/snapshot_mode.h"
#include "app/ui/menu_bar/status_menu.h"
#include "app/ui/panel/menu_bar_panel.h"
#include "app/ui/volume_hud/volume_hud.h"
#include "app/usage/analytics_client.h"
#include "app/secrets/keychain.h"
#include "app/runtime/lifetime.h"
#include "app/system/live_effects.h"
#include "app/system/user_folders.h"
#include "app/client/zov_client.h"
#include "app/runtime/observed.h"
#include "app/runtime/task.h"
#include "app/support/defaults.h"
#include "app/store/sources/editor_source.h"
#include "app/store/sources/manage_presets_source.h"
#include "app/supervisor/daemon.h"

namespace korvel::app {

class EQStore;
class NotificationCentre;
class TidalAccount;
class AppleAccount;
class AppleMusic;
class StreamingPlayer;
struct Secrets;
class OutputDevices;
class UpdateFramework;

class AppDelegate {
public:
    struct Onboarding;
    // Where the daemon is and how it is started; the defaults are the installed ones.
    struct Setup {
        QUrl base = ZovClient::defaultBase();
        // How the daemon is reached; the network's when none (tests hand in their own).
        std::optional<Transport> transport;
        std::optional<std::filesystem::path> zovExecutable;
        std::vector<std::string> zovArguments;  // passed on to a child daemon
        std::shared_ptr<Defaults> defaults;     // the user's defaults; the settings file when none
        LiveEffects live = LiveEffects::system();
        std::optional<UserFolders> folders = UserFolders::real();
        // The environment's "KORVEL_…" values, read through this (tests hand in theirs).
        std::function<std::optional<std::string>(const char*)> environment;
        // Where secrets are kept.
        KeychainCalls keychain = KeychainCalls::system();
        // Usage reports: the project key and the batch address (without both, none).
        std::optional<std::string> analyticsKey = AnalyticsClient::keyFromEnvironment();
        std::optional<QUrl> analyticsEndpoint = AnalyticsClient::endpointFromEnvironment();
        // The desktop's notification centre, made when the first notice is due; none: the
        // notifiers post nothing.
        std::function<std::shared_ptr<NotificationCentre>(Executor&)> notificationCentre;
        // The computer's wakes from sleep: `woke` runs on the main thread at each, for as
        // long as what this returns is kept; none: wakes are not followed.
        std::function<std::shared_ptr<void>(Executor&, std::function<void()> woke)> watchWakes;
        // The bus the desktop's look is read and followed on; none: the session's.
        std::optional<std::string> lookBus;
        // The onboarding model, made at start-up over the store; none: no onboarding.
        std::function<std::shared_ptr<Onboarding>(AppDelegate&)> makeOnboarding;
        // Software updates: the application's information (it names the key that signs
        // updates) and the update framework; this build has neither, so it keeps the
        // inert updater.
        std::optional<std::map<std::string, std::variant<std::string, bool, double>>> information;
        std::function<std::unique_ptr<UpdateFramework>()> updateFramework;
        // Opens one of korvel's own web pages (help, contact) in the desktop's browser.
        std::function<void(const QUrl&)> openWebPage = [](const QUrl& page) { QDesktopServices::openUrl(page); };
    };

    AppDelegate(Executor& main, Setup setup);
    ~AppDelegate();
    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;

    // The one delegate of the process, while it lives.
    static AppDelegate* current;
    Executor& mainExecutor() { return main_; }

    // The store, built on first use.
    EQStore& store();
    // Opens a page of korvel's site by its path ("/terms") through `Setup::openWebPage`.
    std::function<void(std::string path)> siteOpener() const;

    std::shared_ptr<Daemon> daemon;
    LiveEffects live;
    std::unique_ptr<AnalyticsClient> analytics;
    // The secret stores; a value that cannot be kept is told to the user as a notice.
    KeychainSecrets secrets;
    std::optional<UserFolders> folders;
    bool quitting = false;
    bool launched = false;
    std::unique_ptr<MenuBarPanel> panel;

    // The pending request to open the panel once its icon has a place.
    struct OpenWait {
        std::uint64_t id = 0;
        int closings = 0;
    };
    std::optional<OpenWait> openWait;
    // Where the icon is on screen; runs an action a little later; opens the panel.
    std::function<std::optional<QRect>(StatusItem&)> iconFrame = [](StatusItem& item) { return IconPlace::frame(&item); };
    std::function<void(std::function<void()>)> iconLater;
    std::function<void(MenuBarPanel&)> openPanel = [](MenuBarPanel& panel) { panel.open(); };
    std::function<std::unique_ptr<StatusItem>()> makeItem = [] { return StatusItem::make(); };

    // The windows the store asks for, each made on first use and then kept.
    KeptWindows windows;
    // Shows the settings window (on the store's tab when it is made) in front; while
    // onboarding runs, the onboarding window instead.
    void showSettings();
    // Shows the Measure Room window; a hidden one is made anew over the store's run.
    void measureRoom();
    // Shows the Sweep Tune window over the store's session.
    void showSweepTune();
    void showEditor();
    // "Import…": leaves the edit session, then imports the filter file `pickFilterFile`
    // chooses (the open dialog unless replaced).
    std::function<std::optional<std::filesystem::path>()> pickFilterFile;
    void chooseImportFile(EQStore& store);

    // A captured volume key changes the output's volume, which the display then shows;
    // the store's volume keys are captured while the output's volume is set in software.
    std::unique_ptr<VolumeHUD> volumeHUD = VolumeHUD::make();
    void volumeKeyPressed(VolumeKey key, bool fine);

    // Start-up: the application log, then `launch`, then the panel, made on later turns
    // of the main thread (`makePanel` makes it at once; opening it makes it if not yet).
    void didFinishLaunching();
    void makePanel();
    // The application's status item and panel over the panel's source, on `item`; the
    // status menu reaches the application through `menu`. A source without its own export
    // command gets the export dialog's.
    static std::unique_ptr<MenuBarPanel> statusPanel(PanelSource source, Executor& main, StatusMenu::Hooks menu,
                                                     std::unique_ptr<StatusItem> item);
    void openPanelWhenPlaced();

    // Software updates: the installer's preparation (unsaved edits asked about, a solo
    // ended, a measurement given 3 s, the edit summary sent and the usage queue kept);
    // false when the install must not go on now.
    Task<bool> prepareForUpdate();

    enum class TerminateReply { cancel, now, later };
    // Refused while an update is prepared or a quit is under way; immediate while an
    // update replaces the application; unsaved edits are asked about first.
    TerminateReply shouldTerminate();
    // The process ends: the edit summary is sent and the usage queue kept.
    void willTerminate();
    // A snapshot asked for ("KORVEL_SNAPSHOT") could not be drawn: the program ends with a failure.
    bool snapshotFailed() const { return snapshot_ && snapshot_->failed(); }
    // The application is opened again while it runs: onboarding comes back; nothing else
    // opens. Always false (nothing more is done).
    bool shouldHandleReopen();
    // The application came to the front, or left it.
    void didBecomeActive();
    void didResignActive();
    // The terminate request: quits at once, later, or not at all, as `shouldTerminate`.
    void terminate();
    // Answers a `later` reply exactly once: true ends the process.
    std::function<void(bool)> replyToTerminate = [](bool) {};
    // The URLs the application was asked to open, as given: "korvel://signed-in?token=…"
    // finishes a sign-in, "korvel://confirmed" (host exactly so) looks at a pending one,
    // "korvel://tidal?…" finishes this computer's own TIDAL sign-in.
    void open(const std::vector<std::string>& urls);
    // The account's part of those URLs: finish a sign-in, look at a pending one now.
    std::function<void(const QUrl&)> finishSignIn = [](const QUrl&) {};
    std::function<void()> askNow = [] {};
    // Finishes this computer's own TIDAL sign-in with a "korvel://tidal" link.
    std::function<void(const QUrl&)> finishTidalSignIn = [](const QUrl&) {};

    // The panel's one line: how the engine is doing.
    std::string statusLine();

    // First-run onboarding: its model while onboarding runs (its pages and window are the
    // onboarding's own, made through `Setup::makeOnboarding`). Until it finishes the
    // panel does not exist; a temporary status item stands in for it and brings the
    // onboarding window back.
    struct Onboarding {
        Observed<std::optional<std::string>> step;  // the page shown; none once it ended
        std::function<std::unique_ptr<QWidget>()> makeOnboardingWindow;
        // The window's origin for its size, under the icon's frame (or none), on the screens.
        std::function<QPoint(QSize, std::optional<QRect>, const std::vector<OnboardingScreen>&)> onboardingOrigin =
            OnboardingScreen::origin;
        // Resumes at the stored step, or starts, or stays finished.
        std::function<void()> begin = [] {};
        // A stored step lies past the one that checks the capture: the engine may run.
        std::function<bool()> audioAllowed = [] { return true; };
        // The window closed before the end; the account was confirmed by the e-mailed
        // link; the application came back to the front while onboarding waited for it.
        std::function<void()> windowClosed = [] {};
        std::function<void()> confirmedFromEmail = [] {};
        bool movesOnWhenActive = false;
        std::function<void()> done = [] {};
        // Set by the delegate: the capture check starts the engine; the last page finishes.
        std::function<void()> startEngine = [] {};
        std::function<void()> finish = [] {};
    };
    std::shared_ptr<Onboarding> onboarding;
    // Its window and the status item that stands in for the panel meanwhile.
    OnboardingPresence onboardingPresence{*this};

    // The desktop's notifications. Answers reach the store's notifiers once launched, and
    // are dropped before; the notifiers decide what may show while the application is in
    // front.
    std::function<void(const std::string& id, const std::string& action,
                       const std::map<std::string, std::string>& info)>
        notificationAnswered = [](const std::string&, const std::string&, const std::map<std::string, std::string>&) {};
    std::function<bool(const std::string& id)> notificationMayShow = [](const std::string&) { return true; };
    enum class Presentation { none, bannerAndList };
    // `info` holds the notification's own values; any value that is not text makes it
    // count as holding none.
    void userNotificationAnswered(const std::string& id, const std::string& action,
                                  const std::map<std::string, std::optional<std::string>>& info);
    Presentation userNotificationWillPresent(const std::string& id);

private:
    friend class OnboardingPresence;
    void showManagePresets();
    void showAutoPresets();
    // Hands the store and its notifiers the hooks that open windows and the panel.
    void connectWindows();
    // Exports the preset on screen: once the daemon holds it, the save dialog with the
    // format choice, shown as an application window.
    static std::function<void()> exportPresetFile(HeldView<PresetsView> presets, Executor& main);
    // What the status menu reaches in this application (the system's outputs through the
    // session's audio server, made on first use).
    StatusMenu::Hooks menuHooks();
    // The session's output devices, reached on the first call of what this gives.
    std::function<OutputDevices&()> outputDevices();
    // Finishes this computer's own Apple Music sign-in with a "korvel://apple" link.
    std::function<void(const QUrl&)> finishAppleSignIn = [](const QUrl&) {};
    // Looks for the item's icon up to `tries` more times, `iconLater` apart, while
    // `alive` holds; then `done` with the frame found (or none) and the looks taken.
    void waitForIcon(StatusItem* item, int tries, std::function<bool()> alive,
                     std::function<void(std::optional<QRect>, int)> done);
    void launch();
    // Takes the sign-in links: the account's, and this computer's own TIDAL and Apple Music.
    void linkSignIns();
    Task<void> stopForQuit();
    // Before launch: stops the daemon's service only when one is enabled.
    Task<void> quitBeforeLaunch();
    void startQuitting();
    void startUpdates();
    // The account client over the keyring's sessions and the service `KORVEL_ACCOUNT_URL`
    // names; its links and its launch step.
    std::shared_ptr<AccountClient> makeAccount();
    void followAccount();
    void followEnabled();
    void makePanelSoon();
    void nextPanelTurn(std::size_t weight);
    void followVolume();
    // KORVEL_OPEN_WINDOW: opens one window once the daemon answers ("settings", "editor",
    // "manage-presets", "auto-presets", "measure-room", "sweep-tune", "panel" or
    // "auto-presets-add", the add sheet over its window) and logs its frame, as the window
    // system placed it.
    Task<void> openAtStart(std::string which);
    std::optional<std::string> env(const char* name) const;
    // A client of the daemon with a hold of its own.
    ZovClient newClient() const;
    // The store, made over the daemon's client with the desktop's services
    // (app_delegate_store.cpp).
    using Tell = std::function<void(const AppMessage&)>;
    void makeStore();
    Secrets keyringSecrets(const Tell& tell);
    // The phones' music player, with this computer's own TIDAL and Apple Music sign-ins.
    std::shared_ptr<StreamingPlayer> phonesPlayer(const ZovClient& daemon, const Secrets& secrets, LiveEffects effects,
                                                  const Tell& tell, const std::shared_ptr<const UserFolders>& kept);
    std::shared_ptr<AppleAccount> ownAppleAccount(std::shared_ptr<AppleMusic> apple, const Tell& tell,
                                                  const std::function<bool(const QUrl&)>& open);
    void wireStore(const ZovClient& client);
    void wireNotices();

    Executor& main_;
    Setup setup_;
    std::shared_ptr<void> wakes_;
    std::shared_ptr<void> look_;  // the desktop's colour scheme followed
    std::unique_ptr<EQStore> store_;
    std::shared_ptr<AccountClient> account_;
    // This computer's own TIDAL sign-in, while the phones' player has one.
    std::weak_ptr<TidalAccount> tidalAccount_;
    std::weak_ptr<AppleAccount> appleAccount_;  // this computer's own Apple Music sign-in
    std::shared_ptr<EngineHold> storeHold_;  // the store's client's, which the update holds
    std::function<OutputDevices&()> outputDevices_;  // see outputDevices()
    // The delegate's life as its hooks see it: they do nothing once it is gone.
    Lifetime life_;
    std::uint64_t nextWait_ = 1;
    std::vector<ScopedJob> jobs_;
    // Snapshot mode's drawing, while it runs.
    std::unique_ptr<SnapshotMode> snapshot_;
    ScopedJob storeLoop_;
};

}  // namespace korvel::app
