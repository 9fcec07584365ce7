// The panel as a user meets it, on an X server, against the real korveld playing a
// simulated world (an output device and one app playing a tone): a click on the icon
// shows it at the next frame of its clock, the switch turns the equaliser off, the volume
// slider and an app's slider land on the daemon, and its pages match the reviewed images.
#include <fstream>

#include <QMenu>
#include <QTest>

#include <gtest/gtest.h>

#include "app/desktop/app_delegate.h"
#include "app/store/eq_store.h"
#include "app/ui/kit/theme/appearance.h"
#include "app/support/format.h"
#include "app/ui/panel/app_volumes.h"
#include "app/ui/panel/glyph_button.h"
#include "app/ui/panel/menu_bar_panel.h"
#include "app/ui/panel/content_view.h"
#include "app/ui/panel/panel_footer.h"
#include "app/ui/panel/panel_header.h"
#include "app/ui/panel/sound_drawer.h"
#include "app/ui/panel/volume_row.h"
#include "tests/app/run_task.h"
#include "tests/app/ui/kit/reference_image.h"
#include "tests/app/ui/panel/panel_on_korveld.h"
#include "tests/zov/korveld/daemon_process.h"

namespace korvel::app {
namespace {
namespace panel_on_korveld_test {

using testing::PanelOnKorveld;

TEST_F(PanelOnKorveld, OpensAtTheFirstFrameAfterTheClick) {
    panel->toggle();
    EXPECT_TRUE(panel->isOpen());
    EXPECT_FALSE(panel->model.live.peek());
    EXPECT_FALSE(store->panelOpen.peek());
    clock.advance(1.0 / 60);
    EXPECT_TRUE(panel->model.live.peek());
    EXPECT_TRUE(store->panelOpen.peek());
    // Already laid out: the face holds its rows at their places.
    EXPECT_GT(face().header().height(), 0);
    EXPECT_TRUE(face().volumeRow() && face().volumeRow()->geometry().top() > face().header().geometry().bottom());
    panel->toggle();
    EXPECT_FALSE(panel->model.live.peek());
    EXPECT_FALSE(store->panelOpen.peek());
}

TEST_F(PanelOnKorveld, HoldsTheLiveSpectrumFromItsFirstFrameUntilItCloses) {
    EXPECT_FALSE(store->spectrum().reading());
    panel->toggle();
    EXPECT_FALSE(face().watchingSpectrum());
    clock.advance(1.0 / 60);
    EXPECT_TRUE(until([&] { return face().watchingSpectrum(); })) << panel->model.live.peek();
    EXPECT_TRUE(until([&] { return store->spectrum().reading(); }));
    // The level line is fed by the live frames.
    EXPECT_TRUE(until([&] { return store->readouts.levelLive(); }));
    panel->toggle();
    EXPECT_TRUE(until([&] { return !face().watchingSpectrum(); }));
    EXPECT_TRUE(until([&] { return !store->spectrum().reading(); }));
}

TEST_F(PanelOnKorveld, TheTweakPageGoingOutFadesAndMovesUpByARow) {
    open();
    settleAll();
    panel->model.move(PanelState::tweak);
    settleAll();
    ASSERT_EQ(face().page(), "tweak");
    EXPECT_FALSE(face().leaving());
    panel->model.move(PanelState::glance);
    main.runUntilIdle();
    QCoreApplication::processEvents();
    auto leaving = face().leaving();
    ASSERT_TRUE(leaving);
    EXPECT_EQ(leaving->opacity, 1);
    EXPECT_EQ(leaving->offset, 0);
    clock.advance(0.06);
    leaving = face().leaving();
    ASSERT_TRUE(leaving);
    EXPECT_GT(leaving->opacity, 0);
    EXPECT_LT(leaving->opacity, 1);
    EXPECT_GT(leaving->offset, 0);
    EXPECT_LT(leaving->offset, 36);
    // The incoming page waits for the outgoing one's moment.
    EXPECT_EQ(face().pageOpacity(), 0);
    settleAll();
    EXPECT_FALSE(face().leaving());
    EXPECT_EQ(face().pageOpacity(), 1);
    // Other pages leave in place.
    panel->model.move(PanelState::sound);
    main.runUntilIdle();
    QCoreApplication::processEvents();
    clock.advance(0.06);
    ASSERT_TRUE(face().leaving());
    EXPECT_EQ(face().leaving()->offset, 0);
    settleAll();
}

TEST_F(PanelOnKorveld, TheSwitchTurnsTheEqualiserOffOnTheDaemon) {
    open();
    ASSERT_TRUE(get("/state")["enabled"].get<bool>());
    EQSwitch& eq = face().header().eqSwitch();
    clickAt(eq, 0.5);
    EXPECT_FALSE(store->enabled.peek());
    EXPECT_TRUE(until([&] { return !get("/state")["enabled"].get<bool>(); }));
    clickAt(eq, 0.5);
    EXPECT_TRUE(until([&] { return get("/state")["enabled"].get<bool>(); }));
}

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

// The action of the menu's item titled `title`, looked for in submenus too.
QAction* menuItem(QMenu& menu, const QString& title) {
    for (QAction* action : menu.actions()) {
        if (action->text() == title) return action;
        if (action->menu())
            if (QAction* inner = menuItem(*action->menu(), title)) return inner;
    }
    return nullptr;
}

TEST_F(PanelOnKorveld, TheStatusMenusItemsDoWhatTheySay) {
    auto menu = panel->menu();
    ASSERT_TRUE(menu);
    QAction* eq = menuItem(*menu, "EQ On");
    ASSERT_TRUE(eq && eq->isChecked());
    eq->trigger();
    EXPECT_TRUE(until([&] { return !get("/state")["enabled"].get<bool>(); }));
    ASSERT_TRUE(until([&] { return !store->enabled.peek(); }));
    menu = panel->menu();
    EXPECT_FALSE(menuItem(*menu, "EQ On")->isChecked());

    // Another preset of the playing one's kind, picked from the Presets list.
    std::string playing = store->selectedID.peek();
    std::optional<Preset> other;
    for (const Preset& p : store->presets.peek())
        if (p.id != playing && p.kind == store->draft.peek()->kind) other = p;
    ASSERT_TRUE(other);
    menu = panel->menu();
    QAction* pick = menuItem(*menu, QString::fromStdString(other->name));
    ASSERT_TRUE(pick);
    pick->trigger();
    EXPECT_TRUE(until([&] { return get("/state")["selected"].get<std::string>() == other->id; }));

    menu = panel->menu();
    menuItem(*menu, "Measure Room…")->trigger();
    menuItem(*menu, "Settings…")->trigger();
    menuItem(*menu, "Quit korvel")->trigger();
    EXPECT_EQ(rooms, 1);
    EXPECT_EQ(settingsOpened, 1);
    EXPECT_EQ(quits, 1);
    // Without a way to check for updates (or Sweep Tune's plugin), those items stay disabled.
    EXPECT_FALSE(menuItem(*menu, "Check for Updates…")->isEnabled());
    EXPECT_FALSE(menuItem(*menu, "Sweep Tune…")->isEnabled());
    // No audio server in this test: the Output list says so.
    EXPECT_FALSE(menuItem(*menu, "No Outputs")->isEnabled());
}

TEST_F(PanelOnKorveld, AStoreChangeThatMovesTheHeightGlidesThereOnTheFrameClock) {
    open();
    settleAll();
    PanelWindow& window = panel->panel();
    auto settledHeight = [&] { return window.targetHeight() + PanelWindow::kBottomRoom; };
    const int before = window.height();
    ASSERT_EQ(before, settledHeight());
    auto applyOnly = [&] {  // the store and Qt's layouts run; the frame clock stands still
        main.runUntilIdle();
        QCoreApplication::processEvents();
        main.runUntilIdle();
        QCoreApplication::processEvents();
    };

    // The restart banner comes: the content takes its new height at once, the window glides.
    store->restartNeeded.set({"plugins"});
    applyOnly();
    const int grown = settledHeight();
    ASSERT_GT(grown, before);
    EXPECT_EQ(window.height(), before);
    clock.advance(1.0 / 60);
    EXPECT_GT(window.height(), before);
    EXPECT_LT(window.height(), grown);
    settleAll();
    EXPECT_EQ(window.height(), grown);

    // Under reduced motion the same change applies at once.
    panel->model.reduceMotion = [] { return true; };
    store->restartNeeded.set({});
    applyOnly();
    EXPECT_EQ(settledHeight(), before);
    EXPECT_EQ(window.height(), before);
}

TEST_F(PanelOnKorveld, TheFaceMatchesItsReviewedImage) {
    // The output's level line shows what plays.
    ASSERT_TRUE(until([&] { return store->readouts.level.peek().has_value(); }));
    open();
    settleAll();
    const QString name = face().header().outputName();
    EXPECT_EQ(name, "USB DAC");
    EXPECT_EQ(face().header().rate(), "48 kHz");
    QImage shot = panel->panel().grab().toImage();
    ui::testing::expectMatchesReference(shot, "panel-light", 0.01, "panel");
    // The sound page: the drawer's cards in their groups.
    panel->model.move(PanelState::sound);
    settleAll();
    EXPECT_EQ(face().page(), "sound");
    EXPECT_EQ(face().drawer().cards().size(), 7u);
    ui::testing::expectMatchesReference(panel->panel().grab().toImage(), "panel-sound-light", 0.01, "panel");
    // The tweak page: the preset bar with undo and redo, the band chips and the page's buttons.
    panel->model.move(PanelState::tweak);
    settleAll();
    EXPECT_EQ(face().page(), "tweak");
    ui::testing::expectMatchesReference(panel->panel().grab().toImage(), "panel-tweak-light", 0.01, "panel");
}

}  // namespace panel_on_korveld_test
}  // namespace
}  // namespace korvel::app
