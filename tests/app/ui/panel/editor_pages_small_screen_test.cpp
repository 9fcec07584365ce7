// The editing pages on a 1366 x 768 screen with several apps playing.
#include <optional>

#include <QAbstractButton>
#include <QAbstractScrollArea>

#include "app/store/sources/presets_source.h"
#include "app/ui/kit/controls/control.h"
#include "app/ui/panel/context_eq_views.h"
#include "tests/app/ui/panel/editor_pages_fixture.h"

namespace korvel::app {
namespace {
namespace editor_pages_test {

// The panel on a 1366 × 768 screen with several apps playing: the tweak page shows every
// one of its controls inside the window, with no scroll bar on the page or on the whole
// face, whatever came before (bands added, pages switched, app rows coming and going).
struct EditorPagesOnASmallScreen : EditorPages {
    std::string moreProcesses() const override {
        std::string more;
        for (int i = 0; i < 5; ++i)
            more += R"(, {"pid": )" + std::to_string(510 + i) + R"(, "bundle_id": "com.example.app)" +
                    std::to_string(i) + R"(", "play": {"sine": 200, "dbfs": -30}})";
        return more;
    }
    // What a 1366 × 768 screen leaves below the panel's top.
    int room = 0;
    // The panel open on that screen with the apps' rows all shown.
    void openSmall(int screenBottom = 768) {
        open();
        ASSERT_TRUE(until([&] {
            settleAll();
            return face().apps() && face().apps()->rows().size() == get("/apps")["apps"].size();
        }));
        room = screenBottom - panel->panel().geometry().top();
        panel->model.windowHeight.set(room);
        panel->panel().fit(room);
        settleAll();
    }
    // The panel open on a real 1366 × 768 screen under a window manager (openbox), which
    // frames and places it: its room is what that screen leaves below the panel's top.
    // Called in the case's own process.
    void openOnARealSmallScreen(std::optional<testing::WindowManager>& openbox) {
        QScreen* screen = QGuiApplication::primaryScreen();
        ASSERT_TRUE(screen);
        ASSERT_EQ(screen->geometry(), QRect(0, 0, 1366, 768));
        openbox.emplace(std::getenv("DISPLAY"));
        ASSERT_TRUE(openbox->running()) << "openbox did not start (scripts/setup installs it)";
        openSmall(screen->availableGeometry().bottom() + 1);
    }
    // The tweak page on a parametric draft, its band added through the store once no
    // switch is on its way (the store refuses edits meanwhile).
    void tweakWithBand(double hz) {
        parametricTweakHere();
        addBand(hz);
    }
    void parametricTweakHere() {
        clickGraph();
        ASSERT_EQ(face().page(), "tweak");
        if (store->presets.draft().peek()->kind == Kind::graphic) store->presetsSource()->setMode(Kind::parametric);
        ASSERT_TRUE(until([&] {
            return store->presets.draft().peek()->kind == Kind::parametric &&
                   store->presets.switchesPending().peek() == 0;
        }));
    }
    // Waits for one band more than `before`, its chip and its inspector shown.
    void expectBandAdded(std::size_t before) {
        ASSERT_TRUE(until([&] {
            settleAll();
            return bands() == before + 1 && tweak().bands().chips().size() == before + 1 &&
                   tweak().bands().inspector().isVisible();
        })) << bands() << " bands, " << tweak().bands().chips().size() << " chips";
        settleAll();
    }
    void addBand(double hz) {
        const std::size_t before = bands();
        store->editing.addBand(hz, 3);
        expectBandAdded(before);
    }
    // The apps' rows the section holds once it has shown korveld's list.
    void waitForApps(std::size_t count) {
        ASSERT_TRUE(until([&] {
            settleAll();
            return get("/apps")["apps"].size() == count && face().apps()->rows().size() == count;
        })) << face().apps()->rows().size() << " rows";
        settleAll();
    }
    // Another program of korveld's (a phone, say) sets or resets the level of an app that
    // does not run: its saved row comes or goes.
    void setAppLevel(const std::string& id, std::optional<double> db) {
        ZovClient c = client;
        if (db)
            testing::run(main, c.revisioned<json::Value, json::Value>("POST", "/apps/" + id, json::Value{{"db", *db}}));
        else
            testing::run(main, c.revisioned<json::Value>("DELETE", "/apps/" + id));
    }
    // No classic scroll bar anywhere in the panel: its lists and pages scroll with the
    // kit's thin overlay bar, which takes no room.
    void expectNoClassicScrollBars(const std::string& where) {
        for (QScrollBar* bar : panel->panel().findChildren<QScrollBar*>())
            EXPECT_FALSE(bar->isVisibleTo(&panel->panel()))
                << where << ": a classic bar on " << bar->parentWidget()->parentWidget()->metaObject()->className();
    }
    // Every control of the tweak page inside the window and uncut, and nothing scrolls.
    void expectEveryControlInView(const std::string& after) {
        SCOPED_TRACE("after " + after);
        ASSERT_EQ(face().page(), "tweak");
        ASSERT_TRUE(face().layoutSettled());
        QWidget& window = panel->panel();
        EXPECT_LE(window.height(), room);
        const QRect seen(QPoint(0, 0), window.size());
        std::vector<std::pair<std::string, QWidget*>> controls{{"undo and redo", &bar().undoRedo()},
                                                                {"inspector", &tweak().bands().inspector()},
                                                                {"open full editor", &tweak().openEditor()},
                                                                {"done", &tweak().done()}};
        for (const auto& [index, chip] : tweak().bands().chips()) {
            // The chips' row scrolls sideways: a chip counts where the row shows it.
            if (chip->visibleRegion().isEmpty()) continue;
            controls.emplace_back("chip " + std::to_string(index), chip);
        }
        for (const auto& [name, control] : controls) {
            SCOPED_TRACE(name);
            ASSERT_TRUE(control->isVisible());
            const QRect at(control->mapTo(&window, QPoint(0, 0)), control->size());
            EXPECT_TRUE(seen.contains(at)) << at.x() << "," << at.y() << " " << at.width() << "x" << at.height()
                                           << " in " << seen.height();
            // Nothing that holds it (the page area's viewport) cuts it from below.
            const QRect shown = control->visibleRegion().boundingRect();
            EXPECT_EQ(shown.top(), 0) << "cut by what holds it";
            EXPECT_EQ(shown.bottom(), control->rect().bottom()) << "cut by what holds it";
        }
        auto* inner = static_cast<QScrollArea*>(&face().pageArea());
        EXPECT_EQ(inner->verticalScrollBar()->maximum(), 0) << "the page scrolls in " << inner->height();
        EXPECT_FALSE(face().wholeScroll().scrolls());
    }
    // Three bands added, app rows coming and going while the tweak page shows, then the
    // first page, the sound page and back: every control of the tweak page stays in view.
    void walkBandsPagesAndAppRows() {
        const std::size_t apps = face().apps()->rows().size();
        tweakWithBand(250);
        expectEveryControlInView("the first band");
        addBand(1000);
        expectEveryControlInView("the second band");
        // An app row comes while the tweak page shows, and goes again.
        setAppLevel("com.example.away", -10);
        waitForApps(apps + 1);
        expectEveryControlInView("an app row came");
        addBand(4000);
        expectEveryControlInView("the third band");
        setAppLevel("com.example.away", std::nullopt);
        waitForApps(apps);
        expectEveryControlInView("the app row went");
        // To the first page, the sound page and back, with a row coming while they show.
        press(tweak().done());
        ASSERT_EQ(face().page(), "glance");
        setAppLevel("com.example.away", -10);
        waitForApps(apps + 1);
        ASSERT_TRUE(face().pluginsRow());
        press(face().pluginsRow()->plugins());
        ASSERT_EQ(face().page(), "sound");
        setAppLevel("com.example.away", std::nullopt);
        waitForApps(apps);
        press(face().pluginsRow()->back());
        ASSERT_EQ(face().page(), "glance");
        clickGraph();
        ASSERT_EQ(face().page(), "tweak");
        ASSERT_EQ(tweak().bands().chips().size(), bands());
        // Its click on an empty spot picked no band: the user picks one.
        press(*tweak().bands().chips().back().second);
        ASSERT_TRUE(until([&] {
            settleAll();
            return tweak().bands().inspector().isVisible();
        }));
        expectEveryControlInView("the pages switched");
        setAppLevel("com.example.away", -10);
        waitForApps(apps + 1);
        expectEveryControlInView("the row came back");
    }
};

