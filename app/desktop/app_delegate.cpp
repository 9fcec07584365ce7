#include "app/desktop/app_delegate.h"

#include "app/store/eq_store.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>

#include <QDesktopServices>
#include <QMessageBox>
#include <QSysInfo>
#include <QUrlQuery>
#include <QPointer>
#include <QWindow>

#include "app/account/account_address.h"
#include "app/client/network.h"
#include "app/desktop/app_commands.h"
#include "app/desktop/app_window_makers.h"
#include "app/secrets/background_sessions.h"
#include "app/ui/windowing/app_windows.h"
#include "app/desktop/appearance.h"
#include "app/desktop/desktop_look.h"
#include "app/ui/auto_presets/add_auto_preset_sheet.h"
#include "app/ui/auto_presets/auto_presets_window.h"
#include "app/ui/export_preset/export_panel.h"
#include "app/ui/menu_bar/output_devices.h"
#include "app/store/store_editor_view.h"
#include "app/store/tips/tips.h"
#include "app/ui/graph/response_graph.h"
#include "app/ui/panel/content_view.h"
#include "app/support/site.h"
#include "app/ui/panel/editor_pinned.h"
#include "app/ui/panel/panel_header.h"
#include "app/ui/panel/volume_row.h"
#include "app/ui/panel/panel_footer.h"
#include "app/ui/panel/sound_drawer.h"
#include "app/ui/settings/export_diagnostics.h"
#include "app/ui/sweep_tune/sweep_tune_window.h"
#include "app/measurement/pipewire_mic_capture.h"
#include "app/desktop/store_secrets.h"
#include "app/secrets/background_secret_store.h"
#include "app/secrets/background_vault.h"
#include "app/player/apple/apple_account.h"
#include "app/player/tidal_account.h"
#include "app/player/player_bridge.h"
#include "app/sync/folder_sync.h"
#include "app/diagnostics/app_log.h"
#include "app/diagnostics/diagnostics_export.h"
#include "app/system/open_at_login.h"
#include "app/desktop/update_questions.h"
#include "app/updates/updates.h"
#include "app/support/log.h"
#include "app/store/connection_loop.h"
#include "app/store/domains/account_domain.h"
#include "app/store/domains/band_solo.h"
#include "app/store/domains/context_domain.h"
#include "app/store/domains/editing_domain.h"
#include "app/store/domains/headphones_domain.h"
#include "app/store/domains/health_domain.h"
#include "app/store/domains/measurements_domain.h"
#include "app/store/domains/messages_domain.h"
#include "app/store/domains/notices_domain.h"
#include "app/store/domains/plugins_domain.h"
#include "app/store/domains/presets_domain.h"
#include "app/store/domains/quit_domain.h"
#include "app/store/domains/sound_domain.h"
#include "app/store/domains/sync_domain.h"
#include "app/store/domains/volume_domain.h"
#include "app/store/domains/windows_domain.h"
#include "app/store/drag_hold.h"
#include "app/store/sources/editor_source.h"
#include "app/store/sources/manage_presets_source.h"
#include "app/store/sources/panel_source.h"
#include "app/store/sources/settings_source.h"

