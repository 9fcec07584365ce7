#pragma once
// `AppDelegate`: the application process. It builds the long-lived services once (the
// daemon supervisor, the store), starts the supervisor and the store's loop, shows the
// status item and panel, answers quit requests by stopping the daemon first, opens the
// application's own "korvel:" URLs and renders snapshots. Main thread only.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QRect>
#include <QUrl>

#include "app/desktop/menu_bar_panel.h"
#include "app/shell/live_effects.h"
#include "app/shell/user_folders.h"
#include "app/store/eq_store.h"
#include "app/supervisor/daemon.h"

namespace korvel::app {

class AppDelegate {
public:
    // Where the daemon is and how it is started; the defaults are the installed ones.
    struct Setup {
        QUrl base = ZovClient::defaultBase();
        std::optional<std::filesystem::path> zovExecutable;
        std::vector<std::string> zovArguments;  // passed on to a child daemon
        std::shared_ptr<Defaults> defaults;     // the user's defaults; the settings file when none
        LiveEffects live = LiveEffects::system();
        std::optional<UserFolders> folders = UserFolders::real();
        // The environment's "KORVEL_…" values, read through this (tests hand in theirs).
        std::function<std::optional<std::string>(const char*)> environment;
    };

    AppDelegate(Executor& main, Setup setup);
    ~AppDelegate();
    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;

    // The one delegate of the process, while it lives.
    static AppDelegate* current;

    // The store, built on first use.
    EQStore& store();

    std::shared_ptr<Daemon> daemon;
    LiveEffects live;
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
    std::function<std::optional<QRect>(StatusItem&)> iconFrame = [](StatusItem& item) { return item.iconFrame(); };
    std::function<void(std::function<void()>)> iconLater;
    std::function<void(MenuBarPanel&)> openPanel = [](MenuBarPanel& panel) { panel.open(); };
    std::function<std::unique_ptr<StatusItem>()> makeItem = [] { return StatusItem::make(); };

    // Start-up: the application log, then `launch`, then the panel.
    void didFinishLaunching();
    void makePanel();
    void openPanelWhenPlaced();

    enum class TerminateReply { cancel, now, later };
    TerminateReply shouldTerminate();
    // Answers a `later` reply exactly once: true ends the process.
    std::function<void(bool)> replyToTerminate = [](bool) {};
    // The URLs the application was asked to open, as given: "korvel://signed-in?token=…"
    // finishes a sign-in, "korvel://confirmed" (host exactly so) looks at a pending one.
    void open(const std::vector<std::string>& urls);
    // The account's part of those URLs: finish a sign-in, look at a pending one now.
    std::function<void(const QUrl&)> finishSignIn = [](const QUrl&) {};
    std::function<void()> askNow = [] {};

    // The panel's one line: how the engine is doing.
    std::string statusLine();

private:
    void launch();
    Task<void> stopForQuit();
    void followStore();
    void snapshot(std::filesystem::path to);
    Task<void> renderSnapshot(std::filesystem::path to);
    std::optional<std::string> env(const char* name) const;

    Executor& main_;
    Setup setup_;
    std::unique_ptr<EQStore> store_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::uint64_t nextWait_ = 1;
    std::vector<ScopedJob> jobs_;
    ScopedJob storeLoop_;
};

}  // namespace korvel::app
