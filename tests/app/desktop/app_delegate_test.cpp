// The application delegate in this process, on Qt's offscreen platform: the panel made
// once, opening it once its icon has a place, quitting, and the "korvel:" URLs.
#include "tests/app/desktop/app_delegate_fixture.h"

namespace korvel::app {
namespace {
namespace app_delegate_test {

// A call before launch is dropped, not kept for later: the item count stays at 0. With the launch
// and another call behind it the count is 1, so the panel has one icon however often it is asked
// for.
TEST_F(Delegate, ThePanelIsMadeOnceAndOnlyAfterLaunch) {
    delegate->makePanel();
    EXPECT_EQ(items, 0);
    launch();
    delegate->makePanel();
    EXPECT_EQ(items, 1);
    ASSERT_TRUE(delegate->panel);
    EXPECT_EQ(delegate->panel->panel().width(), 420 + 2 * 24);
}

TEST_F(Delegate, TheStatusMenusHelpAndContactOpenKorvelsOwnPages) {
    std::vector<QUrl> pages;
    // The recorder has to be in the setup before make(setup). The fixture already holds a delegate
    // by now, and make builds another from the setup as it stands at that moment.
    setup.openWebPage = [&pages](const QUrl& page) { pages.push_back(page); };
    make(setup);
    launch();
    delegate->makePanel();
    ASSERT_TRUE(delegate->panel);
    std::unique_ptr<QMenu> menu = delegate->panel->menu();
    ASSERT_TRUE(menu);
    // The Help submenu's items, made as its first showing makes them.
    for (QMenu* submenu : menu->findChildren<QMenu*>()) emit submenu->aboutToShow();
    // Takes the first action with exactly this title, or null when none has it. findChildren
    // searches the whole tree, so actions inside submenus are found as well, but only once those
    // submenus have made them.
    auto find = [&](const QString& title) -> QAction* {
        for (QAction* action : menu->findChildren<QAction*>())
            if (action->text() == title) return action;
        return nullptr;
    };
    // The order here is the order in which the pages are expected below, since each trigger
    // appends one address to the recorder.
    for (const char* title : {"korvel Help", "Contact Us"}) {
        QAction* item = find(title);
        ASSERT_TRUE(item) << title;
        EXPECT_TRUE(item->isEnabled()) << title;
        item->trigger();
    }
    EXPECT_EQ(pages, (std::vector<QUrl>{QUrl("https://korvel.app/help"), QUrl("https://korvel.app/contact")}));
}

TEST_F(Delegate, TheSignUpFormsTermsAndPrivacyLinksOpenTheSitesPages) {
    std::vector<QUrl> pages;
    setup.openWebPage = [&pages](const QUrl& page) { pages.push_back(page); };
    make(setup);
    launch();
    // The tab is chosen before the window is asked for, so the window comes up on Account and the
    // form's links exist without a click on a tab.
    delegate->store().settingsSource().choices->showSettingsTab(SettingsTab::account);
    delegate->showSettings();
    ASSERT_TRUE(delegate->windows.settings);
    // Nobody is signed in: the Account tab shows the sign-up form and its two links.
    for (const char* id : {"account.terms", "account.privacy"}) {
        ui::Control* link = nullptr;
        // The window may still be building its tab, so the link is looked up afresh at each try,
        // for up to ten seconds. A link that exists but is hidden does not count, because the
        // click below needs a visible target.
        ASSERT_TRUE(QTest::qWaitFor([&] {
            link = delegate->windows.settings->findChild<ui::Control*>(id);
            return link && link->isVisible();
        }, 10000)) << id;
        QTest::mouseClick(link, Qt::LeftButton, {}, link->rect().center());
    }
    EXPECT_EQ(pages, (std::vector<QUrl>{QUrl("https://korvel.app/terms"), QUrl("https://korvel.app/privacy")}));
    // The first-run form opens its links through the same opener.
    onboardingSource(*delegate, {}).openSite("/terms");
    // Only a path was handed over, yet the page recorded is the full address, the same one the
    // sign-up form's link gave. The size is asserted first because back() may not be called on an
    // empty vector.
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_EQ(pages.back(), QUrl("https://korvel.app/terms"));
    // The window list is reached through a shared accessor, not through the fixture. The test
    // therefore closes its windows itself and lets the work this starts run out before the
    // delegate goes.
    AppWindows::shared().closeAll();
    main.runUntilIdle();
}

TEST_F(Delegate, OpenRequestsWaitForTheIconAndCollapseIntoOne) {
    launch();
    delegate->openPanelWhenPlaced();
    delegate->openPanelWhenPlaced();
    delegate->openPanelWhenPlaced();
    EXPECT_EQ(later.size(), 1u);  // one pending request
    // Each runLater() makes one look. The first finds no place and queues another, the place is
    // set in between, and the second look opens the panel, which is why the line logged counts 2.
    runLater();
    item->place = QRect(1000, 0, 24, 24);
    runLater();
    EXPECT_EQ(opened, 1);
    EXPECT_FALSE(delegate->openWait);
    EXPECT_EQ(lines.back(), "korvel: the panel's icon {{1000, 0}, {24, 24}} after 2 looks");

    // Placed at once: no looks.
    delegate->openPanelWhenPlaced();
    EXPECT_EQ(lines.back(), "korvel: the panel's icon {{1000, 0}, {24, 24}} after 0 looks");
    EXPECT_EQ(opened, 2);
}

TEST_F(Delegate, ARequestEndsWhenThePanelClosesOrTheIconNeverComes) {
    launch();
    delegate->openPanelWhenPlaced();
    // Opening and closing the panel by hand counts as the request's end. The next look queues
    // nothing further, and opened stays at 0.
    delegate->panel->open();
    delegate->panel->close();  // the user closed it meanwhile
    runLater();
    EXPECT_TRUE(later.empty());
    EXPECT_FALSE(delegate->openWait);
    EXPECT_EQ(opened, 0);

    delegate->openPanelWhenPlaced();
    // The request gives up at its 250th look. The look spent on the earlier request is not carried
    // over: the count starts at zero with each new request, so the full 250 are needed here.
    for (int look = 0; look < 250; ++look) runLater();
    EXPECT_EQ(lines.back(), "korvel: the panel's icon not placed after 250 looks");
    EXPECT_EQ(opened, 0);
}

TEST_F(Delegate, ARequestEndsWhenTheOnboardingWindowShows) {
    launch();
    delegate->openPanelWhenPlaced();
    ASSERT_TRUE(delegate->openWait);
    // The model needs a step before its window can show, and the window is a bare widget, since
    // the test only cares that one is up.
    auto model = std::make_shared<AppDelegate::Onboarding>();
    model->step.set("welcome");
    model->makeOnboardingWindow = [] { return std::make_unique<QWidget>(); };
    delegate->onboarding = model;
    placeItems = QRect(1000, 0, 24, 24);
    delegate->onboardingPresence.show();
    ASSERT_TRUE(delegate->onboardingPresence.window);
    // The waiting icon now has a place, which would open the panel at the next look. With that
    // reason to go on waiting removed, opened staying at 0 shows that the onboarding window ended
    // the request.
    item->place = QRect(900, 0, 24, 24);
    runLater();
    EXPECT_FALSE(delegate->openWait);
    EXPECT_EQ(opened, 0);
    delegate->onboardingPresence.window->close();
}

TEST_F(Delegate, OnlyItsOwnUrlsAfterLaunchAreFollowed) {
    std::vector<std::string> signIns, tidalSignIns;
    int asks = 0;
    delegate->finishSignIn = [&](const QUrl& url) { signIns.push_back(url.toString().toStdString()); };
    delegate->finishTidalSignIn = [&](const QUrl& url) { tidalSignIns.push_back(url.toString().toStdString()); };
    delegate->askNow = [&] { ++asks; };
    // Addresses that come before launch are dropped and not replayed. The same sign-in address is
    // passed again after launch, and the list then holds it once, not twice.
    delegate->open({"korvel://signed-in?token=abc", "korvel://tidal?code=c&state=s"});
    EXPECT_TRUE(signIns.empty());  // before launch
    EXPECT_TRUE(tidalSignIns.empty());
    launch();
    // Besides the good addresses this batch holds near misses: a sign-in without its token,
    // another scheme, a host that only begins like a known one, and a capital letter. One bad
    // address does not stop the ones after it from being followed.
    delegate->open({"korvel://signed-in?token=abc", "korvel://signed-in?nothing=1", "korvel://confirmed",
                    "korvel://confirmed/x?y=1", "korvel://Confirmed", "other://confirmed",
                    "korvel://tidal?code=c&state=s", "korvel://tidal-signed-in?code=c&state=s",
                    "other://tidal?code=c&state=s"});
    EXPECT_EQ(signIns, std::vector<std::string>{"korvel://signed-in?token=abc"});
    EXPECT_EQ(tidalSignIns, std::vector<std::string>{"korvel://tidal?code=c&state=s"});
    EXPECT_EQ(asks, 1);
    // Passed alone, because the single count for the batch above cannot tell which address caused
    // it. QUrl puts a host in lower case as it parses, so a comparison made on the parsed host
    // would let this spelling through.
    delegate->open({"korvel://Confirmed"});
    EXPECT_EQ(asks, 1);
}

TEST_F(Delegate, QuitStopsTheDaemonOnceAndRefusesASecondRequest) {
    int replies = 0;
    // The sum tells the outcomes apart: one agreement gives 1, two give 2, and a refusal adds 100.
    // Expecting exactly 1 therefore checks both the answer and that it came once.
    delegate->replyToTerminate = [&](bool quit) { replies += quit ? 1 : 100; };
    launch();
    EXPECT_EQ(delegate->shouldTerminate(), AppDelegate::TerminateReply::later);
    EXPECT_EQ(delegate->shouldTerminate(), AppDelegate::TerminateReply::cancel);
    // The supervision ends (its probe aborted), the store's loop winds up, then the reply.
    for (int step = 0; step < 100 && replies == 0; ++step) {
        // Each step lets the pending work run, for 50 ms at most, and then moves the executor's
        // clock on by 100 ms. The 100 steps give the quit ten seconds of that clock, so one that
        // never replies fails the test instead of hanging it.
        main.runUntil([&] { return replies != 0; }, std::chrono::milliseconds(50));
        main.advance(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(replies, 1);
    EXPECT_FALSE(delegate->daemon->supervising());
}

// The desktop's settings may change login items while korvel is in the background:
// coming to the front reads the status again.
TEST_F(Delegate, ComingToTheFrontReadsTheLoginItemAgain) {
    struct Item final : LoginItemControl {
        ServiceStatus now = ServiceStatus::notRegistered;
        ServiceStatus status() override { return now; }
        void set(bool) override {}
    };
    launch();
    OpenAtLogin& login = OpenAtLogin::shared();
    // The login model is shared by the process, so the reader replaced below is kept and put back
    // at the end. Otherwise later tests would read through this one.
    const auto kept = login.read;
    login.read = [](std::shared_ptr<LoginItemControl> control) {
        return Async<ServiceStatus>([control](Completion<ServiceStatus> done, Executor&) -> Async<ServiceStatus>::Abort {
            // Resolving inside the call gives the answer at once, with no other thread to wait
            // for. The null returned after it means there is nothing to abort.
            done.resolve(control->status());
            return nullptr;
        });
    };
    auto item = std::make_shared<Item>();
    // The item is handed over while it still says notRegistered and is switched afterwards. The
    // enabled status expected below can only come from a read made after the change.
    login.use(item);
    item->now = ServiceStatus::enabled;  // switched on in the desktop's settings
    delegate->didBecomeActive();
    main.runUntilIdle();
    EXPECT_EQ(login.status.peek(), ServiceStatus::enabled);
    login.read = kept;
}

TEST_F(Delegate, NotificationAnswersReachTheStoreOnlyAfterLaunch) {
    std::vector<std::string> answered;
    std::map<std::string, std::string> lastInfo{{"stale", "x"}};
    delegate->notificationAnswered = [&](const std::string& id, const std::string& action,
                                         const std::map<std::string, std::string>& info) {
        answered.push_back(id + " " + action);
        lastInfo = info;
    };
    delegate->notificationMayShow = [](const std::string& id) { return id != "device.hidden"; };
    delegate->userNotificationAnswered("clipping.1", "open", {{"uid", "a"}});
    EXPECT_TRUE(answered.empty());
    // Before launch the filter is not asked: the identifier it would hide still gets a banner. The
    // same call after launch gives none.
    EXPECT_EQ(delegate->userNotificationWillPresent("device.hidden"), AppDelegate::Presentation::bannerAndList);
    launch();
    delegate->userNotificationAnswered("clipping.1", "open", {{"uid", "a"}});
    EXPECT_EQ(lastInfo, (std::map<std::string, std::string>{{"uid", "a"}}));
    // One value without text empties the whole map, so "uid" is lost along with "count". The
    // answer itself is still delivered, with its identifier and action.
    delegate->userNotificationAnswered("device", "default", {{"uid", "a"}, {"count", std::nullopt}});
    EXPECT_TRUE(lastInfo.empty());  // a value that is no text: no map at all
    EXPECT_EQ(answered, (std::vector<std::string>{"clipping.1 open", "device default"}));
    EXPECT_EQ(delegate->userNotificationWillPresent("device.hidden"), AppDelegate::Presentation::none);
    EXPECT_EQ(delegate->userNotificationWillPresent("reminder"), AppDelegate::Presentation::bannerAndList);
}

// Windows that count their making, and the tab the settings window was made on.
struct DelegateWindows : Delegate {
    std::map<std::string, int> made;
    std::optional<SettingsTab> tab;
    std::optional<EditorSource> editor;  // what the editor was made with
    DelegateWindows() {
        // Each maker holds its own copy of this lambda, but all copies count into the same map
        // through this. The count goes up when a window is made, not when it is shown, so it tells
        // a kept window from a new one.
        auto window = [this](const char* name) {
            ++made[name];
            auto shell = std::make_unique<QWidget>();
            // The size is fixed because the settings snapshot test compares the picture with
            // exactly 300 by 200.
            shell->resize(300, 200);
            return shell;
        };
        KeptWindows::Makers& makers = delegate->windows.makers;
        makers.settings = [this, window](SettingsSource, SettingsTab on, Defaults&) {
            tab = on;
            return window("settings");
        };
        makers.editor = [this, window](EditorSource source, Defaults&) {
            editor = source;
            return window("editor");
        };
        makers.managePresets = [window](HeldView<ManagePresetsView>) { return window("manage"); };
        makers.autoPresets = [window](HeldView<AutoPresetsSource>) { return window("auto"); };
        makers.measureRoom = [window](MeasureRoomSource) { return window("measure"); };
    }
};

TEST_F(DelegateWindows, SettingsGiveWayToOnboardingAndAClosedMeasureRoomIsMadeAgain) {
    launch();
    EQStore& store = delegate->store();
    store.windows.openSettings();
    EXPECT_TRUE(store.windows.settingsVisible());
    EXPECT_EQ(made["settings"], 1);

    delegate->measureRoom();
    delegate->measureRoom();  // visible: brought forward
    EXPECT_EQ(made["measure"], 1);
    // Closing the measuring window makes the next request build another, so the count goes to 2.
    // The settings window is kept when closed: further down it is still there to be asked whether
    // it is visible.
    delegate->windows.measureRoom->close();
    delegate->measureRoom();
    EXPECT_EQ(made["measure"], 2);

    // While onboarding shows a page, the settings request brings the onboarding window.
    auto model = std::make_shared<AppDelegate::Onboarding>();
    model->step.set("welcome");
    int onboardingWindows = 0;
    model->makeOnboardingWindow = [&] {
        ++onboardingWindows;
        return std::make_unique<QWidget>();
    };
    delegate->onboarding = model;
    delegate->windows.settings->close();
    placeItems = QRect(1000, 0, 24, 24);
    store.windows.openSettings();
    EXPECT_EQ(onboardingWindows, 1);
    EXPECT_FALSE(delegate->windows.settings->isVisible());
    AppWindows::shared().closeAll();
    main.runUntilIdle();
}

TEST_F(DelegateWindows, TheStoresHooksMakeEachWindowOnceAndShowIt) {
    launch();
    EQStore& store = delegate->store();
    // The tab is set before the first opening because the maker sees it only once. The second
    // round reuses the window and would not record a later choice.
    store.settingsSource().choices->showSettingsTab(SettingsTab::remote);
    for (int twice = 0; twice < 2; ++twice) {
        store.windows.openSettings();
        store.windows.openEditor();
        store.windows.openManagePresets();
        store.windows.openAutoPresets();
    }
    // Comparing the whole map checks more than the four counts: a window of another kind made by
    // mistake would add an entry and fail the test.
    EXPECT_EQ(made, (std::map<std::string, int>{{"auto", 1}, {"editor", 1}, {"manage", 1}, {"settings", 1}}));
    EXPECT_EQ(tab, SettingsTab::remote);
    // The editor's import is the delegate's file chooser.
    ASSERT_TRUE(editor && editor->editor.live());
    EXPECT_TRUE(editor->editor->canImport());
    int picks = 0;
    // The chooser is replaced after the editor was made and is still the one called, so the import
    // looks the hook up when it runs. Returning no path stands for a dialog closed without a
    // choice.
    delegate->pickFilterFile = [&]() -> std::optional<std::filesystem::path> {
        ++picks;
        return std::nullopt;
    };
    editor->editor->importFile();
    EXPECT_TRUE(main.runUntil([&] { return picks == 1; }));
    for (QWidget* window : {delegate->windows.settings.get(), delegate->windows.editor.get(),
                            delegate->windows.managePresets.get(), delegate->windows.autoPresets.get()}) {
        ASSERT_TRUE(window);
        EXPECT_TRUE(window->isVisible());
    }
    EXPECT_TRUE(AppWindows::shared().isOpen.peek());
    AppWindows::shared().closeAll();
    main.runUntilIdle();
}

TEST_F(Delegate, AutoPresetsOpenTheirOwnWindowOverTheStore) {
    launch();
    delegate->store().windows.openAutoPresets();
    auto* window = dynamic_cast<ui::AutoPresetsWindow*>(delegate->windows.autoPresets.get());
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), "Auto presets");
    delegate->store().windows.openAutoPresets();
    // The same address as before means the second request showed the existing window. The pointer
    // is only borrowed; the delegate's window holder owns the widget.
    EXPECT_EQ(delegate->windows.autoPresets.get(), window);
    AppWindows::shared().closeAll();
    main.runUntilIdle();
}

TEST_F(Delegate, MeasureRoomOpensItsWindowOverTheStoresMeasurementSession) {
    launch();
    delegate->measureRoom();
    auto* window = dynamic_cast<MeasureRoomWindow*>(delegate->windows.measureRoom.get());
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), "Measure Room");
    EXPECT_EQ(window->model().screen.peek(), MeasureRoom::Screen::setUp);
    EXPECT_TRUE(delegate->store().measurements.madeSession());
    EXPECT_TRUE(delegate->store().quit.finishMeasurement) << "quitting winds the session down";
    AppWindows::shared().closeAll();
    main.runUntilIdle();
}

TEST_F(DelegateWindows, NotifierAnswersOpenThePanelTheHeadphonesOrTheOutputs) {
    launch();
    EQStore& store = delegate->store();
    store.notices.clippingNotifier().openPanel();
    ASSERT_TRUE(delegate->openWait);  // waits for the icon
    item->place = QRect(1000, 0, 24, 24);
    runLater();
    EXPECT_EQ(opened, 1);
    // The icon has its place by now, so this request opens the panel at once, without another
    // runLater().
    store.notices.reminderNotifier().openPanel();
    EXPECT_EQ(opened, 2);

    DeviceNotifier& device = store.notices.deviceNotifier();
    // The name goes into the headphone search and the panel is opened on it. No settings window is
    // made for this, unlike openOutputs() below, which needs the Outputs tab.
    device.openHeadphones(std::string("HD 600"));
    EXPECT_EQ(store.headphones.headphoneSearch().peek(), "HD 600");
    EXPECT_TRUE(store.headphones.browsingHeadphones().peek());
    EXPECT_EQ(opened, 3);
    EXPECT_EQ(made["settings"], 0);
    device.openOutputs();
    EXPECT_EQ(store.windows.settingsTab().peek(), SettingsTab::outputs);
    EXPECT_EQ(tab, SettingsTab::outputs);
    EXPECT_TRUE(delegate->windows.settings->isVisible());

    EXPECT_FALSE(device.onboarding());
    auto model = std::make_shared<AppDelegate::Onboarding>();
    delegate->onboarding = model;
    EXPECT_FALSE(device.onboarding());  // a model, but no page yet
    model->step.set("welcome");
    EXPECT_TRUE(device.onboarding());
    delegate->windows.settings->close();
    main.runUntilIdle();
}

struct RecordedHUD final : VolumeHUD {
    std::vector<Volume> shown;
    void show(const Volume& volume) override { shown.push_back(volume); }
};

// A launched delegate whose volume display records, and a software volume of 64 dB range.
struct VolumeDisplay : Delegate {
    RecordedHUD* hud = nullptr;
    Volume software;
    VolumeDisplay() {
        auto recorded = std::make_unique<RecordedHUD>();
        // The plain pointer is taken before the move, which leaves the unique_ptr empty. From then
        // on the delegate owns the display, and hud may be used only while the delegate keeps it.
        hud = recorded.get();
        delegate->volumeHUD = std::move(recorded);
        software.db = -20;
        software.minDb = -64;
        software.software = true;
        software.settable = true;
        launch();
    }
};

TEST_F(VolumeDisplay, AVolumeKeyChangesTheSoftwareVolumeAndShowsIt) {
    RecordedHUD* shown = hud;
    EQStore& store = delegate->store();
    store.volumes.pushed(software);
    // A step is a sixteenth of the range, 64 / 16 = 4 dB, so one press up takes -20 to -16.
    delegate->volumeKeyPressed(VolumeKey::up, false);
    ASSERT_EQ(shown->shown.size(), 1u);
    EXPECT_EQ(shown->shown[0].db, -16);  // a sixteenth of the 64 dB range
    delegate->volumeKeyPressed(VolumeKey::mute, false);
    ASSERT_EQ(shown->shown.size(), 2u);
    EXPECT_TRUE(shown->shown[1].mute);
    // Without a volume there is nothing to change, so the key is ignored and the list of shown
    // volumes stays at two.
    store.volumes.pushed(std::nullopt);
    delegate->volumeKeyPressed(VolumeKey::up, false);
    EXPECT_EQ(shown->shown.size(), 2u);  // nothing to show
}

TEST_F(VolumeDisplay, TheVolumeKeysAreCapturedWhileTheVolumeIsSetInSoftware) {
    RecordedHUD* shown = hud;
    EQStore& store = delegate->store();
    ASSERT_TRUE(store.volumes.keys());
    EXPECT_FALSE(store.volumes.keys()->capturing());
    store.volumes.pushed(software);
    // Capturing follows the volume only once the queued work has run, not inside pushed() itself.
    // Without this wait the check would come too early.
    main.runUntilIdle();
    EXPECT_TRUE(store.volumes.keys()->capturing());
    // A key pressed in one of the application's windows while captured.
    QWidget window;
    window.show();
    QKeyEvent press(QEvent::KeyPress, Qt::Key_VolumeDown, Qt::NoModifier);
    QApplication::sendEvent(&window, &press);
    ASSERT_EQ(shown->shown.size(), 1u);
    EXPECT_EQ(shown->shown[0].db, -24);
    // A copy of the current volume with one flag changed, so the end of the capture can be due to
    // nothing else. The same key event is then sent again and must leave the display alone.
    Volume hardware = *store.volumes.volume().peek();
    hardware.software = false;
    store.volumes.pushed(hardware);
    main.runUntilIdle();
    EXPECT_FALSE(store.volumes.keys()->capturing());
    QApplication::sendEvent(&window, &press);
    EXPECT_EQ(shown->shown.size(), 1u);  // the desktop's own now
}

TEST_F(Delegate, QuitGivesTheStoreThreeSecondsToEndItsWorkBeforeTheDaemonStops) {
    std::vector<Executor::Duration> budgets;
    int replies = 0;
    delegate->replyToTerminate = [&](bool quit) { replies += quit ? 1 : 100; };
    launch();
    // Stands in for winding a measurement down and records the time it is allowed. The list
    // expected at the end has one entry, so the quit calls this once, with three seconds.
    delegate->store().quit.finishMeasurement = [&](Executor::Duration within) -> Task<void> {
        budgets.push_back(within);
        co_return;
    };
    delegate->terminate();
    for (int step = 0; step < 100 && replies == 0; ++step) {
        main.runUntil([&] { return replies != 0; }, std::chrono::milliseconds(50));
        main.advance(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(replies, 1);
    EXPECT_TRUE(delegate->store().quit.quitting());
    EXPECT_EQ(budgets, std::vector<Executor::Duration>{std::chrono::seconds(3)});
}

TEST_F(Delegate, ADragSurvivesLosingTheFocusOnlyWhileItsButtonIsHeld) {
    launch();
    EQStore& store = delegate->store();
    bool held = true;
    store.outside.pointerHeld = [&] { return held; };
    // Only the address of this variable matters: it serves as the identity of whoever holds the
    // drag. The value is never read.
    int owner = 0;
    store.drag.holdForDrag(0, &owner);  // a band's drag begins
    delegate->didResignActive();
    EXPECT_EQ(store.drag.dragOwner, &owner);
    held = false;
    delegate->didResignActive();
    EXPECT_EQ(store.drag.dragOwner, nullptr);
}

TEST(Snapshot, TheBandAndTheSettingsTabAreReadExactly) {
    // The whole text must be a whole number, with at most one sign and no space. Leading zeros are
    // fine and "-0" is 0, but "-1" is refused as negative and 99999999999 because it does not fit
    // a 32-bit int.
    const std::vector<std::pair<std::optional<std::string>, std::optional<int>>> bands = {
        {"2", 2},           {"+2", 2},          {"-0", 0},          {"0012", 12},     {"-1", std::nullopt},
        {"two", std::nullopt}, {"2x", std::nullopt}, {"+", std::nullopt}, {"", std::nullopt}, {" 2", std::nullopt},
        {"99999999999", std::nullopt}, {std::nullopt, std::nullopt},
    };
    for (const auto& [text, band] : bands) EXPECT_EQ(SnapshotMode::band(text), band) << text.value_or("(none)");
    EXPECT_EQ(SnapshotMode::tab("remote"), SettingsTab::remote);
    EXPECT_EQ(SnapshotMode::tab("outputs"), SettingsTab::outputs);
    EXPECT_EQ(SnapshotMode::tab("Remote"), std::nullopt);
    EXPECT_EQ(SnapshotMode::tab(std::nullopt), std::nullopt);
}

TEST_F(DelegateWindows, ASettingsSnapshotIsDrawnWithinAboutFiveSecondsWithoutTheDaemonAndQuits) {
    testing::Scratch folder{"snapshot"};
    auto shot = folder.path / "settings.png";
    // The environment is set before launch(), which is where the snapshot mode is picked up: the
    // settings window has already been made on the requested tab when launch() returns.
    environment = {{"KORVEL_SNAPSHOT", shot.string()}, {"KORVEL_SNAPSHOT_SETTINGS", "remote"}};
    int replies = 0;
    delegate->replyToTerminate = [&](bool quit) { replies += quit ? 1 : 100; };
    launch();
    EXPECT_EQ(tab, SettingsTab::remote);
    for (int step = 0; step < 200 && replies == 0; ++step) {
        main.runUntil([&] { return replies != 0; }, std::chrono::milliseconds(20));
        main.advance(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(replies, 1);
    QImage image(QString::fromStdString(shot.string()));
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QSize(300, 200));
    // Only the start of the line is compared, so the numbers of the frame that follow it are left
    // open.
    auto line = std::find_if(lines.begin(), lines.end(),
                             [](const std::string& l) { return l.rfind("korvel: settings frame {{", 0) == 0; });
    EXPECT_NE(line, lines.end());
}

// The General tab reads the login item's status as it comes, on a thread of its own that
// a loaded computer may hold up. Its snapshot waits for that answer however late it
// comes, past the daemon's wait and the still picture's, and shows the status it brings:
// switched on in the desktop's settings since korvel last looked. An answer that never
// comes fails the snapshot, which draws nothing rather than a tab that would be wrong.
TEST_F(Delegate, ASettingsSnapshotWaitsForWhatItsTabReadsAsItComes) {
    struct Item final : LoginItemControl {
        ServiceStatus now = ServiceStatus::notRegistered;
        ServiceStatus status() override { return now; }
        void set(bool) override {}
    };
    OpenAtLogin& login = OpenAtLogin::shared();
    // The process's model goes back as it was, however the case ends.
    struct Kept {
        OpenAtLogin& login;
        // Copied when kept is made, before the test replaces the reader. The reference above has
        // to stay the first member, since members are initialised in the order of their
        // declaration and this one reads through it.
        decltype(OpenAtLogin::read) read = login.read;
        std::shared_ptr<LoginItemControl> item = login.item;
        ~Kept() {
            // The reader goes back before the item. The test's reader refers to held, which is
            // declared after kept and so is already destroyed when this runs; nothing may call
            // that reader any more.
            login.read = read;
            login.use(item);
        }
    } kept{login};
    std::vector<Completion<ServiceStatus>> held;
    login.read = [&held](std::shared_ptr<LoginItemControl>) {
        return Async<ServiceStatus>([&held](Completion<ServiceStatus> done, Executor&) -> Async<ServiceStatus>::Abort {
            // The completion is stored and not resolved, so the read stays open until the test
            // answers it. In the second case nobody ever does.
            held.push_back(done);
            return nullptr;
        });
    };
    struct Case {
        const char* name;
        bool answers;
    };
    for (const Case c : {Case{"answered late", true}, Case{"never answered", false}}) {
        SCOPED_TRACE(c.name);
        make(setup);  // points the model at the program's own item: the test's goes in after
        auto item = std::make_shared<Item>();
        login.use(item);
        item->now = ServiceStatus::enabled;
        held.clear();
        lines.clear();
        testing::Scratch folder{"snapshot"};
        const auto shot = folder.path / "settings.png";
        environment = {{"KORVEL_SNAPSHOT", shot.string()}, {"KORVEL_SNAPSHOT_SETTINGS", "general"}};
        int replies = 0;
        delegate->replyToTerminate = [&](bool quit) { replies += quit ? 1 : 100; };
        auto run = [&](std::chrono::seconds span) {
            // Moves the clock on in steps of 100 ms until the span is used up or a reply has come.
            // Qt's own events are processed in each step as well, since the window and its redraws
            // depend on them.
            for (auto at = std::chrono::milliseconds(0); at < span && replies == 0; at += std::chrono::milliseconds(100)) {
                main.runUntil([&] { return replies != 0; }, std::chrono::milliseconds(5));
                QCoreApplication::processEvents();
                main.advance(std::chrono::milliseconds(100));
            }
        };
        // Looked up at each use, because the window exists only after launch and each case has its
        // own delegate. The result is null when there is no settings window yet.
        auto shown = [&] { return dynamic_cast<settings::SettingsWindow*>(delegate->windows.settings.get()); };
        // The tab's switch as it shows now (a redraw leaves the old one hidden until it goes).
        auto openAtLogin = [&]() -> ui::Toggle* {
            if (shown())
                for (QWidget* widget : shown()->findChildren<QWidget*>("general.openAtLogin"))
                    if (auto* toggle = dynamic_cast<ui::Toggle*>(widget); toggle && widget->isVisible()) return toggle;
            return nullptr;
        };
        launch();
        // No daemon answers: the window is drawn with what came after five seconds, and
        // the picture would have held still for long before twelve.
        run(std::chrono::seconds(12));
        ASSERT_TRUE(shown());
        EXPECT_EQ(replies, 0);
        EXPECT_FALSE(std::filesystem::exists(shot));
        EXPECT_EQ(shown()->reads().pending(), std::vector<std::string>{"the login item's status"});
        ASSERT_TRUE(openAtLogin());
        // The item already says enabled, but the switch still shows off, because that status has
        // not reached the model. A picture taken now would be wrong, which is what the wait
        // prevents.
        EXPECT_FALSE(openAtLogin()->isOn());
        ASSERT_FALSE(held.empty());
        // Every read held so far is answered, not just the first, since more than one may have
        // been started by now.
        if (c.answers)
            for (auto& done : held) done.resolve(item->status());
        // Twelve seconds have passed already. Another thirty carry the unanswered case beyond its
        // limit of 20 s, while the answered one stops early at its reply.
        run(std::chrono::seconds(30));
        EXPECT_EQ(replies, 1);
        const bool taken = std::any_of(lines.begin(), lines.end(),
                                       [](const std::string& l) { return l.rfind("korvel: settings frame {{", 0) == 0; });
        const bool refused = std::find(lines.begin(), lines.end(),
                                       "korvel: settings snapshot not taken: still waiting for the login item's status "
                                       "after 20 s") != lines.end();
        // Both cases end with the same agreeing reply, so the reply alone does not tell success
        // from failure. That difference is in snapshotFailed(), in the file and in the line
        // logged.
        EXPECT_EQ(delegate->snapshotFailed(), !c.answers);
        EXPECT_EQ(std::filesystem::exists(shot), c.answers);
        EXPECT_EQ(taken, c.answers);
        EXPECT_EQ(refused, !c.answers);
        if (c.answers) {
            EXPECT_TRUE(shown()->reads().pending().empty());
            ASSERT_TRUE(openAtLogin());
            EXPECT_TRUE(openAtLogin()->isOn()) << "the snapshot shows the status the read brought";
        }
        // The reply hook refers to replies, which belongs to this round of the loop. The delegate
        // is destroyed here so that it cannot call the hook after that variable is gone.
        delegate.reset();
    }
}

TEST_F(DelegateWindows, APanelSnapshotWaitsForTheDaemonWithoutEnd) {
    testing::Scratch folder{"snapshot"};
    auto shot = folder.path / "panel.png";
    // Not a tab: the capital letter makes it the panel.
    environment = {{"KORVEL_SNAPSHOT", shot.string()}, {"KORVEL_SNAPSHOT_SETTINGS", "Remote"}};
    launch();
    // Three hundred steps of 100 ms make thirty seconds of the executor's clock, longer than the
    // 20 s after which a settings snapshot gives up. The panel's has still drawn nothing by then.
    for (int step = 0; step < 300; ++step) {
        main.runUntilIdle();
        main.advance(std::chrono::milliseconds(100));
    }
    EXPECT_FALSE(std::filesystem::exists(shot));
    EXPECT_EQ(made["settings"], 0);
}

}  // namespace app_delegate_test
}  // namespace
}  // namespace korvel::app
