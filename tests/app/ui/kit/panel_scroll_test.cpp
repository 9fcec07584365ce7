// The panel's scroll container keeps its scroll-bar style whatever the desktop does, and
// can stop scrolling without changing its widget tree.
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include "app/ui/kit/scroll/panel_scroll.h"
#include "tests/app/ui/kit/kit_fixture.h"

namespace korvel::app::ui {
namespace {
namespace panel_scroll_test {

struct Scroll : ::testing::Test {
    testing::Face face;
    bool always = false;
    // Copied by the member initializer, which runs before the constructor body replaces the hook,
    // so it holds the earlier function and not the fixture's lambda.
    std::function<bool(const QWidget*)> saved = PanelScroll::alwaysShowScrollBars;
    Scroll() {
        // The lambda reads `always` on each call, so a test can flip the flag midway and call
        // refresh().
        PanelScroll::alwaysShowScrollBars = [this](const QWidget*) { return always; };
        face.resize(420, 200);
    }
    // The hook is static and outlives the fixture; left in place, the lambda would keep a dangling
    // `this` for later tests.
    ~Scroll() override { PanelScroll::alwaysShowScrollBars = saved; }
    // The face owns the container as its parent. Content at least 1000 high in a 200 high
    // container guarantees something to scroll.
    PanelScroll* make(bool scrolls, bool inPanel) {
        auto* scroll = new PanelScroll(Qt::Vertical, scrolls, 420, inPanel, &face);
        auto* content = new QWidget;
        content->setMinimumHeight(1000);
        scroll->setContent(content);
        scroll->setGeometry(0, 0, 420, 200);
        return scroll;
    }
};

TEST_F(Scroll, InThePanelOverlayBarsTakeNoRoomUnlessTheDesktopAlwaysShowsBars) {
    PanelScroll* scroll = make(true, true);
    EXPECT_TRUE(testing::showActive(face));
    EXPECT_EQ(scroll->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(scroll->viewport()->width(), 420);
    EXPECT_FALSE(scroll->indicator().isEmpty());
    always = true;
    scroll->refresh();
    EXPECT_EQ(scroll->verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
    // The content keeps the full 420 passed to make(), even with the desktop's bar allowed.
    EXPECT_EQ(scroll->widget()->width(), 420);
    EXPECT_TRUE(scroll->indicator().isEmpty());
    // Something else sets the policy: the container's next refresh puts its own back.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->refresh();
    EXPECT_EQ(scroll->verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
}

TEST_F(Scroll, WithScrollingOffTheWheelMovesNothingAndNoIndicatorShows) {
    PanelScroll* scroll = make(false, true);
    EXPECT_TRUE(testing::showActive(face));
    QWidget* content = scroll->widget();
    // An angle delta of -240 is two standard wheel notches of 120 each, downwards.
    QWheelEvent wheel(QPointF(50, 50), scroll->mapToGlobal(QPointF(50, 50)), QPoint(), QPoint(0, -240), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(scroll->viewport(), &wheel);
    EXPECT_EQ(scroll->verticalScrollBar()->value(), 0);
    EXPECT_TRUE(scroll->indicator().isEmpty());
    scroll->setScrolls(true);
    EXPECT_EQ(scroll->widget(), content);  // the same tree
    // The same event now scrolls, which proves the zero above came from scrolling being off and
    // not from an ineffective event.
    QApplication::sendEvent(scroll->viewport(), &wheel);
    EXPECT_GT(scroll->verticalScrollBar()->value(), 0);
}

TEST_F(Scroll, OutsideThePanelTheDesktopsOwnBarsAreUsed) {
    // With the same flag value the in-panel container hides its bar, so only `inPanel` makes the
    // difference here.
    always = false;
    PanelScroll* scroll = make(true, false);
    EXPECT_EQ(scroll->verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
}

}  // namespace panel_scroll_test
}  // namespace
}  // namespace korvel::app::ui
