// The icon in a real tray (trayer) under a real window manager (openbox), clicked with the
// X server's own pointer (XTEST), so that each press takes a user's road: through the
// window manager's and the tray's grabs into the icon's window, while the panel holds the
// keyboard or another program's prompt does.
#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <cstdio>

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include "app/desktop/app_delegate.h"
#include "app/runtime/qt_executor.h"
#include "app/store/eq_store.h"
#include "app/store/sources/panel_source.h"
#include "app/support/defaults.h"
#include "app/ui/panel/menu_bar_panel.h"
#include "tests/app/screen_pixels.h"
#include "tests/app/ui/menu_bar/xembed_tray.h"
#include "tests/app/virtual_display.h"
#include "tests/app/x_pointer.h"

namespace korvel::app {
namespace {
namespace tray_clicks_test {

using testing::Tray;
using testing::XPointer;

QMenu* shownMenu() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* menu = qobject_cast<QMenu*>(w); menu && menu->isVisible()) return menu;
    return nullptr;
}

// A step that took more than five seconds is told on standard error: ctest keeps a passing
// case's output in its log, so a case that once ran long says what it waited for.
void tell(const char* what, const QElapsedTimer& since) {
    if (since.elapsed() > 5000) std::fprintf(stderr, "waited %.1f s for %s\n", static_cast<double>(since.elapsed()) / 1000, what);
}
template <class Ready>
bool waitFor(const char* what, Ready ready, int ms = 30000) {
    QElapsedTimer since;
    since.start();
    const bool done = QTest::qWaitFor(ready, ms);
    tell(what, since);
    return done;
}
QElapsedTimer startedNow() {
    QElapsedTimer since;
    since.start();
    return since;
}

struct TrayUnderOpenbox : ::testing::TestWithParam<bool> {
    // Restarted as the case ends: what the members' going takes (openbox's end among it) is
    // told once the last of them went.
    struct Going {
        QElapsedTimer since = startedNow();
        ~Going() { tell("the case's X clients to go", since); }
    } going;
    QElapsedTimer begun = startedNow();  // before openbox starts
    testing::WindowManager openbox{std::getenv("DISPLAY")};
    std::optional<Tray> tray;
    MainThread main;
    EQStore store{ZovClient{}, main, std::make_shared<MemoryDefaults>()};
    std::unique_ptr<MenuBarPanel> panel;
    XPointer hand;
    QRect icon;
    // How far the panel's clock is ahead of the wall clock: a user's next click comes a
    // while after a close, never within the moment that counts as the closing click.
    MenuBarPanel::Clock::duration ahead{};

    void SetUp() override {
        tell("openbox to manage the screen", begun);
        ASSERT_TRUE(openbox.running()) << "openbox did not start (scripts/setup installs it)";
        ASSERT_TRUE(hand.ready()) << "no XTEST on the test's X server";
        if (GetParam()) {
            tray.emplace();
            ASSERT_TRUE(tray->started()) << "trayer did not start (scripts/setup installs it)";
            ASSERT_TRUE(waitFor("trayer to take the tray", [] { return Tray::owned() && StatusItem::trayShown(); }))
                << "trayer took no tray selection";
        } else {
            ASSERT_TRUE(waitFor("no tray", [] { return !Tray::owned() && !StatusItem::trayShown(); }))
                << "a tray is still on the screen";
        }
        auto made = StatusItem::make();
        ASSERT_EQ(made->inTray(), GetParam());
        // The panel and the status menu korvel shows.
        panel = AppDelegate::statusPanel(store.panelSource(), main, StatusMenu::Hooks{}, std::move(made));
        panel->now = [this] { return MenuBarPanel::Clock::now() + ahead; };
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        const QRect inTray = GetParam() ? QRect(screen.right() + 1 - Tray::width, screen.top(), Tray::width, Tray::height)
                                        : screen;
        std::optional<QRect> place;
        ASSERT_TRUE(waitFor("the icon's place", [&] {
            place = panel->item().iconFrame();
            return place && inTray.contains(*place);
        }))
            << "the icon found no place in the tray";
        icon = *place;
        // A click goes where the X server shows windows: the icon's window must be shown.
        ASSERT_TRUE(waitFor("the icon's window to show", [] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if ((w->objectName() == QLatin1String("QSystemTrayIconSys") || w->size() == QSize(28, 28)) &&
                    w->windowHandle() && w->windowHandle()->isExposed())
                    return true;
            return false;
        }))
            << "the icon's window is not shown";
    }
    void TearDown() override {
        if (QMenu* menu = shownMenu()) menu->close();
        panel.reset();
        const QElapsedTimer stopping = startedNow();
        tray.reset();
        tell("trayer to stop", stopping);
        // The next case may make an icon of its own: Qt must have seen this tray go.
        EXPECT_TRUE(waitFor("the tray to go", [] { return !Tray::owned() && !StatusItem::trayShown(); })) << "the tray stays";
        going.since.restart();
    }
    // The primary click on the icon, once it shows the panel where the X server puts it.
    ::testing::AssertionResult openWithAClick() {
        hand.clickAt(icon.center(), 1);
        if (!waitFor("the panel to show", [&] { return panel->isOpen() && panel->panel().windowHandle()->isExposed(); }))
            return ::testing::AssertionFailure() << "the primary click showed no panel (open: " << panel->isOpen()
                                                 << ", openings " << panel->openings() << ", closings " << panel->closings() << ")";
        return ::testing::AssertionSuccess();
    }
};

