// An info button's bubble follows the pointer as a user moves it: hovering opens it at
// once, leaving closes it after the linger unless the pointer came back or went into the
// bubble; a click pins it until a press outside, Escape, or the icon going away. The
// linger runs on the test's own clock.
#include <QCursor>
#include <QTest>

#include <gtest/gtest.h>

#include "app/ui/help/info_button.h"
#include "app/ui/help/tip_why.h"
#include "app/ui/kit/theme/appearance.h"

namespace korvel::app::ui {
namespace {
namespace help_bubble_test {

struct Bubble : ::testing::Test {
    QWidget window;
    std::shared_ptr<HelpBubble> bubble = std::make_shared<HelpBubble>();
    InfoButton* button;
    QWidget* elsewhere;
    // The delayed closes waiting on the test's clock; a cancelled one is dropped.
    std::vector<std::pair<std::shared_ptr<bool>, std::function<void()>>> waiting;

    Bubble() {
        Appearances::force(&window, Appearance::light);
        window.resize(420, 400);
        bubble->after = [this](std::chrono::milliseconds wait, std::function<void()> job) -> std::function<void()> {
            EXPECT_EQ(wait, std::chrono::milliseconds(300));
            auto live = std::make_shared<bool>(true);
            waiting.emplace_back(live, std::move(job));
            return [live] { *live = false; };
        };
        button = new InfoButton(bubble, "Why", "Because.", false,
                                [] { return new TipWhy("Because the graph says so.", std::nullopt, 400); }, &window);
        button->move(40, 20);
        elsewhere = new QWidget(&window);
        elsewhere->setGeometry(0, 300, 420, 100);
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window, 30000));
    }
    // The linger passes.
    void linger() {
        auto due = std::exchange(waiting, {});
        for (auto& [live, job] : due)
            if (*live) job();
        QCoreApplication::processEvents();
    }
    // The pointer moves there on the X server, which tells the widgets it entered and left.
    void pointTo(QWidget* widget, QPoint at) {
        QCursor::setPos(widget->mapToGlobal(at));
        EXPECT_TRUE(QTest::qWaitFor([&] { return widget->underMouse(); }, 10000));
        QCoreApplication::processEvents();
    }
    void onIcon() { pointTo(button, button->rect().center()); }
    void away() { pointTo(elsewhere, QPoint(200, 50)); }
    bool open() const { return bubble->isOpen.peek() && button->shown() && button->shown()->isVisible(); }
};

TEST_F(Bubble, HoverOpensAtOnceAndLeavingClosesAfterTheLingerUnlessThePointerIsBack) {
    onIcon();
    ASSERT_TRUE(open());
    // The bubble hangs below the icon, its content inside the window.
    EXPECT_GT(button->shown()->y(), button->y());
    away();
    EXPECT_TRUE(open());
    linger();
    EXPECT_FALSE(open());
    // Back within the linger: no flicker, it stays.
    onIcon();
    away();
    onIcon();
    linger();
    EXPECT_TRUE(open());
    // From the icon into the bubble keeps it; from the bubble to empty space closes it.
    BubbleView* view = button->shown();
    pointTo(view, QPoint(view->width() / 2, view->height() / 2));
    linger();
    EXPECT_TRUE(open());
    away();
    linger();
    EXPECT_FALSE(open());
}

TEST_F(Bubble, AClickPinsItUntilAPressOutsideEscapeOrTheIconGoes) {
    QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
    QCoreApplication::processEvents();
    EXPECT_TRUE(bubble->pinned.peek());
    away();
    linger();
    EXPECT_TRUE(open());
    QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
    EXPECT_TRUE(open());
    // A press elsewhere dismisses and unpins; the next hover closes after the linger again.
    QTest::mouseClick(elsewhere, Qt::LeftButton, {}, QPoint(10, 10));
    QCoreApplication::processEvents();
    EXPECT_FALSE(open());
    EXPECT_FALSE(bubble->pinned.peek());
    onIcon();
    away();
    linger();
    EXPECT_FALSE(open());
    // Escape, and the icon hidden (its page changed), close a pinned bubble.
    QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
    QTest::keyClick(&window, Qt::Key_Escape);
    EXPECT_FALSE(open());
    QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
    EXPECT_TRUE(open());
    button->hide();
    QCoreApplication::processEvents();
    EXPECT_FALSE(bubble->isOpen.peek());
    EXPECT_FALSE(bubble->pinned.peek());
}

TEST(TipWhyHeight, IsHalfTheScreensAvailableHeightLessTwiceTheEdge) {
    EXPECT_EQ(TipWhy::maxHeightFor(1000), 472);
    EXPECT_EQ(TipWhy::maxHeightFor(400), 172);
    EXPECT_EQ(TipWhy::maxHeightFor(std::nullopt), 372);
}

}  // namespace help_bubble_test
}  // namespace
}  // namespace korvel::app::ui
