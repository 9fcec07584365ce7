// The status item's panel on an X server of its own: what a click on the icon does, the
// opening reported at the first frame and the closing with how long it was open, keeping
// it open, the application's panel over the store, and its height against a late answer
// of the X server.
#include <QApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QScreen>
#include <QTest>
#include <QVBoxLayout>
#include <QWindow>

#include <gtest/gtest.h>

#include "app/desktop/app_delegate.h"
#include "app/ui/panel/menu_bar_panel.h"
#include "app/runtime/virtual_executor.h"
#include "tests/app/ui/menu_bar/xembed_tray.h"
#include "tests/app/ui/windowing/server_answers.h"
#include "app/store/domains/windows_domain.h"
#include "app/store/eq_store.h"
#include "app/store/sources/panel_source.h"

namespace korvel::app {
namespace {
namespace menu_bar_panel_test {

using namespace std::chrono_literals;
using Press = StatusItem::Press;

struct PlacedItem final : StatusItem {
    std::optional<QRect> place;
    void setIcon(const QImage&) override {}
    std::optional<QRect> iconFrame() const override { return place; }
    bool inTray() const override { return true; }
};

struct Panel : ::testing::Test {
    std::shared_ptr<Analytics> analytics = std::make_shared<Analytics>();
    std::vector<AnalyticsEvent> events;
    PlacedItem* item = nullptr;
    std::unique_ptr<MenuBarPanel> panel;
    MenuBarPanel::Clock::time_point clock{};
    int menus = 0, opens = 0, closes = 0;