TEST_P(TrayUnderOpenbox, TheFirstSecondaryClickWhileThePanelIsOpenClosesItAndGivesTheMenu) {
    ASSERT_TRUE(openWithAClick());
    hand.clickAt(icon.center(), 3);
    ASSERT_TRUE(QTest::qWaitFor([] { return shownMenu() != nullptr; }, 30000))
        << "one secondary click gave no menu (panel open: " << panel->isOpen() << ")";
    EXPECT_FALSE(panel->isOpen());
    // The menu stays up for the user to choose from: the pointer moved onto its first item
    // highlights it.
    QMenu* menu = shownMenu();
    const QAction* first = menu->actions().front();
    hand.moveTo(menu->mapToGlobal(menu->actionGeometry(menu->actions().front()).center()));
    EXPECT_TRUE(QTest::qWaitFor([&] { return shownMenu() == menu && menu->activeAction() == first; }, 30000))
        << "the menu went again, or does not follow the pointer";
    // With the panel closed a secondary click gives the menu as well, and a primary one the panel.
    shownMenu()->close();
    ASSERT_TRUE(QTest::qWaitFor([] { return shownMenu() == nullptr; }, 30000));
    hand.clickAt(icon.center(), 3);
    EXPECT_TRUE(QTest::qWaitFor([] { return shownMenu() != nullptr; }, 30000)) << "no menu with the panel closed";
    EXPECT_FALSE(panel->isOpen());
}

// Closed with Escape, the panel opens again with the next click on the icon, however soon
// it comes after the click that opened it (Qt reads the second as a double click).
TEST_P(TrayUnderOpenbox, ClosedWithEscapeItOpensAgainWithTheNextClick) {
    ASSERT_TRUE(openWithAClick());
    QTest::keyClick(&panel->panel(), Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !panel->isOpen(); }, 30000)) << "Escape left the panel open";
    ahead += std::chrono::seconds(1);
    EXPECT_TRUE(openWithAClick());
    EXPECT_EQ(panel->openings(), 2);
}

TEST_P(TrayUnderOpenbox, AfterAnotherProgramsPromptTookTheKeyboardThePanelOpensUnderItsIcon) {
    // The panel is open when another program's window and then its prompt take the
    // keyboard: it closes.
    ASSERT_TRUE(openWithAClick());
    XPointer other;
    other.openWindow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return other.windowHasFocus(); }, 30000)) << "the program took no keyboard";
    other.openPrompt();
    ASSERT_TRUE(QTest::qWaitFor([&] { return other.promptHasFocus(); }, 30000)) << "its prompt took no keyboard";
    EXPECT_TRUE(QTest::qWaitFor([&] { return !panel->isOpen(); }, 30000)) << "the panel stays open behind the prompt";
    ahead += std::chrono::seconds(2);
    const std::optional<QRect> placed = panel->placement();
    ASSERT_TRUE(placed);
    ASSERT_TRUE(openWithAClick());
    QPoint seen;
    // The window manager may move a window once more after it maps it: the place that
    // holds is the one the user sees.
    EXPECT_TRUE(QTest::qWaitFor([&] { return (seen = testing::serverPlace(panel->panel().winId())) == placed->topLeft(); }, 5000))
        << "the panel shows at " << seen.x() << "," << seen.y() << ", not under its icon at " << placed->x() << ","
        << placed->y();
}