namespace korvel::app {

using namespace std::chrono_literals;

AppDelegate* AppDelegate::current = nullptr;

namespace {

// A sign-in link's exchange: the store's sign-in follow-up, or the failure as the last error; a
// superseded attempt shows nothing. The exchange may end after the application let go of
// its store (at quit): `store` answers the store only while it lives, else nothing.
Task<void> signInFromLink(std::shared_ptr<AccountClient> account, std::function<EQStore*()> store, QUrl link) {
    std::optional<AppMessage> failed;
    try {
        auto finishing = account->finishSignIn(std::move(link));
        User user = co_await std::move(finishing);
        EQStore* signedInTo = store();
        if (signedInTo && signedInTo->accounts.signedIn) {
            auto following = signedInTo->accounts.signedIn(std::move(user));
            co_await std::move(following);
        }
        co_return;
    } catch (const ReplyGate::Dropped&) {
        co_return;
    } catch (const std::exception& e) {
        failed = AppMessage::failure(e);
    }
    if (EQStore* shown = store()) shown->messages.putError(*failed);
}

}  // namespace

AppDelegate::AppDelegate(Executor& main, Setup setup)
    : live(setup.live), folders(setup.folders), main_(main), setup_(std::move(setup)) {
    if (!setup_.defaults) setup_.defaults = settingsDefaults();
    // Answers go to the store's notifiers (a test may put its own hooks in their place).
    notificationAnswered = [this](const std::string& id, const std::string& action,
                                  const std::map<std::string, std::string>& info) {
        store().notices.notificationAnswered(id, action, info);
    };
    notificationMayShow = [this](const std::string& id) { return store().notices.notificationMayShow(id); };
    if (!setup_.environment)
        setup_.environment = [](const char* name) -> std::optional<std::string> {
            const char* value = std::getenv(name);
            return value ? std::optional<std::string>(value) : std::nullopt;
        };
    iconLater = IconPlace::later(main_);
    windows.makers = appWindowMakers(main_, [this] { return store().panelSource(); }, setup_.defaults);
    // The supervisor's client has a hold of its own, never shared with the store's.
    Daemon::Options options;
    options.client.base = setup_.base;
    if (setup_.transport) options.client.transport = *setup_.transport;
    options.launch = Daemon::launchDefault(*setup_.defaults);
    options.live = live;
    if (folders) options.log = folders->logs / "korveld.log";
    options.zovExecutable = setup_.zovExecutable;
    options.zovArguments = setup_.zovArguments;
    daemon = Daemon::make(main_, std::move(options));
    OpenAtLogin::shared().use(std::make_shared<MainAppLoginItem>(live));
    bool reports = setup_.analyticsKey && setup_.analyticsEndpoint;
    analytics = std::make_unique<AnalyticsClient>(main_, setup_.analyticsKey, setup_.analyticsEndpoint,
                                                  setup_.defaults, reports);
    analytics->sendThrough(live);
    // Secrets may be written off the main thread; the notice is shown on it.
    Executor* mainThread = &main_;
    auto show = life_.weak([this](const AppMessage& message) { store().show(message); });
    secrets = KeychainSecrets::keychain(setup_.keychain, [show, mainThread](const AppMessage& message) {
        mainThread->post([show, message]() mutable { show(message); });
    }, setup_.defaults);
    // The account reads and writes its session on the keyring's own thread: a Secret
    // Service that never answers holds up neither the launch nor the panel.
    secrets.sessions = std::make_shared<BackgroundSessions>(secrets.sessions);
    linkSignIns();
    DiagnosticsExport::shared().choose = [] { return chooseDiagnosticsFile(); };
    pickFilterFile = [] { return chooseFilterFile(); };
    std::optional<std::filesystem::path> logs;
    if (folders) logs = folders->logs;
    DiagnosticsExport::shared().write = [logs, live = live, base = setup_.base](std::filesystem::path to) {
        return DiagnosticsExport::exportTo(std::move(to), logs, live, revealDiagnostics, base);
    };
    current = this;
}

void AppDelegate::linkSignIns() {
    // A sign-in link is taken only while this application's own web sign-in waits for it.
    finishSignIn = life_.weak([this](const QUrl& link) {
        if (!account_ || !account_->handoffPending()) {
            appLog("korvel: a sign-in link came while no sign-in from this computer waited for it; ignored");
            return;
        }
        jobs_.emplace_back(
            spawn(main_, signInFromLink(account_, life_.weak([this]() -> EQStore* { return store_.get(); }), link)));
    });
    askNow = life_.weak([this] {
        if (account_) account_->askNow();
    });
    finishAppleSignIn = life_.weak([this](const QUrl& link) {
        if (auto own = appleAccount_.lock())
            own->finish(link);
        else
            appLog("korvel: an Apple Music sign-in link came while Apple Music isn't set up on this computer; ignored");
    });
    finishTidalSignIn = life_.weak([this](const QUrl& link) {
        if (auto own = tidalAccount_.lock())
            own->finish(link);
        else
            appLog("korvel: a TIDAL sign-in link came while TIDAL isn't set up on this computer; ignored");
    });
}

AppDelegate::~AppDelegate() {
    life_.end();
    // The windows and the panel read the store through their sources, and a window's own
    // work (Sweep Tune's flow) reaches the store as it ends: they go before the store,
    // which as a later member would go first.
    for (std::unique_ptr<QWidget>* window : {&windows.sweepTune, &windows.measureRoom, &windows.editor, &windows.managePresets,
                                             &windows.autoPresets, &windows.settings})
        window->reset();
    panel.reset();
    if (current == this) current = nullptr;
}

std::optional<std::string> AppDelegate::env(const char* name) const { return setup_.environment(name); }

ZovClient AppDelegate::newClient() const {
    ZovClient client;
    client.base = setup_.base;
    if (setup_.transport) client.transport = *setup_.transport;
    return client;
}

void AppDelegate::chooseImportFile(EQStore& target) {
    auto pick = pickFilterFile;
    ImportCommand::importing([pick] { return pick ? pick() : std::nullopt; })(target);
}

std::function<void(std::string path)> AppDelegate::siteOpener() const {
    return [open = setup_.openWebPage](std::string path) {
        open(QUrl(QString::fromUtf8(kSiteOrigin) + QString::fromStdString(path)));
    };
}

void AppDelegate::showSettings() {
    if (onboardingPresence.showing()) {
        onboardingPresence.show();
        return;
    }
    analytics->capture(events::settingsOpened());
    store().windows.settingsShown(true);
    KeptWindows::show(windows.settings, [this] { return windows.makers.settings(store().settingsSource(), store().windows.settingsTab().peek(), *setup_.defaults); });
}

void AppDelegate::measureRoom() {
    // A visible window is brought forward; a closed one is made again over the one run.
    if (!windows.measureRoom || !windows.measureRoom->isVisible()) windows.measureRoom = windows.makers.measureRoom(store().measurements.measureRoomSource());
    if (windows.measureRoom) AppWindows::shared().show(windows.measureRoom.get());
}

void AppDelegate::showSweepTune() {
    KeptWindows::show(windows.sweepTune, [this] { return std::make_unique<SweepTuneWindow>(store().measurements.sweepTuneSource(), main_); });
}

void AppDelegate::showEditor() {
    KeptWindows::show(windows.editor, [this] { return windows.makers.editor(store().editorSource(), *setup_.defaults); });
}

void AppDelegate::showManagePresets() {
    KeptWindows::show(windows.managePresets, [this] { return windows.makers.managePresets(store().managePresetsSource()); });
}

void AppDelegate::showAutoPresets() {
    KeptWindows::show(windows.autoPresets, [this] { return windows.makers.autoPresets(store().context.autoPresetsSource()); });
}

void AppDelegate::connectWindows() {
    EQStore& s = *store_;
    // Every hook holds the delegate weakly: once it is gone they do nothing.
    auto weakly = [this](void (AppDelegate::*hook)()) { return life_.weak([this, hook] { (this->*hook)(); }); };
    s.windows.openSettings = weakly(&AppDelegate::showSettings);
    s.windows.openEditor = weakly(&AppDelegate::showEditor);
    s.windows.openManagePresets = weakly(&AppDelegate::showManagePresets);
    s.windows.openAutoPresets = weakly(&AppDelegate::showAutoPresets);
    s.editorView().chooseImportFile = life_.weak([this] { chooseImportFile(store()); });
    // The notifiers are made on first use: each gets its hooks as it is made.
    NotifierMakers makers = s.notices.makers;
    auto openPanel = weakly(&AppDelegate::openPanelWhenPlaced);
    s.notices.makers.clipping = [make = makers.clipping, openPanel](ClippingNotifier::Inputs inputs) {
        auto made = make(std::move(inputs));
        if (made) made->openPanel = openPanel;
        return made;
    };
    s.notices.makers.reminder = [make = makers.reminder, openPanel](ReminderNotifier::Inputs inputs) {
        auto made = make(std::move(inputs));
        if (made) made->openPanel = openPanel;
        return made;
    };
    s.notices.makers.device = [this, make = makers.device](DeviceNotifier::Inputs inputs) {
        auto made = make(std::move(inputs));
        if (!made) return made;
        made->onboarding = life_.weak([this] { return onboardingPresence.showing(); });
        made->openOutputs = life_.weak([this] {
            store().windows.showSettingsTab(SettingsTab::outputs);
            showSettings();
        });
        made->openHeadphones = life_.weak([this](std::optional<std::string> search) {
            store().headphones.openPicker(std::move(search));
            openPanelWhenPlaced();
        });
        return made;
    };
    if (s.volumes.keys()) s.volumes.keys()->onPress = life_.weak([this](VolumeKey key, bool fine) { volumeKeyPressed(key, fine); });
}

void AppDelegate::followVolume() {
    life_.follow(main_, [this] {
        const auto& volume = store().volumes.volume().get();
        if (store().volumes.keys()) store().volumes.keys()->update(volume && volume->software);
    });
}

void AppDelegate::volumeKeyPressed(VolumeKey key, bool fine) {
    store().volumes.pressVolumeKey(key, fine);
    if (const auto& volume = store().volumes.volume().peek()) volumeHUD->show(*volume);
}

void AppDelegate::didFinishLaunching() {
    keepAppLog(folders ? std::optional<std::filesystem::path>(folders->logs) : std::nullopt, ::isatty(2) == 1,
               UserFiles::disk());
    store();
    // A snapshot draws the panel or a window of a running application, and a window
    // opened at the start is one of those: no first run.
    if (setup_.makeOnboarding && !env("KORVEL_SNAPSHOT") && !env("KORVEL_OPEN_WINDOW")) {
        // A first run that cannot be set up still leaves the equaliser to run.
        try {
            onboarding = setup_.makeOnboarding(*this);
        } catch (const std::exception& e) {
            appLog(std::string("korvel: onboarding could not start: ") + e.what());
            onboarding.reset();
        }
    }
    if (onboarding) {
        // The model's hooks hold the delegate weakly (the model may outlive it).
        onboarding->startEngine = life_.weak([this] { daemon->run(); });
        onboarding->finish = life_.weak([this] { onboardingPresence.finish(); });
        std::weak_ptr<Onboarding> model = onboarding;
        store().accounts.confirmedFromEmail = [model] {
            if (auto held = model.lock()) held->confirmedFromEmail();
        };
    }
    launch();
    if (onboarding) onboarding->begin();
    if (onboardingPresence.showing())
        onboardingPresence.show();
    else
        makePanelSoon();
}

void AppDelegate::launch() {
    launched = true;
    analytics->capture(events::appOpened(analytics->firstLaunch, live.loginItemStatus() == ServiceStatus::enabled));
    auto darken = life_.weak([this](bool dark) {
        (void)dark;
        if (panel) panel->panel().update();
    });
    AppearanceSetting::set = [darken](std::optional<AppearanceSetting::Choice> choice) mutable {
        AppearanceSetting::qt(choice);
        darken(choice == AppearanceSetting::Choice::dark);
    };
    // The desktop's scheme, read before the application's own palette hides it, then
    // followed: the standard widgets' palette is decided again with each change.
    look_ = DesktopLook::follow(
        main_, setup_.environment,
        life_.weak([this] { AppearanceSetting::apply(store().windows.appearance().peek()); }), setup_.lookBus);
    AppearanceSetting::launchForced = AppearanceSetting::forcedBy(env("KORVEL_APPEARANCE"));
    AppearanceSetting::apply(AppearanceSetting::fromDefaults(*setup_.defaults));
    store().windows.applyAppearance = [](WindowsDomain::Appearance choice) { AppearanceSetting::apply(choice); };
    if (env("KORVEL_OPEN")) main_.schedule(main_.now() + 1s, life_.weak([this] { openPanelWhenPlaced(); }));
    daemon->onBlocked = life_.weak([this](const std::optional<MigrationBlock>& block) {
        store().health.blocked(block ? std::optional<AppMessage>(block->message()) : std::nullopt);
    });
    // No notice shows while a window is open, and one that does goes when a window opens.
    // Clipping notices left from an earlier run go.
    store().notices.clippingNotifier().gate().windowOpen = [] { return AppWindows::shared().isOpen.peek(); };
    AppWindows::shared().didShow.push_back(life_.weak([this](QWidget*) {
        store().notices.clippingNotifier().clear();
        store().notices.clippingNotifier().acted();
    }));
    store().notices.clippingNotifier().clear();
    // A sleep that outlasted a notice's quiet time takes it away, and a reminder due
    // meanwhile is looked at again.
    if (setup_.watchWakes) wakes_ = setup_.watchWakes(main_, life_.weak([this] { store().notices.computerWoke(); }));
    OpenAtLogin::shared().applyDefault();
    // The supervisor's task exists before the store's loop, which retries until it answers.
    // During onboarding the capture check starts it, unless a stored step lies past it.
    if (!onboarding || onboarding->audioAllowed()) daemon->run();
    storeLoop_ = ScopedJob(spawn(main_, store().connectionLoop.run()));
    followAccount();
    followVolume();
    startUpdates();
    if (auto path = env("KORVEL_SNAPSHOT")) {
        snapshot_ = std::make_unique<SnapshotMode>(*this, setup_.environment, *setup_.defaults);
        snapshot_->start(*path);
    } else if (auto window = env("KORVEL_OPEN_WINDOW")) {
        jobs_.emplace_back(spawn(main_, openAtStart(*window)));
    }
}

Task<void> AppDelegate::openAtStart(std::string which) {
    // Once the daemon has answered with its presets, as a user opens it; the frame is
    // logged once the window system has framed and placed the window.
    EQStore& s = store();
    while (s.connectionLoop.connection().peek().state != EQStore::Connection::State::connected) co_await sleep(100ms);
    for (int i = 0; i < 50 && s.presets.presets().peek().empty(); ++i) co_await sleep(100ms);
    const std::map<std::string, std::pair<void (AppDelegate::*)(), std::unique_ptr<QWidget> KeptWindows::*>> kept = {
        {"settings", {&AppDelegate::showSettings, &KeptWindows::settings}},
        {"editor", {&AppDelegate::showEditor, &KeptWindows::editor}},
        {"manage-presets", {&AppDelegate::showManagePresets, &KeptWindows::managePresets}},
        {"auto-presets", {&AppDelegate::showAutoPresets, &KeptWindows::autoPresets}},
        {"measure-room", {&AppDelegate::measureRoom, &KeptWindows::measureRoom}},
        {"sweep-tune", {&AppDelegate::showSweepTune, &KeptWindows::sweepTune}},
    };
    QPointer<QWidget> shown;  // a sheet may go while it is waited for
    if (which == "panel" || which == "panel-sound") {
        if (!panel) makePanel();
        if (panel) {
            if (which == "panel-sound") panel->model.move(PanelState::sound);
            panel->open();
            shown = &panel->panel();
        }
    } else if (auto found = kept.find(which); found != kept.end()) {
        (this->*found->second.first)();
        shown = (windows.*found->second.second).get();
    } else if (which == "auto-presets-add") {
        // The add sheet over the Auto Presets window, once the plugin behind it answers.
        showAutoPresets();
        QPointer<ui::AutoPresetsWindow> window = dynamic_cast<ui::AutoPresetsWindow*>(windows.autoPresets.get());
        for (int i = 0; window && i < 100 && !window->addButton().isEnabled(); ++i) co_await sleep(100ms);
        if (window && window->addButton().isEnabled()) {
            window->model().add();
            for (int i = 0; window && i < 100 && !window->sheet(); ++i) co_await sleep(20ms);
            if (window) shown = window->sheet();
        }
        if (!shown) appLog("korvel: the Auto Presets window offers no adding");
    } else {
        appLog("korvel: no window \"" + which + "\" to open");
        co_return;
    }
    if (!shown) co_return;
    // The panel of a daemon that plays shows the volume row once the daemon has told its
    // status, its engine runs on an output and the output's volume is read, which on a
    // busy computer may be only now (five seconds at most each; a daemon's first status
    // may come before its engine started, and one without sound never starts it): the
    // parts are logged as the user meets them.
    if (panel && shown == &panel->panel()) {
        for (int i = 0; i < 250 && shown && !s.health.statusKnown(); ++i) co_await sleep(20ms);
        auto sounding = [&] { return s.health.status().peek().running || s.health.status().peek().outputName.has_value(); };
        for (int i = 0; i < 250 && shown && !sounding(); ++i) co_await sleep(20ms);
        auto* face = dynamic_cast<ContentView*>(panel->panel().content());
        auto volumeShown = [&] { return s.volumes.volumeRowShown() && (!face || face->volumeRow()->isVisible()); };
        for (int i = 0; i < 250 && shown && sounding() && !volumeShown(); ++i) co_await sleep(20ms);
        if (!shown) co_return;
    }
    // The window manager places and frames a window before it maps it: once the window is
    // exposed, the window system has confirmed the place the widget asked for (a busy
    // window manager answers late, and until then the window's parts map to the old
    // place) and a size no smaller than the widget allows (until a busy window manager
    // has sized it, the X server's answer gives the window 1x1), and its frame has held
    // still for a moment, the frame is the one the window system made. A window manager
    // sharing two cores with a dozen programs starting at once may take seconds to frame
    // a window: thirty seconds at most, and a window still unframed then is said so.
    QRect frame;
    bool settled = false;
    for (int look = 0, still = 0; look < 1500 && !settled; ++look) {
        co_await sleep(20ms);
        if (!shown) co_return;
        const QWindow* window = shown->windowHandle();
        const QSize least = shown->minimumSize();
        const bool sized = shown->width() >= least.width() && shown->height() >= least.height();
        const bool placed =
            window && window->isExposed() && sized && window->position() == shown->geometry().topLeft();
        const QRect now = shown->frameGeometry();
        still = placed && now == frame ? still + 1 : 0;
        settled = still >= 15;
        frame = now;
    }
    if (!settled) appLog("korvel: " + which + " was not framed and placed by the window manager within 30 s");
    appLog("korvel: " + which + " frame " + frameText(shown->frameGeometry()));
    if (!panel || shown != &panel->panel() || !panel->panel().content()) co_return;
    // Where the panel's lasting parts are on the screen (a part scrolled out of the face
    // lies outside the window's frame).
    auto& face = *static_cast<ContentView*>(panel->panel().content());
    auto onScreen = [](const QWidget* part) {
        if (!part || !part->isVisible()) return std::string("none");
        return frameText(QRect(part->mapToGlobal(QPoint(0, 0)), part->size()));
    };
    appLog("korvel: " + which + " parts header " + onScreen(&face.header()) + " graph " + onScreen(&face.pinned().graph()) +
           " volume " + onScreen(face.volumeRow()) + " footer " + onScreen(&face.footer()) + " whole face scrolls " +
           (face.wholeScroll().scrolls() ? "yes" : "no"));
}


std::shared_ptr<AccountClient> AppDelegate::makeAccount() {
    auto address = AccountAddress::choose(env("KORVEL_ACCOUNT_URL"));
    if (address.refused) appLog("korvel: " + *address.refused);
    // Where the keyring may not be used (a test host), the session lives in memory.
    std::shared_ptr<SessionStore> sessions = secrets.sessions;
    if (setup_.keychain.refusesAll()) sessions = std::make_shared<MemorySessions>();
    account_ = std::make_shared<AccountClient>(main_, sessions, address.base, qtTransport);
    account_->machineName = [] { return QSysInfo::machineHostName().toStdString(); };
    account_->open = [](const QUrl& page) { QDesktopServices::openUrl(page); };
    return account_;
}

void AppDelegate::followAccount() {
    if (account_) jobs_.emplace_back(spawn(main_, account_->restore()));
}

void AppDelegate::startUpdates() {
    EQStore& s = store();
    // The build an update replaced is reported on the first start after it only.
    s.health.updatedFromBuild(UpdateRecord::takeReplacedBuild(*setup_.defaults));
    auto install = std::make_shared<UpdateInstall>();
    install->daemon = daemon;
    install->hold = storeHold_;  // the store's writes
    install->budget = 10s;
    install->prepare = [prepare = life_.weak([this] { return std::optional(prepareForUpdate()); })]() mutable
        -> Task<bool> {
        if (auto task = prepare()) return std::move(*task);
        return []() -> Task<bool> { co_return false; }();
    };
    auto alert = life_.weak([](const AppMessage& message) {
        auto [title, body] = UpdateInstall::alert(message);
        QMessageBox box;
        box.setText(QString::fromStdString(title));
        box.setInformativeText(QString::fromStdString(body));
        AppWindows::shared().runModal(box);
    });
    install->tell = [this, alert](const AppMessage& message) {
        // After the installer's call has returned.
        main_.post([alert, message]() mutable { alert(message); });
    };
    install->replaced = [defaults = setup_.defaults] { defaults->set("UpdateReplacedBuild", KorvelBuild::app()); };
    auto flow = std::make_shared<UpdateFlow>();
    flow->install = install;
    auto updates = AppUpdates::make(main_, flow, setup_.information,
                                    setup_.updateFramework ? setup_.updateFramework : systemUpdates(main_));
    // Without one the store keeps its inert updater and the installer goes.
    if (!updates) return;
    updates->delegate().relaunch = life_.weak([this] { return store().quit.tryRelaunch(); });
    updates->delegate().quit = life_.weak([this] { terminate(); });
    updates->start();
    s.outside.updates = updates;
}

Task<bool> AppDelegate::prepareForUpdate() {
    EQStore& s = store();
    // Whether the delegate outlived each wait.
    auto alive = life_.weak([] { return true; });
    if (s.editing.hasChanges()) {
        if (s.editing.leaveQuestion().peek()) co_return false;
        auto leaving = s.editing.mayLeave();
        if (!co_await std::move(leaving)) co_return false;
        if (!alive()) co_return false;
    }
    s.solo.unsolo();
    if (s.measurements.madeSession() && s.quit.finishMeasurement) {
        auto finishing = s.quit.finishMeasurement(3s);
        co_await std::move(finishing);
        if (!alive()) co_return false;
    }
    s.editing.sendEdits();
    analytics->saveQueue();
    co_return true;
}

void AppDelegate::userNotificationAnswered(const std::string& id, const std::string& action,
                                           const std::map<std::string, std::optional<std::string>>& info) {
    if (!launched) return;
    std::map<std::string, std::string> strings;
    for (const auto& [key, value] : info) {
        if (!value) {
            strings.clear();
            break;
        }
        strings.emplace(key, *value);
    }
    notificationAnswered(id, action, strings);
}

AppDelegate::Presentation AppDelegate::userNotificationWillPresent(const std::string& id) {
    if (!launched) return Presentation::bannerAndList;
    return notificationMayShow(id) ? Presentation::bannerAndList : Presentation::none;
}

bool AppDelegate::shouldHandleReopen() {
    if (onboardingPresence.showing()) onboardingPresence.show();
    return false;
}

void AppDelegate::didBecomeActive() {
    // Login items may have been changed in the desktop's settings meanwhile.
    spawn(main_, OpenAtLogin::shared().refresh());
    if (!onboarding || !onboarding->movesOnWhenActive) return;
    onboarding->movesOnWhenActive = false;
    onboarding->done();
}

void AppDelegate::didResignActive() {
    if (!store_) return;
    // A drag whose button is still held survives the application losing the focus.
    if (store_->drag.dragOwner && !store_->outside.pointerHeld()) store_->drag.endDrag();
}

namespace {

// The host of a "korvel:" URL exactly as written (case kept); none for another scheme.
std::optional<std::string> korvelHost(const std::string& url) {
    const std::string scheme = "korvel://";
    if (url.compare(0, scheme.size(), scheme) != 0) return std::nullopt;
    std::size_t end = url.find_first_of("/?#", scheme.size());
    return url.substr(scheme.size(), end == std::string::npos ? std::string::npos : end - scheme.size());
}

}  // namespace

void AppDelegate::open(const std::vector<std::string>& urls) {
    if (!launched) return;
    for (const auto& text : urls) {
        QUrl url(QString::fromStdString(text));
        if (korvelHost(text) == "signed-in" && QUrlQuery(url).hasQueryItem("token")) {
            openPanelWhenPlaced();
            finishSignIn(url);
        } else if (korvelHost(text) == "tidal") {
            finishTidalSignIn(url);
        } else if (korvelHost(text) == "apple") {
            finishAppleSignIn(url);
        }
    }
    for (const auto& text : urls) {
        if (korvelHost(text) == "confirmed") {
            askNow();
            break;
        }
    }
}

}  // namespace korvel::app