    Panel() {
        analytics->capture = [this](const AnalyticsEvent& event) { events.push_back(event); };
        auto made = std::make_unique<PlacedItem>();
        item = made.get();
        panel = std::make_unique<MenuBarPanel>(std::move(made), QImage(), analytics);
        panel->now = [this] { return clock; };
        panel->menu = [this] {
            ++menus;
            return std::make_unique<QMenu>();
        };
        panel->onOpen = [this] { ++opens; };
        panel->onClose = [this] { ++closes; };
    }
    QMenu* press(Press::Kind kind, std::optional<double> time, bool control = false) {
        return panel->clicked({kind, control, time});
    }
};

TEST_F(Panel, AClickOpensOrClosesAndASecondaryClickGivesTheMenu) {
    EXPECT_FALSE(press(Press::Kind::primary, 10));
    EXPECT_TRUE(panel->isOpen());
    EXPECT_FALSE(press(Press::Kind::primary, 20));
    EXPECT_FALSE(panel->isOpen());
    EXPECT_EQ(panel->closedBy(), 20);
    // The click that closed it (seen again by the icon) does not open it again.
    press(Press::Kind::primary, 20);
    EXPECT_FALSE(panel->isOpen());
    press(Press::Kind::primary, 30);
    EXPECT_TRUE(panel->isOpen());
    EXPECT_TRUE(press(Press::Kind::secondary, 40));
    EXPECT_FALSE(panel->isOpen());
    EXPECT_TRUE(press(Press::Kind::primary, 50, true));  // with Control
    EXPECT_EQ(menus, 2);
    EXPECT_EQ(panel->openings(), 2);
    EXPECT_EQ(panel->closings(), 2);
}

TEST_F(Panel, LosingTheFocusClosesItUnlessKeptOpenAndTheClickThatCausedItDoesNotReopen) {
    panel->toggle();
    panel->panel().onDeactivate();  // the click went to the tray
    EXPECT_FALSE(panel->isOpen());
    press(Press::Kind::primary, std::nullopt);  // that same click, a moment later
    EXPECT_FALSE(panel->isOpen());
    clock += 1s;
    press(Press::Kind::primary, std::nullopt);
    EXPECT_TRUE(panel->isOpen());

    panel->model.setKeepOpen(true);
    panel->panel().onDeactivate();
    EXPECT_TRUE(panel->isOpen());
    panel->model.setKeepOpen(false);
    panel->panel().onDeactivate();
    EXPECT_FALSE(panel->isOpen());
    // Shown while kept open: nothing watches for a click elsewhere.
    panel->model.setKeepOpen(true);
    int watches = panel->outsideMonitors();
    panel->toggle();
    EXPECT_EQ(panel->outsideMonitors(), watches);
}

TEST_F(Panel, APressOutsideItClosesItUnlessKeptOpenWhilePressesOnItAndItsPopUpsDoNot) {
    QWidget other;
    other.setWindowTitle("editor");
    other.resize(200, 200);
    other.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&other, 30000));
    PanelWindow& window = panel->panel();
    auto pressOther = [&](ulong time) {
        QMouseEvent event(QEvent::MouseButtonPress, QPointF(10, 10), other.mapToGlobal(QPointF(10, 10)), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        event.setTimestamp(time);
        QApplication::sendEvent(&other, &event);
        QCoreApplication::processEvents();
    };
    const QPoint margin(MenuBarPanel::shadowRoom / 2, 40);  // beside the face, in its shadow's room
    EXPECT_EQ(panel->outsideMonitors(), 0);
    panel->toggle();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 30000));
    EXPECT_EQ(panel->outsideMonitors(), 1);
    // Presses on the face and on a window of the panel's own (a pop-up) leave it open.
    QTest::mouseClick(&window, Qt::LeftButton, {}, window.face().center());
    QWidget popUp(&window, Qt::Tool | Qt::FramelessWindowHint);
    popUp.resize(80, 40);
    popUp.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&popUp, 30000));
    QTest::mouseClick(&popUp, Qt::LeftButton, {}, QPoint(5, 5));
    QCoreApplication::processEvents();
    EXPECT_TRUE(panel->isOpen());
    popUp.hide();
    // A press in another of korvel's windows closes it, with that press's time.
    QTest::mouseClick(&other, Qt::LeftButton, {}, QPoint(20, 20));
    QCoreApplication::processEvents();
    EXPECT_FALSE(panel->isOpen());
    EXPECT_EQ(panel->outsideMonitors(), 0);
    EXPECT_EQ(panel->closings(), 1);  // once, though hiding it took its focus too
    clock += 1s;
    panel->toggle();
    pressOther(777);
    EXPECT_FALSE(panel->isOpen());
    EXPECT_EQ(panel->closedBy(), 777);
    // Kept open: neither a press elsewhere nor one on its transparent room closes it.
    clock += 1s;
    panel->model.setKeepOpen(true);
    panel->toggle();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 30000));
    EXPECT_EQ(panel->outsideMonitors(), 0);
    pressOther(800);
    QTest::mouseClick(&window, Qt::LeftButton, {}, margin);
    QCoreApplication::processEvents();
    EXPECT_TRUE(panel->isOpen());
    // No longer kept open: the press on its transparent room closes it.
    panel->model.setKeepOpen(false);
    EXPECT_EQ(panel->outsideMonitors(), 1);
    QTest::mouseClick(&window, Qt::LeftButton, {}, margin);
    QCoreApplication::processEvents();
    EXPECT_FALSE(panel->isOpen());
    EXPECT_EQ(panel->closings(), 3);
}

TEST_F(Panel, KeptOpenItGoesBelowKorvelsOtherWindowsAndComesBackInFrontWithTheKeyboard) {
    panel->appActive = [] { return true; };
    panel->model.setKeepOpen(true);
    panel->toggle();
    PanelWindow& window = panel->panel();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 30000));
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window, 30000));
    EXPECT_TRUE(panel->inFront());
    // The editor (or Settings) takes the keyboard: the panel stays, below it.
    QWidget editor;
    editor.setWindowTitle("editor");
    editor.resize(200, 200);
    editor.show();
    editor.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&editor, 30000));
    EXPECT_TRUE(panel->isOpen());
    EXPECT_FALSE(panel->inFront());
    // Back on the panel: in front again.
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window, 30000));
    EXPECT_TRUE(panel->inFront());
    // korvel no longer the active program: in front of the others.
    editor.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&editor, 30000));
    EXPECT_FALSE(panel->inFront());
    panel->appActive = [] { return false; };
    panel->applyKeep();
    EXPECT_TRUE(panel->inFront());
    // Not kept open: in front even while another of korvel's windows has the keyboard.
    panel->appActive = [] { return true; };
    panel->applyKeep();
    EXPECT_FALSE(panel->inFront());
    panel->model.setKeepOpen(false);
    EXPECT_TRUE(panel->inFront());
}

