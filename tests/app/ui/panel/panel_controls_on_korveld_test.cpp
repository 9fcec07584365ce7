// The panel's controls against the real korveld: the volume slider and an app's slider land
// on the daemon, the apps collapse and expand, the undo, redo and quit keys and items, the
// not-running screen, and the plugin switches' bypass.
#include "tests/app/ui/panel/panel_on_korveld_cases.h"

namespace korvel::app {
namespace {
namespace panel_on_korveld_test {

TEST_F(PanelOnKorveld, TheVolumeAndAnAppsLevelLandOnTheDaemon) {
    open();
    VolumeRow* row = face().volumeRow();
    ASSERT_TRUE(row && !row->isHidden());
    double before = get("/volume")["db"].get<double>();
    clickAt(row->slider(), 0.25);
    clock.settle();
    double sent = row->slider().value();
    EXPECT_NE(sent, before);
    EXPECT_EQ(sent, VolumeWords::rounded(sent));
    EXPECT_TRUE(until([&] { return std::abs(get("/volume")["db"].get<double>() - sent) < 0.01; })) << sent;
    // A reading gone stale: the bar's row, slider included, rests at 40 %. korveld's own
    // status (the output level after the volume moved, say) may land while the panel
    // follows: the row is looked at once the stale reading has held through it.
    DeviceStatus status = store->health.status().peek();
    status.volumeRead = VolumeRead::stale;
    bool held = false;
    for (int i = 0; i < 20 && !held; ++i) {
        store->stateMerge.setStatus(status);
        main.runUntilIdle();
        held = store->health.status().peek().volumeRead == VolumeRead::stale;
        if (!held) main.runUntil([] { return false; }, 50ms);
    }
    ASSERT_TRUE(held) << "korveld's status kept replacing the stale reading";
    EXPECT_NEAR(ui::opacityOf(&row->slider()), 0.4, 1e-9);
    EXPECT_FALSE(row->slider().isEnabled());
    EXPECT_FALSE(row->mute().isEnabled());
    status.volumeRead = VolumeRead::fresh;
    store->stateMerge.setStatus(status);
    main.runUntilIdle();
    EXPECT_EQ(ui::opacityOf(&row->slider()), 1);

    AppsSection* apps = face().apps();
    ASSERT_TRUE(apps && !apps->isHidden());
    ASSERT_TRUE(until([&] { return apps->row("com.example.player") != nullptr; })) << get("/apps").dump();
    AppRow* player = apps->row("com.example.player");
    clickAt(player->slider(), 0.5);
    clock.settle();
    main.runUntilIdle();
    double level = player->slider().value();
    EXPECT_LT(level, 0);
    auto daemonLevel = [&] {
        const json::Value listed = get("/apps");
        for (const auto& app : listed["apps"])
            if (app["id"].get<std::string>() == "com.example.player") return app["db"].get<double>();
        return 0.0;
    };
    EXPECT_TRUE(until([&] { return std::abs(daemonLevel() - level) < 0.01; }))
        << level;
    EXPECT_EQ(player->readout(), QString::fromStdString(Format::db(level, false, QLocale()) + " dB"));
    // Back to full volume with the reset button.
    ASSERT_TRUE(player->reset().shown());
    clickAt(player->reset(), 0.5);
    EXPECT_TRUE(until([&] { return daemonLevel() == 0; }));
}

TEST_F(PanelOnKorveld, TheAppsCollapseToTheirNamesAndExpandAgain) {
    open();
    AppsSection* apps = face().apps();
    ASSERT_TRUE(apps && !apps->isHidden());
    ASSERT_TRUE(until([&] { return apps->row("com.example.player") != nullptr; }));
    if (!apps->isExpanded()) {
        apps->toggle();
        settleAll();
    }
    ASSERT_TRUE(apps->list().isVisible());
    const double quarter = M_PI / 2;
    const double full = apps->list().height();
    ASSERT_GT(full, 0);
    EXPECT_DOUBLE_EQ(apps->chevronTurn(), quarter);
    // A click on the header collapses the list to one line of names, which fades in once
    // the list has gone. The chevron turns back and the list shrinks away on the frames.
    QTest::mouseClick(apps, Qt::LeftButton, {}, QPoint(apps->width() / 2, 12));
    main.runUntilIdle();
    EXPECT_FALSE(apps->isExpanded());
    EXPECT_EQ(apps->chevronTurn(), quarter);
    EXPECT_TRUE(apps->list().isVisible());
    EXPECT_TRUE(apps->summary().contains("Player")) << apps->summary().toStdString();
    EXPECT_EQ(apps->shownIn(), 0);
    clock.advance(0.1);
    EXPECT_EQ(apps->shownIn(), 0);
    EXPECT_GT(apps->chevronTurn(), 0);
    EXPECT_LT(apps->chevronTurn(), quarter);
    EXPECT_LT(apps->list().height(), full);
    settleAll();
    EXPECT_EQ(apps->shownIn(), 1);
    EXPECT_EQ(apps->chevronTurn(), 0);
    EXPECT_FALSE(apps->list().isVisible());
    // The chevron is drawn turned: pointing right now, down when expanded.
    const QImage right = apps->grab(QRect(12, 0, 16, 34)).toImage();
    // Expanded again from the keyboard: at once.
    apps->setFocus();
    QTest::keyClick(apps, Qt::Key_Space);
    main.runUntilIdle();
    EXPECT_TRUE(apps->isExpanded());
    EXPECT_TRUE(apps->list().isVisible());
    EXPECT_EQ(apps->shownIn(), 1);
    EXPECT_DOUBLE_EQ(apps->chevronTurn(), quarter);
    EXPECT_EQ(apps->list().height(), full);
    EXPECT_NE(apps->grab(QRect(12, 0, 16, 34)).toImage(), right);
    // Under reduced motion a click also collapses at once.
    panel->model.reduceMotion = [] { return true; };
    QTest::mouseClick(apps, Qt::LeftButton, {}, QPoint(apps->width() / 2, 12));
    main.runUntilIdle();
    EXPECT_FALSE(apps->isExpanded());
    EXPECT_EQ(apps->chevronTurn(), 0);
    EXPECT_FALSE(apps->list().isVisible());
}

TEST_F(PanelOnKorveld, CtrlZUndoesAndCtrlShiftZRedoesOnEveryPage) {
    open();
    settleAll();
    HeldView<PresetsView> presets = store->panelSource().presets;
    for (PanelState page : {PanelState::glance, PanelState::sound, PanelState::tweak}) {
        panel->model.move(page);
        settleAll();
        SCOPED_TRACE(face().page().toStdString());
        auto bands = [&] { return store->presets.draft().peek()->bands.size(); };
        const std::size_t before = bands();
        ASSERT_TRUE(presets->edit(false, [](Preset& p) {
            Band band;
            band.frequency = 1000;
            band.gain = 3;
            band.bandwidth = 1;
            p.bands.push_back(band);
        }));
        settleAll();
        ASSERT_EQ(bands(), before + 1);
        QTest::keyClick(&panel->panel(), Qt::Key_Z, Qt::ControlModifier);
        settleAll();
        EXPECT_EQ(bands(), before);
        QTest::keyClick(&panel->panel(), Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        settleAll();
        EXPECT_EQ(bands(), before + 1);
        // Back where the page began.
        QTest::keyClick(&panel->panel(), Qt::Key_Z, Qt::ControlModifier);
        settleAll();
        EXPECT_EQ(bands(), before);
    }
}

// Ctrl+Q in the open panel is its "Quit korvel": on every page, wherever the focus is.
TEST_F(PanelOnKorveld, CtrlQInTheOpenPanelQuits) {
    open();
    settleAll();
    int expected = 0;
    for (PanelState page : {PanelState::glance, PanelState::sound, PanelState::tweak}) {
        panel->model.move(page);
        settleAll();
        SCOPED_TRACE(face().page().toStdString());
        QTest::keyClick(&panel->panel(), Qt::Key_Q, Qt::ControlModifier);
        settleAll();
        EXPECT_EQ(quits, ++expected);
    }
}

// Without its daemon the panel shows the not-running screen whole: its title, its
// description and its Export Diagnostics button inside the page area and the window.
TEST_F(PanelOnKorveld, TheNotRunningScreenShowsWholeWithItsExportButton) {
    open();
    daemon.reset();
    ASSERT_TRUE(until([&] {
        settleAll();
        return face().page() == "not running";
    }));
    settleAll();
    ui::ActionButton* exporting = nullptr;
    for (auto* button : face().findChildren<ui::ActionButton*>())
        if (button->accessibleName() == "Export Diagnostics…" && button->isVisible()) exporting = button;
    ASSERT_TRUE(exporting);
    QWidget& pages = face().pageArea();
    const QRect inPages(exporting->mapTo(&pages, QPoint(0, 0)), exporting->size());
    EXPECT_TRUE(pages.rect().contains(inPages)) << "the button at " << inPages.y() << " to " << inPages.bottom()
                                                << " of a page area " << pages.height() << " high";
    const QRect inWindow(exporting->mapTo(&panel->panel(), QPoint(0, 0)), exporting->size());
    EXPECT_TRUE(panel->panel().face().contains(inWindow));
}

TEST_F(PanelOnKorveld, ThePanelsUndoAndRedoItemsAreEnabledOnlyWhileThereIsAStepToTake) {
    open();
    settleAll();
    PanelWindow& window = panel->panel();
    auto bands = [&] { return store->presets.draft().peek()->bands.size(); };
    const std::size_t before = bands();
    // Nothing edited yet: neither item is enabled, and the keys change nothing.
    EXPECT_FALSE(window.undoAction().isEnabled());
    EXPECT_FALSE(window.redoAction().isEnabled());
    QTest::keyClick(&window, Qt::Key_Z, Qt::ControlModifier);
    settleAll();
    EXPECT_EQ(bands(), before);
    ASSERT_TRUE(store->panelSource().presets->edit(false, [](Preset& p) {
        Band band;
        band.frequency = 250;
        band.gain = -2;
        band.bandwidth = 1;
        p.bands.push_back(band);
    }));
    settleAll();
    EXPECT_TRUE(window.undoAction().isEnabled());
    EXPECT_FALSE(window.redoAction().isEnabled());
    window.undoAction().trigger();
    settleAll();
    EXPECT_EQ(bands(), before);
    EXPECT_FALSE(window.undoAction().isEnabled());
    EXPECT_TRUE(window.redoAction().isEnabled());
    window.redoAction().trigger();
    settleAll();
    EXPECT_EQ(bands(), before + 1);
    EXPECT_TRUE(window.undoAction().isEnabled());
    EXPECT_FALSE(window.redoAction().isEnabled());
}

TEST_F(PanelOnKorveld, PluginSwitchesBypassAPluginAndSwitchingPresetsPerDeviceOnLiftsItsBypass) {
    PanelSource source = store->panelSource();
    auto bypassed = [&](const std::string& id) {
        json::Value listed = get("/plugins");
        if (listed.is_object() && listed.contains("plugins")) listed = json::Value(listed["plugins"]);
        for (const json::Value& plugin : listed)
            if (plugin.value("id", std::string()) == id) return plugin.value("bypass", false);
        return false;
    };
    auto perDeviceSetting = [&]() -> std::optional<bool> {
        json::Value state = get("/state");
        const json::Value& setting = state["plugins"]["per-device"];
        if (!setting.is_object() || !setting.contains("enabled")) return std::nullopt;
        return setting["enabled"].get<bool>();
    };
    ui::Binding<bool> plugin = PluginSwitches::binding(source.sound.plugins, "per-device");
    ui::Binding<bool> perDevice = PluginSwitches::perDevice(source.sound.plugins);
    // An id the daemon does not host reads as on.
    EXPECT_TRUE(PluginSwitches::binding(source.sound.plugins, "acme.nothing").get());
    EXPECT_TRUE(plugin.get());
    EXPECT_TRUE(perDevice.get());
    // Off by the plugin's own switch: bypassed on the daemon, and the setting reads off.
    plugin.set(false);
    ASSERT_TRUE(until([&] { return bypassed("per-device") && !store->plugins.pluginEnabled("per-device"); }));
    EXPECT_FALSE(plugin.get());
    EXPECT_FALSE(perDevice.get());
    // Switching the setting on also lifts the bypass.
    perDevice.set(true);
    EXPECT_TRUE(until([&] { return !bypassed("per-device") && store->plugins.pluginEnabled("per-device"); }));
    EXPECT_NE(perDeviceSetting(), false);
    EXPECT_TRUE(perDevice.get());
    // Switching it off changes the setting only.
    perDevice.set(false);
    EXPECT_TRUE(until([&] { return perDeviceSetting() == false; }));
    EXPECT_FALSE(bypassed("per-device"));
    EXPECT_FALSE(perDevice.get());
    EXPECT_TRUE(plugin.get());
}

}  // namespace panel_on_korveld_test
}  // namespace
}  // namespace korvel::app
