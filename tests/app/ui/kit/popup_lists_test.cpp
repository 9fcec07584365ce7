// The pop-up list controller: highlight, keys, type-select, side lists, picks and the
// geometry of lists, with its clock, rests and focus returns run by the test.
#include <deque>
#include <functional>

#include <QFont>

#include <gtest/gtest.h>

#include "app/ui/kit/popup/popup_lists.h"

namespace korvel::app::ui {
namespace {
namespace popup_lists_test {

PopUpEntry item(QString title, bool ticked = false, bool enabled = true) {
    return PopUpEntry::item(PopUpItem{.title = std::move(title), .ticked = ticked, .enabled = enabled});
}

struct Lists : ::testing::Test {
    PopUpLists lists;
    double clock = 100;
    std::deque<std::function<void()>> rests, deferred;
    std::vector<std::string> log;

    Lists() {
        lists.now = [this] { return clock; };
        lists.afterRest = [this](std::function<void()> task) { rests.push_back(std::move(task)); };
        lists.defer = [this](std::function<void()> task) { deferred.push_back(std::move(task)); };
    }
    void open(std::vector<PopUpEntry> entries) {
        PopUpLists::Shown shown;
        shown.owner = 1;
        shown.label = "Preset";
        shown.entries = std::move(entries);
        shown.returnFocus = [this] { log.push_back("focus"); };
        lists.show(std::move(shown));
    }
    void runAll(std::deque<std::function<void()>>& queue) {
        while (!queue.empty()) {
            auto task = std::move(queue.front());
            queue.pop_front();
            task();
        }
    }
    bool key(int k, QString text = {}, Qt::KeyboardModifiers modifiers = {}) { return lists.key(k, text, modifiers); }
};

TEST_F(Lists, OpensOnTheTickedEnabledItemOrTheFirstEnabledOne) {
    open({PopUpEntry::heading("A"), item("one"), item("two", true), item("three")});
    EXPECT_EQ(lists.highlighted(), 2);
    EXPECT_EQ(lists.scrolledTo(), 2);
    open({item("off", true, false), item("on")});
    EXPECT_EQ(lists.highlighted(), 1);
    open({PopUpEntry::note("nothing"), item("off", false, false)});
    EXPECT_EQ(lists.highlighted(), std::nullopt);
    EXPECT_TRUE(key(Qt::Key_Down));
    EXPECT_TRUE(key(Qt::Key_Return));
    EXPECT_EQ(lists.highlighted(), std::nullopt);
    EXPECT_TRUE(lists.shown());
}

TEST_F(Lists, ArrowsSkipWhatCannotBePickedAndStopAtTheEnds) {
    open({item("a"), PopUpEntry::separator(), item("b", false, false), item("c"), item("d")});
    lists.hover(std::nullopt);  // nothing highlighted
    key(Qt::Key_Up);
    EXPECT_EQ(lists.highlighted(), 4);
    key(Qt::Key_Down);
    EXPECT_EQ(lists.highlighted(), 4);
    key(Qt::Key_Up);
    key(Qt::Key_Up);
    EXPECT_EQ(lists.highlighted(), 0);
    key(Qt::Key_Up);
    EXPECT_EQ(lists.highlighted(), 0);
    key(Qt::Key_End);
    EXPECT_EQ(lists.highlighted(), 4);
    key(Qt::Key_PageUp);
    EXPECT_EQ(lists.highlighted(), 0);
}

TEST_F(Lists, TypeSelectGrowsWithinASecondAndMatchesFromTheTop) {
    open({item("Apple"), item("Banana"), item("Bass boost"), item("bass cut")});
    key(0, "b");
    EXPECT_EQ(lists.highlighted(), 1);
    clock += 0.5;
    key(0, "a");
    clock += 0.5;
    key(0, "s");
    EXPECT_EQ(lists.highlighted(), 2);  // "bas", case ignored
    clock += 1.0;  // a pause of exactly a second starts again
    key(0, "a");
    EXPECT_EQ(lists.highlighted(), 0);
    clock += 0.1;
    key(0, "a");  // "aa" matches nothing: the highlight stays
    EXPECT_EQ(lists.typed(), "aa");
    EXPECT_EQ(lists.highlighted(), 0);
}

TEST_F(Lists, TypeSelectTextIsBounded) {
    open({item(QString(100, 'x')), item("y")});
    for (int i = 0; i < 500; ++i) {
        clock += 0.01;
        key(0, "x");
    }
    EXPECT_EQ(lists.typed().size(), PopUpLists::kTypedLimit);
    EXPECT_EQ(lists.highlighted(), 0);
    clock += 2;
    key(0, "y");
    EXPECT_EQ(lists.typed(), "y");
    EXPECT_EQ(lists.highlighted(), 1);
}

TEST_F(Lists, KeysThatAreNotTypingAreLeftAlone) {
    open({item("a"), item("b")});
    EXPECT_FALSE(key(Qt::Key_Tab, "\t"));
    EXPECT_FALSE(key(Qt::Key_B, "b", Qt::ControlModifier));
    EXPECT_FALSE(key(Qt::Key_F5));
    EXPECT_TRUE(key(Qt::Key_Space, " "));  // picks, never types
    EXPECT_FALSE(lists.shown());
    EXPECT_FALSE(key(Qt::Key_Down));  // nothing shown
}

TEST_F(Lists, APickClosesReturnsFocusLaterAndThenActs) {
    std::vector<PopUpEntry> entries{item("a"), item("b")};
    entries[1] = PopUpEntry::item(PopUpItem{.title = "b", .action = [this] { log.push_back("b"); }});
    open(entries);
    key(Qt::Key_Down);
    key(Qt::Key_Return);
    EXPECT_FALSE(lists.shown());
    EXPECT_EQ(log, (std::vector<std::string>{"b"}));
    runAll(deferred);
    EXPECT_EQ(log, (std::vector<std::string>{"b", "focus"}));

    // An action that opens another list cancels the focus return of the first.
    entries[1] = PopUpEntry::item(PopUpItem{.title = "b", .action = [this] { open({item("next")}); }});
    open(entries);
    lists.pick(1);
    log.clear();
    runAll(deferred);
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(lists.shown()->entries.size(), 1u);
}

TEST_F(Lists, SideListsOpenOnRestOrRightAndCloseOnEscapeFirst) {
    open({item("a"), PopUpEntry::sideList("Export", std::nullopt, std::nullopt, {item("Text"), item("Graphic", true)}),
          item("c")});
    lists.hover(1);
    EXPECT_EQ(lists.side(), std::nullopt);
    runAll(rests);
    EXPECT_EQ(lists.side(), 1);
    EXPECT_EQ(lists.sideHighlighted(), 1);
    key(0, "t");  // typing is answered, and does nothing while a side list is open
    EXPECT_EQ(lists.sideHighlighted(), 1);
    key(Qt::Key_Escape);
    EXPECT_EQ(lists.side(), std::nullopt);
    EXPECT_TRUE(lists.shown());
    key(Qt::Key_Right);
    EXPECT_EQ(lists.side(), 1);
    key(Qt::Key_Up);
    EXPECT_EQ(lists.sideHighlighted(), 0);
    // Resting on a row without a side list closes it; a newer hover cancels an older rest.
    lists.hover(0);
    lists.hover(2);
    EXPECT_EQ(rests.size(), 2u);
    runAll(rests);
    EXPECT_EQ(lists.side(), std::nullopt);
    key(Qt::Key_Escape);
    EXPECT_FALSE(lists.shown());
    runAll(deferred);
    EXPECT_EQ(log, (std::vector<std::string>{"focus"}));
}

TEST_F(Lists, ReleasesPickUnderThePointerOrCloseOutsideBothLists) {
    std::vector<PopUpEntry> entries{PopUpEntry::heading("H"), item("a"),
                                    PopUpEntry::sideList("More", std::nullopt, std::nullopt, {item("x")})};
    entries[1] = PopUpEntry::item(PopUpItem{.title = "a", .action = [this] { log.push_back("a"); }});
    open(entries);
    lists.listFrame = QRectF(10, 10, 200, 80);
    lists.rowFrames = {{0, QRectF(15, 15, 190, 20)}, {1, QRectF(15, 35, 190, 24)}, {2, QRectF(15, 59, 190, 24)}};
    lists.release(QPointF(50, 20));  // the heading
    EXPECT_TRUE(lists.shown());
    lists.openSide(2);
    lists.sideFrame = QRectF(200, 54, 100, 34);
    lists.sideRowFrames = {{0, QRectF(205, 59, 90, 24)}};
    EXPECT_EQ(lists.row(QPointF(205, 60)), std::nullopt);  // the side list overlaps and wins
    lists.release(QPointF(250, 60));
    EXPECT_FALSE(lists.shown());
    runAll(deferred);
    open(entries);
    lists.listFrame = QRectF(10, 10, 200, 80);
    lists.release(QPointF(300, 300));
    EXPECT_FALSE(lists.shown());
    runAll(deferred);
    EXPECT_EQ(log, (std::vector<std::string>{"focus", "focus"}));
}

TEST_F(Lists, HideWithNothingShownChangesNothing) {
    lists.listFrame = QRectF(1, 2, 3, 4);
    EXPECT_EQ(lists.hide(), std::nullopt);
    EXPECT_EQ(lists.listFrame, QRectF(1, 2, 3, 4));
}

TEST(PopUpGeometry, ListsOpenWhereThereIsRoomAndStayInsideTheHost) {
    QSizeF host(400, 300);
    EXPECT_EQ(PopUpLists::frame(QRectF(20, 20, 80, 28), 236, 100, host), QRectF(20, 52, 236, 100));
    // Taller than the room below but with more room above: opens upwards.
    EXPECT_EQ(PopUpLists::frame(QRectF(20, 240, 80, 28), 236, 200, host), QRectF(20, 36, 236, 200));
    // Taller than either room: cut to the larger one, never to a negative height.
    EXPECT_EQ(PopUpLists::frame(QRectF(300, 20, 80, 28), 236, 900, host), QRectF(160, 52, 236, 244));
    EXPECT_EQ(PopUpLists::frame(QRectF(0, 0, 10, 20), 500, 50, QSizeF(400, 10)).height(), 0);
    // A side list goes right unless the left has more room, and stays 4 pt inside.
    EXPECT_EQ(PopUpLists::sideFrameFor(QRectF(25, 60, 190, 24), QRectF(20, 50, 200, 100), 96, 58, host).x(), 215);
    EXPECT_EQ(PopUpLists::sideFrameFor(QRectF(185, 60, 190, 24), QRectF(180, 50, 200, 100), 96, 58, host).x(), 89);
    EXPECT_EQ(PopUpLists::height({item("a"), PopUpEntry::heading("h"), PopUpEntry::separator()}), 10 + 24 + 20 + 10.5);
    EXPECT_EQ(PopUpLists::sideWidth({item("a"), item("b")}, QFont()), 96);
}

}  // namespace popup_lists_test
}  // namespace
}  // namespace korvel::app::ui