// Put elsewhere as it maps (the screen's top left corner, where a busy window manager may
// map a window before it reads the place asked for), and by another program later, the
// panel goes back under its icon each time; also when the window manager carries out its
// way back and the next move before korvel hears of the first.
TEST_P(TrayUnderOpenbox, PutElsewhereAsItShowsThePanelGoesBackUnderItsIcon) {
    const std::optional<QRect> placed = panel->placement();
    ASSERT_TRUE(placed);
    const QPoint corner(0, 0);
    hand.clickAt(icon.center(), 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel->isOpen(); }, 30000)) << "the click showed no panel";
    const auto id = static_cast<xcb_window_t>(panel->panel().winId());
    XPointer other;
    other.moveWindow(id, corner);
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel->panel().windowHandle()->isExposed(); }, 30000));
    QPoint seen;
    EXPECT_TRUE(QTest::qWaitFor([&] { return (seen = testing::serverPlace(panel->panel().winId())) == placed->topLeft(); }, 30000))
        << "the panel stays at " << seen.x() << "," << seen.y() << ", not under its icon at " << placed->x() << ","
        << placed->y();
    // Moved once more, well after it showed in place: the move carried out, then put back.
    other.watch(id);
    other.moveWindow(id, corner);
    ASSERT_TRUE(other.toldAt(corner, 30000)) << "openbox did not carry out the move";
    // korvel handles its events until the window manager has carried out the way back, and
    // is then too busy to hear of it before another move is carried out too.
    bool back = false;
    for (QDeadlineTimer end(30000); !back && !end.hasExpired();) {
        QCoreApplication::processEvents();
        back = other.toldAt(placed->topLeft(), 50);
    }
    ASSERT_TRUE(back) << "moved later, the panel stays at " << testing::serverPlace(panel->panel().winId()).x() << ","
                      << testing::serverPlace(panel->panel().winId()).y();
    other.moveWindow(id, corner);
    ASSERT_TRUE(other.toldAt(corner, 30000)) << "openbox did not carry out the move";
    EXPECT_TRUE(QTest::qWaitFor([&] { return (seen = testing::serverPlace(panel->panel().winId())) == placed->topLeft(); }, 30000))
        << "moved again before korvel heard of its way back, the panel stays at " << seen.x() << "," << seen.y();
    EXPECT_TRUE(panel->isOpen());
}

// A window system that insists (20 moves, each within a second of the last) keeps its way
// rather than fight; a move after it has rested a second is put back again.
TEST_P(TrayUnderOpenbox, AWindowManagerThatInsistsKeepsItsWayUntilItRests) {
    MenuBarPanel::Clock::time_point clock = MenuBarPanel::Clock::now();
    panel->now = [&] { return clock; };
    const std::optional<QRect> placed = panel->placement();
    ASSERT_TRUE(placed);
    ASSERT_TRUE(openWithAClick());
    ASSERT_TRUE(waitFor("the panel in place", [&] { return testing::serverPlace(panel->panel().winId()) == placed->topLeft(); }));
    // A busy openbox may have mapped the panel elsewhere first, and korvel put it back: that
    // way back is not one of this case's moves, so the row starts after it.
    clock += std::chrono::seconds(2);
    const auto id = static_cast<xcb_window_t>(panel->panel().winId());
    XPointer other;
    other.watch(id);
    for (int move = 1; move <= 20; ++move) {
        other.moveWindow(id, QPoint(0, 0));
        const QElapsedTimer moving = startedNow();
        ASSERT_TRUE(other.toldAt(QPoint(0, 0), 30000)) << "openbox did not carry out move " << move;
        tell("openbox to carry out a move", moving);
        ASSERT_TRUE(waitFor("a move put back", [&] { return testing::serverPlace(panel->panel().winId()) == placed->topLeft(); }))
            << "move " << move << " was not put back";
    }
    // The 21st within the second is left alone: once korvel has heard of it and had its
    // look, the next place openbox tells of is the test's own next move, not korvel's way
    // back (openbox carries out the requests in the order they come).
    const QPoint kept(10, 10), later(20, 20);
    other.moveWindow(id, kept);
    ASSERT_TRUE(other.toldAt(kept, 30000));
    ASSERT_TRUE(waitFor("korvel to hear of the move", [&] { return panel->panel().windowHandle()->position() == kept; }))
        << "korvel never heard of the move";
    bool looked = false;
    QTimer::singleShot(0, [&] { looked = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return looked; }, 30000));
    // A second later, a move is put back.
    clock += std::chrono::milliseconds(1500);
    other.moveWindow(id, later);
    std::vector<QPoint> between;
    ASSERT_TRUE(other.toldAt(later, 30000, &between));
    EXPECT_TRUE(between.empty()) << "a 21st move within a second of the last was fought";
    QPoint seen;
    EXPECT_TRUE(waitFor("the move after a rest put back", [&] { return (seen = testing::serverPlace(panel->panel().winId())) == placed->topLeft(); }))
        << "a move after a rest stays at " << seen.x() << "," << seen.y();
}

INSTANTIATE_TEST_SUITE_P(InATrayAndInAWindowOfItsOwn, TrayUnderOpenbox, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "tray" : "window"; });

}  // namespace tray_clicks_test
}  // namespace
}  // namespace korvel::app
