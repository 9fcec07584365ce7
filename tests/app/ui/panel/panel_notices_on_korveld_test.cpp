// What the panel tells against the real korveld: the header's warning line, the sound
// settings it links to, the one banner slot, and the status menu's items.
#include "tests/app/ui/panel/panel_on_korveld_cases.h"

namespace korvel::app {
namespace {
namespace panel_on_korveld_test {

TEST_F(PanelOnKorveld, TheHeadersWarningLineFadesInAndChangesByCrossfading) {
    open();
    settleAll();
    Header& header = face().header();
    ASSERT_FALSE(header.warning());
    // Plugins paused: the warning fades in over the header's frames.
    EQState reported;
    reported.safeMode = "3 stops";
    store->health.storedStateCame(reported);
    main.runUntilIdle();
    ASSERT_TRUE(header.warning());
    EXPECT_EQ(header.warning()->text, "korvel restarted 3 times, so plugins are paused.");
    ASSERT_TRUE(header.warningChange().moving());
    EXPECT_EQ(header.warningChange().incoming(), 0);
    EXPECT_EQ(header.warningChange().outgoing(), 0);  // nothing was there before
    settleAll();
    EXPECT_EQ(header.warningChange().incoming(), 1);
    // A worse problem takes its place: the old line fades out over the new one.
    reported.storeRefused = "read-only";
    store->health.storedStateCame(reported);
    main.runUntilIdle();
    EXPECT_EQ(header.warning()->text, "korvel can't read its settings, so changes aren't saved.");
    EXPECT_EQ(header.warningChange().outgoing(), 1);
    ASSERT_TRUE(clock.settle());
    EXPECT_EQ(header.warningChange().outgoing(), 0);
    // Under reduced motion it goes at once.
    ui::ControlEnvironment::setReduceMotion(true);
    reported = EQState{};
    store->health.storedStateCame(reported);
    main.runUntilIdle();
    ui::ControlEnvironment::setReduceMotion(false);
    EXPECT_FALSE(header.warning());
    EXPECT_FALSE(header.warningChange().moving());
    // A long warning wraps onto a second line and no further.
    const double line = QFontMetricsF(ui::Theme::font(ui::Theme::TextSize::small)).lineSpacing();
    reported.safeMode = "3 stops";
    store->health.storedStateCame(reported);
    settleAll();
    const int glyph = static_cast<int>(ui::SeverityLabel::glyph);
    EXPECT_EQ(header.warningLine().height(), std::max(glyph, static_cast<int>(std::ceil(line))));
    reported.safeMode.reset();
    reported.recoveredFromBackup = Recovered{
        "unreadable", "/home/someone/.config/korvel/the settings as they were on the night the power went out "
                      "twice in a row and the disk was full.json"};
    store->health.storedStateCame(reported);
    settleAll();
    ASSERT_TRUE(header.warning());
    EXPECT_EQ(header.warningLine().height(), std::max(glyph, static_cast<int>(std::ceil(2 * line))));
    EXPECT_GT(header.warningLine().fontMetrics().horizontalAdvance(header.warningLine().text()),
              2 * header.warningLine().width());  // three lines' worth
}

// A computer where a settings program opens the sound settings: the store's road to it
// is a table that notes each opening instead of starting anything.
struct PanelWithSoundSettings : PanelOnKorveld {
    std::shared_ptr<std::optional<std::string>> opens =
        std::make_shared<std::optional<std::string>>("Open Sound Settings");
    std::shared_ptr<int> openings = std::make_shared<int>(0);
    LiveEffects liveEffects() const override {
        LiveEffects::Calls calls = LiveEffects::inertCalls();
        calls.soundSettings = [opens = opens] { return *opens; };
        calls.openSoundSettings = [openings = openings] {
            ++*openings;
            return true;
        };
        return LiveEffects(calls, false);
    }
};

TEST_F(PanelWithSoundSettings, TheWarningThatKorvelCannotRecordLinksToTheSoundSettingsOpenedHere) {
    // The header over the store's panel source, with the daemon's status held by the test
    // (korveld's world cannot refuse the capture, and its own reports would replace one
    // set in the store).
    struct HeldStatus final : EngineView {
        HeldStatus(HeldView<EngineView> of, const DeviceStatus& now) : store(std::move(of)), reported(now) {}
        HeldView<EngineView> store;
        Observed<DeviceStatus> reported;
        PanelLink link() override { return store->link(); }
        std::string statusLine() override { return store->statusLine(); }
        DeviceStatus status() override { return reported.get(); }
        std::optional<std::string> storeRefused() override { return store->storeRefused(); }
        std::optional<std::string> safeMode() override { return store->safeMode(); }
        std::optional<Recovered> recoveredFromBackup() override { return store->recoveredFromBackup(); }
        std::optional<AppMessage> daemonBlocked() override { return store->daemonBlocked(); }
        std::optional<AppMessage> buildMismatch() override { return store->buildMismatch(); }
        std::vector<std::string> restartNeeded() override { return store->restartNeeded(); }
        std::optional<AppMessage> lastError() override { return store->lastError(); }
        std::optional<AppMessage> notice() override { return store->notice(); }
        bool menuBarClipping() override { return store->menuBarClipping(); }
        std::optional<std::string> soundSettings() override { return store->soundSettings(); }
        void openSoundSettings() override { store->openSoundSettings(); }
        void relaunch() override { store->relaunch(); }
    };
    PanelSource source = store->panelSource();
    HeldStatus held(source.engine, store->health.status().peek());
    Observed<DeviceStatus>& reported = held.reported;
    source.engine = HeldView<EngineView>(held, nullptr);
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSizeConstraint(QLayout::SetFixedSize);  // the window follows the header
    auto* header = new Header(source, main, &window);
    header->setFixedWidth(PanelModel::width);
    column->addWidget(header);
    ui::Appearances::force(&window, ui::Appearance::light);
    ui::FrameSource::install(&window, &clock);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 30000));
    auto report = [&](std::string error) {
        DeviceStatus status = reported.peek();
        status.error = std::move(error);
        reported.set(status);
        settleAll();
    };
    EXPECT_FALSE(header->settingsLink());
    report("capture failed: the tap was refused");
    ASSERT_TRUE(header->warning());
    EXPECT_EQ(header->warning()->text, "korvel can't hear this computer. Check that the sound server lets korvel record.");
    ui::TextLink* link = header->settingsLink();
    ASSERT_TRUE(link);
    EXPECT_TRUE(link->isVisible());
    EXPECT_EQ(link->text(), "Open Sound Settings");
    EXPECT_GT(link->y(), header->eqSwitch().y() + header->eqSwitch().height());
    QTest::mouseClick(link, Qt::LeftButton, {}, link->rect().center());
    settleAll();
    EXPECT_EQ(*openings, 1);
    // Another error, even one that begins with Tap: shown as written, with no link.
    report("Tap device lost");
    EXPECT_EQ(header->warning()->text, "Tap device lost");
    EXPECT_FALSE(header->settingsLink());
    // Where nothing opens the sound settings, the warning comes without a link.
    *opens = std::nullopt;
    report("capture failed: the tap was refused again");
    EXPECT_TRUE(header->warning());
    EXPECT_FALSE(header->settingsLink());
    EXPECT_EQ(*openings, 1);
}

TEST(SoundSettingsUnderTest, OpeningThemFromATestIsRefusedAndStartsNothing) {
    // The live table in a process under test: the call is refused before it starts anything.
    LiveEffects::Calls calls = LiveEffects::inertCalls();
    int started = 0;
    calls.openSoundSettings = [&] {
        ++started;
        return true;
    };
    LiveEffects gated(calls, true);
    testing::CollectedViolations violations;
    EXPECT_FALSE(gated.openSoundSettings());
    EXPECT_EQ(started, 0);
    EXPECT_EQ(violations.seen, std::vector<std::string>{"live program that opens the sound settings"});
}

TEST_F(PanelOnKorveld, OneBannerSlotShowsAnErrorOverANotice) {
    open();
    EXPECT_EQ(face().banner(), "");
    // The banner comes in on the panel's frames: after a moment it fades in, sliding down.
    store->show(AppMessage("Plugins were updated.", "Plugins were updated."));  // for 6 s
    main.runUntilIdle();
    EXPECT_EQ(face().banner(), "Plugins were updated.");
    QWidget* row = face().bannerRow();
    ASSERT_TRUE(ui::revealing(row));
    EXPECT_EQ(ui::revealed(row), 0);
    clock.advance(0.1);
    EXPECT_EQ(ui::revealed(row), 0);
    clock.advance(0.1);
    EXPECT_GT(ui::revealed(row), 0);
    EXPECT_LT(ui::revealed(row), 1);
    settleAll();
    EXPECT_FALSE(ui::revealing(row));
    EXPECT_FALSE(face().bannerIsError());
    const std::runtime_error full("the disk is full");
    store->report(full, std::nullopt, AppMessage("Couldn't save the preset.", "Couldn't save the preset."));  // 4 s
    settleAll();
    EXPECT_EQ(face().banner(), "Couldn't save the preset.");
    EXPECT_TRUE(face().bannerIsError());
    // The error's glyph before its text, which wraps under the panel's width.
    store->report(full, std::nullopt,
                  AppMessage("Couldn't save the preset: the disk is full. Free some space and try again, or "
                             "choose another folder in Settings.",
                             ""));
    settleAll();
    ui::testing::expectMatchesReference(face().bannerRow()->grab().toImage(), "panel-error-banner-light", "panel");
    // The error's time is up, the notice comes back.
    main.advance(4s);
    settleAll();
    EXPECT_EQ(face().banner(), "Plugins were updated.");
    EXPECT_FALSE(face().bannerIsError());
    // The notice's time is up: the banner fades out where it was while the panel closes up.
    main.advance(2s);
    main.runUntilIdle();
    EXPECT_EQ(face().banner(), "");
    QWidget* column = face().bannerRow()->parentWidget();
    ASSERT_NE(ui::going(column), nullptr);
    settleAll();
    EXPECT_EQ(ui::going(column), nullptr);
}

// A submenu's items, made as its first showing makes them.
QMenu& filled(QMenu& submenu) {
    if (submenu.actions().isEmpty()) emit submenu.aboutToShow();
    return submenu;
}

// The action of the menu's item titled `title`, looked for in submenus too.
QAction* menuItem(QMenu& menu, const QString& title) {
    for (QAction* action : menu.actions()) {
        // A menu item's "&&" shows as "&".
        if (QString(action->text()).replace("&&", "&") == title) return action;
        if (action->menu())
            if (QAction* inner = menuItem(filled(*action->menu()), title)) return inner;
    }
    return nullptr;
}

// The names the menu's items (in submenus too) give accessibility: their texts as shown,
// without the marks of their keys.
void shownNames(QMenu& menu, std::vector<QString>& out) {
    QAccessibleInterface* read = QAccessible::queryAccessibleInterface(&menu);
    for (int i = 0; read && i < read->childCount(); ++i)
        if (QAccessibleInterface* item = read->child(i)) out.push_back(item->text(QAccessible::Name));
    for (QAction* action : menu.actions())
        if (action->menu()) shownNames(filled(*action->menu()), out);
}

// The rows of `image` within `frame` that hold ink, as runs of neighbouring rows.
std::vector<std::pair<int, int>> inkedRuns(const QImage& image, QRect frame) {
    const int ground = qGray(image.pixel(frame.right() - 2, frame.top() + 1));
    std::vector<std::pair<int, int>> runs;
    for (int y = frame.top(); y <= frame.bottom(); ++y) {
        bool ink = false;
        for (int x = frame.left() + 4; x < frame.right() - 4 && !ink; ++x) ink = std::abs(qGray(image.pixel(x, y)) - ground) > 60;
        if (!ink) continue;
        if (!runs.empty() && runs.back().second == y - 1)
            runs.back().second = y;
        else
            runs.emplace_back(y, y);
    }
    return runs;
}

// The menu shows each title as written (an ampersand is not a key's mark) and a subtitle
// as a second, smaller line under its title, not run on after it.
TEST_F(PanelOnKorveld, TheStatusMenuShowsTitlesAsWrittenAndSubtitlesUnderThem) {
    auto menu = panel->menu();
    ASSERT_TRUE(menu);
    std::vector<QString> names;
    shownNames(*menu, names);
    EXPECT_NE(std::ranges::find(names, QString("Jazz & Classical")), names.end());
    EXPECT_EQ(std::ranges::find(names, QString("Jazz Classical")), names.end());

    QAction* tips = menuItem(*menu, "Show Tips Again\nBrings back the one-time tips");
    ASSERT_TRUE(tips);
    QMenu* holder = qobject_cast<QMenu*>(tips->parent());
    ASSERT_TRUE(holder);
    holder->popup(QPoint(40, 40));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(holder, 30000));
    QCoreApplication::processEvents();
    const QImage drawn = holder->grab().toImage();
    const QRect frame = holder->actionGeometry(tips);
    // The lines of text: runs of inked rows at least 5 rows high (an edge of the item,
    // a separator, is thinner).
    std::vector<std::pair<int, int>> runs;
    for (const auto& run : inkedRuns(drawn, frame))
        if (run.second - run.first >= 4) runs.push_back(run);
    if (runs.size() != 2) drawn.save("render-status-menu.png");
    ASSERT_EQ(runs.size(), 2u) << "the title and its second line, one above the other";
    // The second line in a smaller type than the title's.
    EXPECT_LE(runs[1].second - runs[1].first, runs[0].second - runs[0].first);
    // Nothing of the subtitle on the title's line: its ink is as wide as the title.
    const int ground = qGray(drawn.pixel(frame.right() - 2, frame.top() + 1));
    int left = frame.right(), right = 0;
    for (int y = runs[0].first; y <= runs[0].second; ++y)
        for (int x = frame.left() + 4; x < frame.right() - 4; ++x)
            if (std::abs(qGray(drawn.pixel(x, y)) - ground) > 60) {
                left = std::min(left, x);
                right = std::max(right, x);
            }
    EXPECT_LE(right - left, QFontMetrics(holder->font()).horizontalAdvance("Show Tips Again") + 4);
    holder->hide();
}

