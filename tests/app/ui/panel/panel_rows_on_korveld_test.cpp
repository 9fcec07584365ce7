// The panel's app rows and height against the real korveld: rows held under the pointer,
// the height gliding on the frame clock, and the face as its reviewed image shows it.
#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QScrollBar>

#include "app/store/domains/editing_domain.h"
#include "app/store/sources/presets_source.h"
#include "app/ui/kit/controls/control.h"
#include "app/ui/kit/sliders/detent_slider.h"
#include "tests/app/ui/panel/panel_on_korveld_cases.h"
#include "tests/support/fresh_process.h"

namespace korvel::app {
namespace {
namespace panel_on_korveld_test {

// Whether `widget` is one the user presses or drags: a kit control, a button, a slider, or
// any widget that takes focus from a click.
bool pressable(const QWidget& widget) {
    return dynamic_cast<const ui::Control*>(&widget) || dynamic_cast<const ui::DetentSlider*>(&widget) ||
           qobject_cast<const QAbstractButton*>(&widget) ||
           qobject_cast<const QAbstractSlider*>(&widget) || (widget.focusPolicy() & Qt::ClickFocus) != 0;
}

// The window lies wholly on its screen, and every control it shows lies wholly inside the
// window and on the screen: where a control sits in a list that scrolls, the list does
// (the control is brought into view by scrolling it).
void expectEveryControlOnScreen(const QWidget& window, const char* page) {
    SCOPED_TRACE(page);
    const QRect screen = window.screen()->availableGeometry();
    EXPECT_TRUE(screen.contains(window.frameGeometry()))
        << "window " << window.frameGeometry().height() << " px tall at y " << window.frameGeometry().y() << ", screen "
        << screen.height() << " px";
    int checked = 0;
    for (const QWidget* control : window.findChildren<QWidget*>()) {
        if (!pressable(*control) || !control->isVisibleTo(&window) || control->size().isEmpty()) continue;
        const QWidget* holder = control;
        for (const QWidget* up = control->parentWidget(); up && up != &window; up = up->parentWidget())
            if (auto* list = qobject_cast<const QAbstractScrollArea*>(up);
                list && (list->verticalScrollBar()->maximum() > 0 || list->horizontalScrollBar()->maximum() > 0))
                holder = list;
        ++checked;
        const QRect at(holder->mapTo(&window, QPoint(0, 0)), holder->size());
        const QRect global(holder->mapToGlobal(QPoint(0, 0)), holder->size());
        EXPECT_TRUE(window.rect().contains(at) && screen.contains(global))
            << control->metaObject()->className() << " \"" << control->accessibleName().toStdString() << "\" "
            << control->objectName().toStdString() << " at " << at.x() << "," << at.y() << " " << at.width() << "x"
            << at.height() << " in a window of " << window.width() << "x" << window.height();
    }
    EXPECT_GT(checked, 10) << "controls shown";
}

TEST_F(PanelOnKorveld, AnAppRowDraggedBackToFullVolumeStaysUnderThePointerUntilLetGo) {
    // An app that is not running keeps its row only while it has a level of its own: the
    // daemon drops it once it is back at full volume. Dragged there, it stays until let go.
    const std::string id = "org.example.Gone";
    ZovClient c = client;
    testing::run(main, c.revisioned<Apps, AppVolumeRequest>("POST", "/apps/" + id, AppVolumeRequest{-12.0, std::nullopt}));
    open();
    AppsSection* apps = face().apps();
    ASSERT_TRUE(apps);
    ASSERT_TRUE(until([&] {
        settleAll();
        return apps->row(id) != nullptr;
    })) << get("/apps").dump();
    QPointer<AppRow> row = apps->row(id);
    ui::DetentSlider& slider = row->slider();
    const QPoint knob = slider.knobRect().center().toPoint();
    QTest::mousePress(&slider, Qt::LeftButton, {}, knob);
    QTest::mouseMove(&slider, QPoint(slider.width() + 40, knob.y()));
    auto listed = [&](const std::optional<Apps>& list) {
        return list && std::any_of(list->apps.begin(), list->apps.end(), [&](const AppVolume& a) { return a.id == id; });
    };
    // The daemon and the store both forget the app while the knob is still held.
    ASSERT_TRUE(until([&] {
        ZovClient read = client;
        return !listed(testing::run(main, read.revisioned<Apps>("GET", "/apps")).reply) && !listed(store->apps.apps().peek()) &&
               !store->apps.appsSending().peek();
    })) << get("/apps").dump();
    settleAll();
    ASSERT_TRUE(row);
    EXPECT_EQ(apps->row(id), row.data());
    EXPECT_TRUE(row->isVisible());
    EXPECT_EQ(row->slider().value(), 0.0);
    // Let go, it goes.
    QTest::mouseRelease(&slider, Qt::LeftButton, {}, QPoint(slider.width() - 1, knob.y()));
    EXPECT_TRUE(until([&] {
        settleAll();
        return apps->row(id) == nullptr;
    }));
    EXPECT_FALSE(row);
}

// The pointer over the panel, nothing moves under it: a gone app's row stays (inert) where
// it was, and the rows close up once the pointer leaves the panel.
TEST_F(PanelOnKorveld, AGoneAppsRowStaysWhileThePointerIsOverThePanel) {
    const std::string id = "org.example.Gone";
    ZovClient c = client;
    testing::run(main, c.revisioned<Apps, AppVolumeRequest>("POST", "/apps/" + id, AppVolumeRequest{-12.0, std::nullopt}));
    open();
    AppsSection* apps = face().apps();
    ASSERT_TRUE(apps);
    ASSERT_TRUE(until([&] {
        settleAll();
        return apps->row(id) != nullptr;
    })) << get("/apps").dump();
    PanelWindow& window = panel->panel();
    QCursor::setPos(window.mapToGlobal(window.face().center()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.rect().contains(window.mapFromGlobal(QCursor::pos())); }));
    QPointer<AppRow> row = apps->row(id);
    std::map<std::string, int> places;
    for (AppRow* r : apps->rows()) places[r->id()] = r->mapTo(&window, QPoint(0, 0)).y();
    // Back at full volume, the daemon drops the app that is not running.
    ZovClient back = client;
    testing::run(main, back.revisioned<Apps, AppVolumeRequest>("POST", "/apps/" + id, AppVolumeRequest{0.0, std::nullopt}));
    auto listed = [&](const std::optional<Apps>& list) {
        return list && std::any_of(list->apps.begin(), list->apps.end(), [&](const AppVolume& a) { return a.id == id; });
    };
    ASSERT_TRUE(until([&] {
        settleAll();
        return !listed(store->apps.apps().peek());
    })) << get("/apps").dump();
    settleAll();
    ASSERT_TRUE(row);
    EXPECT_EQ(apps->row(id), row.data());
    EXPECT_TRUE(row->isVisible());
    EXPECT_FALSE(row->isEnabled());
    for (AppRow* r : apps->rows()) EXPECT_EQ(r->mapTo(&window, QPoint(0, 0)).y(), places[r->id()]) << r->id();
    // The pointer leaves: the row goes.
    QCursor::setPos(window.mapToGlobal(QPoint(window.width() + 60, window.height() / 2)));
    EXPECT_TRUE(until([&] {
        settleAll();
        return apps->row(id) == nullptr;
    }));
    EXPECT_FALSE(row);
}

// The pointer over the panel, a new app's row comes after the rows shown, wherever the
// daemon lists it, so that nothing under the pointer moves; once the pointer leaves, the
// rows take the daemon's order.
TEST_F(PanelOnKorveld, ANewAppsRowComesBelowTheOthersWhileThePointerIsOverThePanel) {
    ZovClient c = client;
    for (const char* id : {"org.example.Beta", "org.example.Gamma"})
        testing::run(main, c.revisioned<Apps, AppVolumeRequest>("POST", std::string("/apps/") + id, AppVolumeRequest{-12.0, std::nullopt}));
    open();
    AppsSection* apps = face().apps();
    ASSERT_TRUE(apps);
    const auto listedIds = [&] {
        std::vector<std::string> ids;
        if (const auto& list = store->apps.apps().peek())
            for (const AppVolume& a : list->apps) ids.push_back(a.id);
        return ids;
    };
    const auto shownIds = [&] {
        std::vector<std::string> ids;
        for (AppRow* r : apps->rows()) ids.push_back(r->id());
        return ids;
    };
    ASSERT_TRUE(until([&] {
        settleAll();
        return apps->row("org.example.Beta") && apps->row("org.example.Gamma");
    })) << get("/apps").dump();
    PanelWindow& window = panel->panel();
    QCursor::setPos(window.mapToGlobal(window.face().center()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.rect().contains(window.mapFromGlobal(QCursor::pos())); }));
    std::map<std::string, int> places;
    int lowest = 0;
    for (AppRow* r : apps->rows()) {
        places[r->id()] = r->mapTo(&window, QPoint(0, 0)).y();
        lowest = std::max(lowest, places[r->id()]);
    }
    // A new app, which the daemon lists before the others.
    const std::string id = "org.example.Alpha";
    testing::run(main, c.revisioned<Apps, AppVolumeRequest>("POST", "/apps/" + id, AppVolumeRequest{-6.0, std::nullopt}));
    ASSERT_TRUE(until([&] {
        settleAll();
        return apps->row(id) != nullptr;
    })) << get("/apps").dump();
    const std::vector<std::string> daemon = listedIds();
    ASSERT_NE(daemon.back(), id) << "the daemon lists the new app last: the case shows nothing";
    for (const auto& [shown, y] : places) EXPECT_EQ(apps->row(shown)->mapTo(&window, QPoint(0, 0)).y(), y) << shown;
    EXPECT_GT(apps->row(id)->mapTo(&window, QPoint(0, 0)).y(), lowest);
    EXPECT_EQ(shownIds().back(), id);
    // The pointer leaves: the daemon's order.
    QCursor::setPos(window.mapToGlobal(QPoint(window.width() + 60, window.height() / 2)));
    EXPECT_TRUE(until([&] {
        settleAll();
        return shownIds() == listedIds();
    })) << get("/apps").dump();
}

TEST_F(PanelOnKorveld, AStoreChangeThatMovesTheHeightGlidesThereOnTheFrameClock) {
    open();
    // Every app the daemon lists has its row (a late one would move the height too).
    ASSERT_TRUE(until([&] {
        settleAll();
        return face().apps()->rows().size() == get("/apps")["apps"].size();
    }));
    PanelWindow& window = panel->panel();
    // No key was pressed just now (a case before this one in the program may have pressed
    // one a moment ago, and a change right after a key press snaps).
    panel->model.fromKeyboard = [] { return false; };
    auto settledHeight = [&] { return window.targetHeight() + PanelWindow::kBottomRoom; };
    const int before = window.height();
    ASSERT_EQ(before, settledHeight());
    auto applyOnly = [&] {  // the store and Qt's layouts run; the frame clock stands still
        main.runUntilIdle();
        QCoreApplication::processEvents();
        main.runUntilIdle();
        QCoreApplication::processEvents();
    };

    // The restart banner comes (a hosted list says a newer app-volume waits to be loaded):
    // the content takes its new height at once, the window glides.
    const RestartNeeds::Engine engine{store->replyGate().connection, std::nullopt};
    store->restarts.follow({PluginInfo{.id = "app-volume", .update = PluginUpdate{.version = "2.0"}}}, engine);
    applyOnly();
    const int grown = settledHeight();
    ASSERT_GT(grown, before);
    EXPECT_EQ(window.height(), before);
    clock.advance(1.0 / 60);
    EXPECT_GT(window.height(), before);
    EXPECT_LT(window.height(), grown);
    settleAll();
    EXPECT_EQ(window.height(), grown);
    // The banner: its symbol, what changed by its title, and the button.
    EXPECT_EQ(face().restartBanner().text(), "App volumes changed: restart korvel to finish.");
    ui::testing::expectMatchesReference(face().restartBanner().grab().toImage(), "panel-restart-banner-light", "panel");

    // Under reduced motion the same change applies at once.
    panel->model.reduceMotion = [] { return true; };
    store->restarts.follow({PluginInfo{.id = "app-volume"}}, engine);  // loaded: nothing waits
    applyOnly();
    EXPECT_EQ(settledHeight(), before);
    EXPECT_EQ(window.height(), before);
}

TEST_F(PanelOnKorveld, AHiddenPanelMeasuresItsRowsAsTheyAreNowNotAsItFirstMeasuredThem) {
    // A panel never shown (as the snapshot draws it) lays nothing out again when a row's own
    // lines change: here the plugins row, whose face changes with the page. Measured on the
    // first page and then on the sound page, it measures as a panel that only knew the sound
    // page, its plugins row as tall as that one's.
    auto measured = [&](MenuBarPanel& p) {
        settleAll();
        p.model.windowHeight.set(std::nullopt);
        p.panel().fit(std::nullopt);
        QImage drawn(p.panel().size(), QImage::Format_ARGB32_Premultiplied);
        p.panel().render(&drawn);  // lays the hidden window out
        return p.panel().height();
    };
    ASSERT_FALSE(panel->panel().isVisible());
    // The world's app is listed first, so that both panels know it when they measure.
    ASSERT_TRUE(until([&] { return face().apps() && face().apps()->row("com.example.player") != nullptr; }));
    measured(*panel);
    panel->model.move(PanelState::sound);
    const int moved = measured(*panel);
    auto fresh = AppDelegate::statusPanel(store->panelSource(), main, hooks, std::make_unique<testing::PlacedIcon>());
    ui::FrameSource::install(&fresh->panel(), &clock);
    ui::Appearances::force(&fresh->panel(), ui::Appearance::light);
    fresh->model.move(PanelState::sound);
    EXPECT_EQ(moved, measured(*fresh));
    auto* freshFace = static_cast<ContentView*>(fresh->panel().content());
    ASSERT_TRUE(face().pluginsRow() && freshFace->pluginsRow());
    EXPECT_EQ(face().pluginsRow()->height(), freshFace->pluginsRow()->height());
    EXPECT_EQ(face().volumeRow()->height(), freshFace->volumeRow()->height());
}

TEST_F(PanelOnKorveld, TheFaceMatchesItsReviewedImage) {
    // The output's level line shows what plays: the open panel holds the live stream,
    // which brings the level (the daemon's status reports it only when the output changes).
    open();
    ASSERT_TRUE(until([&] { return store->levels.readouts().level().peek().has_value(); }));
    // The graph shows the spectrum of the world's steady tone, held still: its one peak.
    ASSERT_TRUE(spectrumHeldStill());
    const std::vector<double>& bins = store->levels.spectrum().bins().peek();
    ASSERT_FALSE(bins.empty()) << "the open panel draws no spectrum";
    EXPECT_GT(*std::max_element(bins.begin(), bins.end()), -40) << "no peak for the world's tone";
    settleAll();
    // The face as the test's screen shows it: the window asked the screen how it composes
    // (no compositor runs here, so it is cut to its face, its edge opaque).
    EXPECT_EQ(panel->panel().composition(), ui::WindowComposition::of(panel->panel()));
    EXPECT_FALSE(panel->panel().composition().translucent);
    // At rest, the pointer off the panel: no row is lit.
    EXPECT_FALSE(face().pluginsRow()->plugins().underMouse());
    const QString name = face().header().outputName();
    EXPECT_EQ(name, "USB DAC");
    EXPECT_EQ(face().header().rate(), "48 kHz");
    QImage shot = panel->panel().grab().toImage();
    expectEveryControlOnScreen(panel->panel(), "panel");
    ui::testing::expectMatchesReference(shot, "panel-light", "panel");
    // The sound page: the drawer's cards in their groups.
    panel->model.move(PanelState::sound);
    settleAll();
    EXPECT_EQ(face().page(), "sound");
    EXPECT_EQ(face().drawer().cards().size(), 7u);
    expectEveryControlOnScreen(panel->panel(), "sound");
    ui::testing::expectMatchesReference(panel->panel().grab().toImage(), "panel-sound-light", "panel");
    // The tweak page: the preset bar with undo and redo, the band chips and the page's buttons.
    panel->model.move(PanelState::tweak);
    settleAll();
    EXPECT_EQ(face().page(), "tweak");
    expectEveryControlOnScreen(panel->panel(), "tweak");
    ui::testing::expectMatchesReference(panel->panel().grab().toImage(), "panel-tweak-light", "panel");
}

// On a 1366 × 768 screen too, each page keeps the window on the screen and every control
// the user can press or drag wholly inside it (the sound page is taller than that screen
// leaves it: its face scrolls).
TEST_F(PanelOnKorveld, OnA1366x768ScreenEveryPageKeepsItsControlsOnTheScreen) {
    if (korvel::testing::ranInAFreshProcess({"KORVEL_TEST_SCREEN=1366x768x24"})) return;
    ASSERT_EQ(panel->panel().screen()->geometry().size(), QSize(1366, 768));
    open();
    ASSERT_TRUE(until([&] {
        settleAll();
        return face().apps() && face().apps()->row("com.example.player") != nullptr;
    }));
    expectEveryControlOnScreen(panel->panel(), "glance");
    for (PanelState page : {PanelState::sound, PanelState::tweak}) {
        panel->model.move(page);
        settleAll();
        expectEveryControlOnScreen(panel->panel(), face().page().toStdString().c_str());
    }
    // The panel at its tallest: a parametric preset with a band picked, its card open above
    // the plugins' rows, as the band-solo picture draws it at its full height.
    panel->model.move(PanelState::sound);
    store->presetsSource()->select("parametric-bass-boost");  // chosen as the user does
    ASSERT_TRUE(until([&] { return store->presets.selectedID().peek() == "parametric-bass-boost"; }));
    store->editing.selectBand(0);
    settleAll();
    ASSERT_TRUE(until([&] { return store->editing.selectedBand().peek() == std::optional<int>(0); }));
    expectEveryControlOnScreen(panel->panel(), "sound, a band picked");
}

}  // namespace panel_on_korveld_test
}  // namespace
}  // namespace korvel::app