TEST_F(Panel, TheOpeningCountsFromTheFirstFrameAndTheClosingReportsTenthsOfSeconds) {
    const std::pair<MenuBarPanel::Clock::duration, double> cases[] = {{12340ms, 12.3}, {12350ms, 12.4}, {50ms, 0.1}};
    for (auto [open, seconds] : cases) {
        events.clear();
        int once = 0;
        panel->onFirstFrame = [&] { ++once; };
        panel->show();
        EXPECT_FALSE(panel->settled());
        panel->firstFrame();
        panel->firstFrame();
        EXPECT_EQ(once, 1);
        clock += open;
        panel->close();
        ASSERT_EQ(events.size(), 2u);
        EXPECT_EQ(events[0].name, "panel_opened");
        EXPECT_EQ(events[1].name, "panel_closed");
        EXPECT_EQ(events[1].properties["seconds"].get<double>(), seconds);
    }
    EXPECT_EQ(opens, 3);
    EXPECT_EQ(closes, 3);
    // Closed before its first frame: neither reported nor the close hook run.
    events.clear();
    panel->show();
    panel->close();
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(closes, 3);
    EXPECT_TRUE(panel->settled());
}

TEST_F(Panel, EscapeClosesUnlessTheContentUsedIt) {
    bool used = true;
    panel->model.escape = [&] { return used; };
    panel->show();
    panel->panel().onCancel();
    EXPECT_TRUE(panel->isOpen());
    used = false;
    panel->panel().onCancel();
    EXPECT_FALSE(panel->isOpen());
}

TEST_F(Panel, ItDropsUnderTheIconAndKeepsItsContentOnTheScreen) {
    EXPECT_FALSE(panel->placement());
    QRect free = QGuiApplication::primaryScreen()->availableGeometry();
    const int width = PanelModel::width + 2 * MenuBarPanel::shadowRoom;
    item->place = QRect(free.center().x() - 12, free.top(), 24, 24);
    EXPECT_EQ(panel->placement(), QRect(item->place->center().x() - width / 2, free.top() + 28, width, panel->panel().height()));
    // At the right edge, or the left: the whole window stays on the screen, the content
    // its shadow's room from the edge.
    item->place = QRect(free.right() - 24, free.top(), 24, 24);
    EXPECT_EQ(panel->placement()->right(), free.right());
    item->place = QRect(free.left() + 2, free.top(), 24, 24);
    EXPECT_EQ(panel->placement()->left(), free.left());
    // A tray at the bottom: above the icon.
    item->place = QRect(free.center().x(), free.bottom() - 23, 24, 24);
    EXPECT_EQ(panel->placement()->bottom(), free.bottom() - 23 - 5);
}

