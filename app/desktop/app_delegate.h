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
#include "app/ui/menu_bar/status_menu.h"
#include "app/ui/panel/menu_bar_panel.h"
#include "app/ui/volume_hud/volume_hud.h"
#include "app/usage/analytics_client.h"
#include "app/secrets/keychain.h"
#include "app/runtime/lifetime.h"
#include "app/system/live_effects.h"
#include "app/system/user_folders.h"
#include "app/store/eq_store.h"
#include "app/store/sources/editor_source.h"
#include "app/store/sources/manage_presets_source.h"
#include "app/supervisor/daemon.h"

namespace korvel::app {

class TidalAccount;
class OutputDevices;
class UpdateFramework;

// A screen as onboarding places its window on it: the whole frame, the part free of
// panels and docks, and the notch (none on these desktops).
struct OnboardingScreen {
    QRect frame;
    QRect visible;
    std::optional<QRect> notch;
    static std::vector<OnboardingScreen> all();
    // Centred under the icon and 8 px inside the sides of the icon's screen, 4 px below
    // the icon where it fits; without an icon (or with it in a notch) 8 px from the right
    // edge of the first screen's free part, below its top; (0, 0) without screens.
    static QPoint origin(QSize size, std::optional<QRect> icon, const std::vector<OnboardingScreen>& screens);
};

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

    // The windows the store asks for, each made on first use through its maker and then
    // kept; the makers give the preset editor and Manage Presets, and plain titled windows
    // for the others, unless replaced. A window gets the narrow
    // source the store makes for it, never the store.
    struct WindowMakers {
        std::function<std::unique_ptr<QWidget>(SettingsSource, SettingsTab, Defaults&)> settings;
        std::function<std::unique_ptr<QWidget>(EditorSource, Defaults&)> editor;
        std::function<std::unique_ptr<QWidget>(HeldView<ManagePresetsView>)> managePresets;
        std::function<std::unique_ptr<QWidget>(HeldView<AutoPresetsSource>)> autoPresets;
        std::function<std::unique_ptr<QWidget>(MeasureRoomSource)> measureRoom;
        static WindowMakers shells();
    };
    WindowMakers windowMakers = WindowMakers::shells();
    std::unique_ptr<QWidget> settingsWindow;
    std::unique_ptr<QWidget> editorWindow;
    std::unique_ptr<QWidget> managePresetsWindow;
    std::unique_ptr<QWidget> autoPresetsWindow;
    std::unique_ptr<QWidget> measureRoomWindow;
    std::unique_ptr<QWidget> sweepTuneWindow;
    // Shows the settings window (on the store's tab when it is made) in front; while
    // onboarding runs, the onboarding window instead.
    void showSettings();
    // Shows the Measure Room window; a hidden one is made anew over the store's run.
    void measureRoom();
    // Shows the Sweep Tune window over the store's session.
    void showSweepTune();
    void showEditor();
    void showManagePresets();
    void showAutoPresets();
    // Hands the store and its notifiers the hooks that open windows and the panel.
    void connectWindows();
    // "Import…": leaves the edit session, then imports the filter file `pickFilterFile`
    // chooses (the open dialog unless replaced).
    std::function<std::optional<std::filesystem::path>()> pickFilterFile;
    void chooseImportFile(EQStore& store);

    // Snapshot mode ("KORVEL_SNAPSHOT" names the PNG file): the band of
    // "KORVEL_SNAPSHOT_BAND" (an optional sign, then digits; a negative number names
    // none), and the settings tab "KORVEL_SNAPSHOT_SETTINGS" names exactly (else the
    // panel is drawn).
    static std::optional<int> snapshotBand(const std::optional<std::string>& text);
    static std::optional<SettingsTab> snapshotTab(const std::optional<std::string>& text);
    // Draws the panel once the daemon answered, or the settings window on `tab` after at
    // most about five seconds, into the PNG file `to`, then quits.
    void snapshot(std::filesystem::path to);
    void snapshotSettings(SettingsTab tab, std::filesystem::path to);
    // "KORVEL_SNAPSHOT_WINDOW" set to "editor": the preset editor is drawn instead, on
    // the preset and band the other snapshot variables name.

