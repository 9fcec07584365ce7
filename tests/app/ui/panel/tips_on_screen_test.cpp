// A tip counts as shown only while its view is on screen: the watch behind a view reports
// on and off (one off between two ons) as the view, its ancestors and its window change,
// one event-loop turn later and once per turn, and at once when the view goes.
#include <map>
#include <string>

#include <QScrollArea>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "app/ui/help/tip_on_screen.h"

namespace korvel::app::ui {
namespace {
namespace tips_on_screen_test {

ShownTip tip(const std::string& id) { return ShownTip{id, std::nullopt, id + " text", "", id, {}, 1}; }

// The store's side of the tips as the test keeps it: the reports in order, and openings
// numbered from 1.
struct Reported final : TipsView {
    std::vector<std::string>& calls;
    std::map<TipWindow, int> openings;
    int next = 0;
    explicit Reported(std::vector<std::string>& into) : calls(into) {}
    std::optional<ShownTip> lineTip(TipSurface) override { return std::nullopt; }
    void tipShown(const ShownTip& t) override { calls.push_back("on " + t.tip); }
    void tipHidden(const ShownTip& t) override { calls.push_back("off " + t.tip); }
    bool isOpen(TipWindow w) override { return openings.contains(w); }
    void opened(TipWindow w) override {
        openings[w] = ++next;
        calls.push_back("opened " + std::to_string(next));
    }
    void closed(TipWindow w) override {
        openings.erase(w);
        calls.push_back("closed");
    }
};

struct OnScreen : ::testing::Test {
    std::vector<std::string> calls;
    Reported reported{calls};
    QWidget window;
    QScrollArea* scroll;
    QWidget* content;
    QWidget* view;
    OnScreenWatch* watch;

    OnScreen() {
        window.resize(200, 200);
        auto* column = new QVBoxLayout(&window);
        column->setContentsMargins(0, 0, 0, 0);
        scroll = new QScrollArea(&window);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        column->addWidget(scroll);
        content = new QWidget;
        content->resize(200, 1000);
        view = new QWidget(content);
        view->setGeometry(0, 100, 100, 20);
        scroll->setWidget(content);
        watch = &drawsTip(view, tip("A"), HeldView<TipsView>(reported, nullptr));
        watch->seenChanged = [this](bool seen) { calls.push_back(seen ? "seen" : "unseen"); };
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window, 30000));
        turn();
    }
    // One turn of the event loop: the settles queued by what happened before run.
    void turn() { QCoreApplication::processEvents(); }
    std::vector<std::string> take() { return std::exchange(calls, {}); }
    void scrollTo(int y) {
        content->move(0, -y);
        turn();
    }
};

TEST_F(OnScreen, AViewCountsWhileAtLeastHalfOfItLiesInsideItsAncestors) {
    EXPECT_EQ(take(), (std::vector<std::string>{"seen", "on A"}));
    EXPECT_TRUE(watch->seen());
    // The view spans 100..120 of a 200 high scroller: scrolled by 110, exactly half (10 of
    // 20) is in view; by 111, less than half.
    scrollTo(110);
    EXPECT_TRUE(take().empty());
    scrollTo(111);
    EXPECT_EQ(take(), (std::vector<std::string>{"unseen", "off A"}));
    scrollTo(0);
    EXPECT_EQ(take(), (std::vector<std::string>{"seen", "on A"}));
    // Zero height is never on screen; hidden is not either.
    view->resize(100, 0);
    turn();
    EXPECT_EQ(take(), (std::vector<std::string>{"unseen", "off A"}));
    view->resize(100, 20);
    turn();
    EXPECT_EQ(take(), (std::vector<std::string>{"seen", "on A"}));
    scroll->hide();
    turn();
    EXPECT_EQ(take(), (std::vector<std::string>{"unseen", "off A"}));
    scroll->show();
    turn();
    EXPECT_EQ(take(), (std::vector<std::string>{"seen", "on A"}));
    // The window ordered out and back.
    window.hide();
    turn();
    EXPECT_EQ(take(), (std::vector<std::string>{"unseen", "off A"}));
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 30000));
    turn();
    EXPECT_EQ(take(), (std::vector<std::string>{"seen", "on A"}));
}

TEST_F(OnScreen, TipChangesSettleOnTheNextTurnAsOffThenOnAndManyMovesAsOne) {
    take();
    // An equal tip changes nothing; a different one is reported next turn, off first.
    watch->setShown(tip("A"));
    turn();
    EXPECT_TRUE(take().empty());
    watch->setShown(tip("B"));
    EXPECT_TRUE(calls.empty());
    turn();
    EXPECT_EQ(take(), (std::vector<std::string>{"off A", "on B"}));
    // Cleared: one off, and a view without a tip reports no on.
    watch->setShown(std::nullopt);
    turn();
    EXPECT_EQ(take(), (std::vector<std::string>{"off B"}));
    scrollTo(500);
    scrollTo(0);
    EXPECT_EQ(take(), (std::vector<std::string>{"unseen", "seen"}));
    // Many moves in one turn settle once: out of view and back within the turn is no change.
    watch->setShown(tip("C"));
    turn();
    take();
    for (int y : {300, 600, 20, 0}) content->move(0, -y);
    turn();
    EXPECT_TRUE(take().empty());
}

TEST_F(OnScreen, AViewLeavingItsWindowOrGoingAwayIsOffAtOnce) {
    take();
    view->setParent(nullptr);
    EXPECT_EQ(take(), (std::vector<std::string>{"unseen", "off A"}));
    view->setParent(content);
    view->setGeometry(0, 100, 100, 20);
    view->show();
    turn();
    EXPECT_EQ(take(), (std::vector<std::string>{"seen", "on A"}));
    delete view;
    EXPECT_EQ(take(), (std::vector<std::string>{"unseen", "off A"}));
}

TEST(TipOpening, AWindowKeepsItsOpeningWhileSeenAndGetsANewOneWhenSeenAgain) {
    std::vector<std::string> calls;
    Reported tips(calls);
    const auto& openings = tips.openings;
    QWidget window;
    window.resize(100, 100);
    ownsTipOpening(&window, TipWindow::editor, HeldView<TipsView>(tips, nullptr));
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 30000));
    auto number = [&] { return openings.contains(TipWindow::editor) ? openings.at(TipWindow::editor) : 0; };
    // What the window was told so far, for a failure to show.
    auto told = [&] {
        std::string all;
        for (const auto& c : calls) all += c + "; ";
        return all;
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return number() == 1; })) << told();
    // Seen again (a resize while open) keeps the number.
    window.resize(120, 120);
    QCoreApplication::processEvents();
    EXPECT_EQ(number(), 1) << told();
    window.hide();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !openings.contains(TipWindow::editor); })) << told();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 30000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return number() == 2; })) << told();
}

}  // namespace tips_on_screen_test
}  // namespace
}  // namespace korvel::app::ui