TEST_F(EditorPagesOnASmallScreen, TheTweakPageShowsEveryControlWithoutScrolling) {
    openSmall();
    tweakWithBand(250);
    expectEveryControlInView("a band added");
    press(tweak().done());
    EXPECT_EQ(face().page(), "glance");
    // Back on the first page the volume row and the apps' list have their room again.
    EXPECT_TRUE(until([&] {
        settleAll();
        return face().apps()->isVisible() && face().apps()->list().height() > 0 && face().volumeRow()->isVisible();
    }));
}

TEST_F(EditorPagesOnASmallScreen, BandsPagesAndAppRowsComingAndGoingLeaveTheTweakPageWhole) {
    openSmall();
    walkBandsPagesAndAppRows();
}

// The same on a real 1366 × 768 screen under a window manager (openbox), which frames
// and places the panel: its room is what that screen leaves below the panel's top.
TEST_F(EditorPagesOnASmallScreen, OnARealSmallScreenUnderOpenboxTheTweakPageStaysWhole) {
    if (korvel::testing::ranInAFreshProcess({"KORVEL_TEST_SCREEN=1366x768x24"})) return;
    std::optional<testing::WindowManager> openbox;
    openOnARealSmallScreen(openbox);
    if (HasFatalFailure()) return;
    walkBandsPagesAndAppRows();
}