TEST_F(PanelOnKorveld, TheStatusMenusItemsDoWhatTheySay) {
    auto menu = panel->menu();
    ASSERT_TRUE(menu);
    QAction* eq = menuItem(*menu, "EQ On");
    ASSERT_TRUE(eq && eq->isChecked());
    eq->trigger();
    EXPECT_TRUE(until([&] { return !get("/state")["enabled"].get<bool>(); }));
    ASSERT_TRUE(until([&] { return !store->health.enabled().peek(); }));
    menu = panel->menu();
    EXPECT_FALSE(menuItem(*menu, "EQ On")->isChecked());

    // Another preset of the playing one's kind, picked from the Presets list.
    std::string playing = store->presets.selectedID().peek();
    std::optional<Preset> other;
    for (const Preset& p : store->presets.presets().peek())
        if (p.id != playing && p.kind == store->presets.draft().peek()->kind) other = p;
    ASSERT_TRUE(other);
    menu = panel->menu();
    QAction* pick = menuItem(*menu, QString::fromStdString(other->name));
    ASSERT_TRUE(pick);
    pick->trigger();
    EXPECT_TRUE(until([&] { return get("/state")["selected"].get<std::string>() == other->id; }));

    menu = panel->menu();
    menuItem(*menu, "Measure Room…")->trigger();
    menuItem(*menu, "Manage Presets…")->trigger();
    menuItem(*menu, "korvel Help")->trigger();
    menuItem(*menu, "Contact Us")->trigger();
    menuItem(*menu, "Export Diagnostics…")->trigger();
    menuItem(*menu, "Show Tips Again\nBrings back the one-time tips")->trigger();
    EXPECT_EQ(rooms, 1);
    EXPECT_EQ(managed, 1);
    EXPECT_EQ(helps, 1);
    EXPECT_EQ(contacts, 1);
    EXPECT_EQ(exports, 1);
    EXPECT_EQ(tipsBack, 1);
    // The settings window, on the tab each item names.
    struct Opens {
        const char* item;
        std::optional<SettingsTab> tab;
    };
    store->settingsSource().choices->showSettingsTab(SettingsTab::sound);
    for (const Opens& opens : {Opens{"Plugins…", SettingsTab::plugins}, Opens{"About korvel", SettingsTab::about},
                               Opens{"Settings…", std::nullopt}}) {
        SCOPED_TRACE(opens.item);
        const int before = settingsOpened;
        const SettingsTab was = store->windows.settingsTab().peek();
        menuItem(*menu, opens.item)->trigger();
        EXPECT_EQ(settingsOpened, before + 1);
        EXPECT_EQ(store->windows.settingsTab().peek(), opens.tab.value_or(was));
    }
    menuItem(*menu, "Quit korvel")->trigger();
    EXPECT_EQ(quits, 1);
    // Without a way to check for updates (or Sweep Tune's plugin), those items stay disabled.
    EXPECT_FALSE(menuItem(*menu, "Check for Updates…")->isEnabled());
    EXPECT_FALSE(menuItem(*menu, "Sweep Tune…")->isEnabled());
    // No audio server in this test: the Output list says so.
    EXPECT_FALSE(menuItem(*menu, "No Outputs")->isEnabled());
}

}  // namespace panel_on_korveld_test
}  // namespace
}  // namespace korvel::app