// The X server confirms a height the panel took while it showed, and that answer can come
// after the panel was closed and fitted to shorter content (on a busy machine, after any
// number of passes of the event loop): the hidden panel keeps its content's height, and
// opens at it.
TEST_F(Panel, ItOpensAtItsContentsHeightWhenTheServerConfirmsAnOlderOne) {
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    auto* filler = new QWidget(content);
    filler->setFixedHeight(200);
    column->addWidget(filler);
    PanelWindow& window = panel->panel();
    window.setContent(content);
    panel->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 30000));
    const int small = window.height();
    testing::ServerAnswers answers;
    window.windowHandle()->installEventFilter(&answers);
    // The content asks for more room and the panel takes it; then, before anything the X
    // server says is read (only Qt's posted events run, no window system event), the
    // panel closes and its content shrinks again. The server's answer to the taller
    // height can only come after that.
    filler->setFixedHeight(500);
    QApplication::sendPostedEvents();
    const int tall = window.height();
    ASSERT_GT(tall, small);
    panel->close();
    filler->setFixedHeight(200);
    QApplication::sendPostedEvents();
    ASSERT_FALSE(panel->isOpen());
    ASSERT_EQ(window.height(), small);
    ASSERT_TRUE(QTest::qWaitFor([&] { return answers.heights.contains(tall); })) << "the server never confirmed " << tall;
    EXPECT_EQ(window.height(), small) << "the hidden panel took the server's late answer";
    QApplication::processEvents();
    EXPECT_EQ(window.height(), small);
    answers.heights.clear();
    clock += 1s;
    panel->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return answers.heights.contains(small); })) << window.height();
    QApplication::processEvents();
    EXPECT_EQ(window.height(), small);
    EXPECT_EQ(window.targetHeight() + PanelWindow::kBottomRoom, small);
}

TEST(StatusItemWindow, ItsClicksOpenThePanelAndGiveTheMenu) {
    // Without a tray (as here), the icon is a small window of its own. A tray an earlier case
    // ran may have gone only just now: Qt learns of that from the X server's events, so the
    // case waits until no tray holds the selection and Qt has seen it go.
    ASSERT_TRUE(QTest::qWaitFor([] { return !testing::Tray::owned() && !StatusItem::trayShown(); }, 30000))
        << "a tray is still on the screen";
    auto made = StatusItem::make();
    ASSERT_FALSE(made->inTray());
    MenuBarPanel panel(std::move(made), QImage());
    int menus = 0;
    panel.menu = [] { return std::make_unique<QMenu>(); };
    panel.presentMenu = [&](QMenu&) { ++menus; };
    QWidget* icon = nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->isVisible() && widget->size() == QSize(28, 28)) icon = widget;
    ASSERT_TRUE(icon);
    auto press = [&](Qt::MouseButton button, ulong time) {
        QMouseEvent event(QEvent::MouseButtonPress, QPointF(5, 5), icon->mapToGlobal(QPointF(5, 5)), button, button,
                          Qt::NoModifier);
        event.setTimestamp(time);
        QApplication::sendEvent(icon, &event);
    };
    ASSERT_TRUE(panel.item().iconFrame());
    press(Qt::LeftButton, 100);
    EXPECT_TRUE(panel.isOpen());
    press(Qt::RightButton, 200);
    EXPECT_FALSE(panel.isOpen());
    EXPECT_EQ(menus, 1);
}

TEST(StatusPanel, FollowsTheStoreAndReadsWhetherTheSoundDrawerWasOpen) {
    VirtualExecutor main;
    auto defaults = std::make_shared<MemoryDefaults>();
    defaults->set("panelSoundOpen", true);
    EQStore store(ZovClient{}, main, defaults);
    int rooms = 0;
    StatusMenu::Hooks hooks;
    hooks.measureRoom = [&] { ++rooms; };
    auto panel = AppDelegate::statusPanel(store.panelSource(), main, hooks, std::make_unique<PlacedItem>());
    EXPECT_TRUE(panel->model.soundWasOpen);
    EXPECT_EQ(panel->model.defaults, defaults);
    panel->show();
    panel->firstFrame();
    EXPECT_TRUE(store.windows.panelOpen().peek());
    panel->close();
    EXPECT_FALSE(store.windows.panelOpen().peek());
    auto menu = panel->menu();
    ASSERT_TRUE(menu);
    for (QAction* action : menu->actions())
        if (action->text().startsWith("Measure Room")) action->trigger();
    EXPECT_EQ(rooms, 1);
}

}  // namespace menu_bar_panel_test
}  // namespace
}  // namespace korvel::app