// The same with korvel's bundled plugins installed, as the application installs them: the
// auto presets' "Now Playing" rows stand above every page.
struct EditorPagesWithPluginsOnASmallScreen : EditorPagesOnASmallScreen {
    std::vector<std::string> daemonArguments() const override { return {"--plugins", KORVEL_BUNDLED_DIR}; }
};

// On a real 1366 × 768 screen under openbox, a band added as a user adds one, by a
// double-click on an empty spot of the graph: the tweak page shows it whole, with nothing
// to scroll.
TEST_F(EditorPagesWithPluginsOnASmallScreen, OnARealSmallScreenABandDoubleClickedOntoTheGraphLeavesNothingToScroll) {
    if (korvel::testing::ranInAFreshProcess({"KORVEL_TEST_SCREEN=1366x768x24"})) return;
    std::optional<testing::WindowManager> openbox;
    openOnARealSmallScreen(openbox);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(until([&] {
        settleAll();
        return face().nowPlaying() != nullptr && face().nowPlaying()->isVisible();
    })) << "no Now Playing row";
    parametricTweakHere();
    if (HasFatalFailure()) return;
    const std::size_t before = bands();
    ui::ResponseGraph& graph = pinned().graph();
    QTest::mouseDClick(&graph, Qt::LeftButton, {}, QPoint(graph.width() / 3, graph.height() / 3));
    expectBandAdded(before);
    if (HasFatalFailure()) return;
    expectEveryControlInView("a band double-clicked onto the graph");
    expectNoClassicScrollBars("the tweak page");
}

// Every page of the panel on a real 1366 × 768 screen under openbox: the framed window
// stays on the screen, and every control it shows lies wholly inside it, or inside a list
// that scrolls and lies wholly inside it (the sound page's cards scroll).
TEST_F(EditorPagesOnASmallScreen, OnARealSmallScreenUnderOpenboxEveryPageStaysOnTheScreen) {
    if (korvel::testing::ranInAFreshProcess({"KORVEL_TEST_SCREEN=1366x768x24"})) return;
    std::optional<testing::WindowManager> openbox;
    openOnARealSmallScreen(openbox);
    if (HasFatalFailure()) return;
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    auto expectOnScreen = [&](const char* page) {
        SCOPED_TRACE(page);
        ASSERT_TRUE(until([&] {
            settleAll();
            return face().page() == page && face().layoutSettled();
        }));
        QWidget& window = panel->panel();
        EXPECT_LE(window.height(), room);
        EXPECT_TRUE(available.contains(window.frameGeometry()))
            << "framed at " << window.frameGeometry().y() << ", " << window.frameGeometry().height() << " px tall";
        const QRect inside(QPoint(0, 0), window.size());
        std::vector<QWidget*> controls;
        for (QWidget* control : window.findChildren<QWidget*>())
            if (dynamic_cast<ui::Control*>(control) || qobject_cast<QAbstractButton*>(control)) controls.push_back(control);
        int checked = 0;
        for (QWidget* control : controls) {
            if (!control->isVisibleTo(&window) || control->visibleRegion().isEmpty()) continue;
            ++checked;
            // A control in a list that scrolls counts where the list is.
            QWidget* holder = control;
            for (QWidget* up = control->parentWidget(); up && up != &window && holder == control; up = up->parentWidget())
                if (auto* list = qobject_cast<QAbstractScrollArea*>(up);
                    list && (list->verticalScrollBar()->maximum() > 0 || list->horizontalScrollBar()->maximum() > 0))
                    holder = list;
            const QRect at(holder->mapTo(&window, QPoint(0, 0)), holder->size());
            EXPECT_TRUE(inside.contains(at)) << control->objectName().toStdString() << " "
                                             << control->metaObject()->className() << " at " << at.y() << ", "
                                             << at.height() << " px tall, in " << inside.height();
        }
        EXPECT_GT(checked, 10) << "controls shown";
        expectNoClassicScrollBars(page);
    };
    expectOnScreen("glance");
    ASSERT_TRUE(face().pluginsRow());
    press(face().pluginsRow()->plugins());
    expectOnScreen("sound");
    press(face().pluginsRow()->back());
    expectOnScreen("glance");
    tweakWithBand(250);
    expectOnScreen("tweak");
}

}  // namespace editor_pages_test
}  // namespace
}  // namespace korvel::app