    // A captured volume key changes the output's volume, which the display then shows;
    // the store's volume keys are captured while the output's volume is set in software.
    std::unique_ptr<VolumeHUD> volumeHUD = VolumeHUD::make();
    void volumeKeyPressed(VolumeKey key, bool fine);

    // Start-up: the application log, then `launch`, then the panel.
    void didFinishLaunching();
    void makePanel();
    // The application's status item and panel over the panel's source, on `item`; the
    // status menu reaches the application through `menu`. A source without its own export
    // command gets the export dialog's.
    static std::unique_ptr<MenuBarPanel> statusPanel(PanelSource source, Executor& main, StatusMenu::Hooks menu,
                                                     std::unique_ptr<StatusItem> item);
    // Exports the preset on screen: once the daemon holds it, the save dialog with the
    // format choice, shown as an application window.
    static std::function<void()> exportPresetFile(HeldView<PresetsView> presets, Executor& main);
    // What the status menu reaches in this application (the system's outputs through the
    // session's audio server, made on first use).
    StatusMenu::Hooks menuHooks();
    // The session's output devices, reached on the first call of what this gives.
    std::function<OutputDevices&()> outputDevices();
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
    std::unique_ptr<QWidget> onboardingWindow;
    std::unique_ptr<StatusItem> onboardingItem;
    std::optional<QPoint> onboardingPlaced;  // where the window was last put
    std::optional<QPoint> onboardingKept;    // where the user left it when it closed
    bool onboardingWaits = false;            // a placement waits for the icon
    // Onboarding shows a page.
    bool onboardingShowing();
    void showOnboarding();
    void finishOnboarding();
    // The onboarding window closed (by the user or by the finish).
    void onboardingClosed();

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
    // Looks for the item's icon up to `tries` more times, `iconLater` apart, while
    // `alive` holds; then `done` with the frame found (or none) and the looks taken.
    void waitForIcon(StatusItem* item, int tries, std::function<bool()> alive,
                     std::function<void(std::optional<QRect>, int)> done);
    void placeOnboarding(std::optional<QRect> icon, int looks);
    void launch();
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
    void followVolume();
    Task<void> renderSnapshot(std::filesystem::path to);
    Task<void> renderSettings(std::filesystem::path to);
    // KORVEL_OPEN_WINDOW: opens one window once the daemon answers ("settings", "editor",
    // "manage-presets", "auto-presets", "measure-room", "sweep-tune" or "panel") and logs
    // its frame, as the window system placed it.
    Task<void> openAtStart(std::string which);
    Task<void> renderEditor(std::filesystem::path to);
    void showKept(std::unique_ptr<QWidget>& window, const std::function<std::unique_ptr<QWidget>()>& make);
    std::optional<std::string> env(const char* name) const;
    // A client of the daemon with a hold of its own.
    ZovClient newClient() const;

    Executor& main_;
    Setup setup_;
    std::shared_ptr<void> wakes_;
    std::unique_ptr<EQStore> store_;
    std::shared_ptr<AccountClient> account_;
    // This computer's own TIDAL sign-in, while the phones' player has one.
    std::weak_ptr<TidalAccount> tidalAccount_;
    std::shared_ptr<EngineHold> storeHold_;  // the store's client's, which the update holds
    std::function<OutputDevices&()> outputDevices_;  // see outputDevices()
    // The delegate's life as its hooks see it: they do nothing once it is gone.
    Lifetime life_;
    std::uint64_t nextWait_ = 1;
    SettingsTab snapshotTab_ = SettingsTab::general;  // the tab a Settings snapshot draws
    std::vector<ScopedJob> jobs_;
    ScopedJob storeLoop_;
};

}  // namespace korvel::app
