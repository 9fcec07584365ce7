// Buttons, toggles, segments and readouts as a user meets them: clicks, keys and what
// accessibility reads, with their motion settled on the window's manual clock.
#include <QAccessible>
#include <QTest>

#include <gtest/gtest.h>

#include "app/ui/kit/controls/buttons.h"
#include "app/ui/kit/controls/control_environment.h"
#include "app/ui/kit/controls/rows.h"
#include "app/ui/kit/controls/segments.h"
#include "app/ui/kit/controls/toggles.h"
#include "tests/app/ui/kit/kit_fixture.h"

namespace korvel::app::ui {
namespace {
namespace controls_test {

struct Controls : ::testing::Test {
    testing::Face face;
    Controls() { face.resize(400, 200); }
    // The order matters: setParent() puts a widget at (0, 0) and hides it, so the move and the
    // show have to come after it. The face then owns the control, which is why the tests make
    // controls with a bare new and do not delete them.
    template <class T>
    T* place(T* control, QPoint at = QPoint(20, 20)) {
        control->setParent(&face);
        control->move(at);
        control->resize(control->sizeHint());
        control->show();
        return control;
    }
};

TEST_F(Controls, AButtonActsOnAClickInsideOnItsKeysAndOnItsAccessiblePress) {
    auto* button = place(new ActionButton(ActionButton::Kind::main, "Continue", 34, true));
    ASSERT_TRUE(testing::showActive(face));
    int clicks = 0;
    button->onActivate = [&] { ++clicks; };
    QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
    EXPECT_EQ(clicks, 1);
    // Pressed, dragged out and released outside: no click.
    QTest::mousePress(button, Qt::LeftButton, {}, button->rect().center());
    // The button receives the release even when the pointer has left it, so it has to check where
    // the pointer is by then and not simply pair each press with a release.
    QTest::mouseMove(button, QPoint(button->width() + 30, 5));
    QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint(button->width() + 30, 5));
    EXPECT_EQ(clicks, 1);
    // A press in the room kept for the rings is not on the button.
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(1, 1));
    EXPECT_EQ(clicks, 1);
    button->setFocus();
    QTest::keyClick(button, Qt::Key_Space);
    QTest::keyClick(button, Qt::Key_Return);
    EXPECT_EQ(clicks, 3);
    QAccessibleInterface* element = QAccessible::queryAccessibleInterface(button);
    ASSERT_TRUE(element);
    EXPECT_EQ(element->role(), QAccessible::Button);
    EXPECT_EQ(element->text(QAccessible::Name), "Continue");
    element->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(clicks, 4);
    button->setEnabled(false);
    QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
    EXPECT_EQ(clicks, 4);
    // The element was fetched before the button became busy, so its name has to be worked out at
    // each query, with the busy text taking the place of the title.
    ControlEnvironment::setBusy(button, QString("Saving…"));
    EXPECT_EQ(element->text(QAccessible::Name), "Saving…");
}

TEST_F(Controls, APressedLookAnimatesAndSettlesOnTheManualClock) {
    auto* button = place(new ActionButton(ActionButton::Kind::control, "Export", 28));
    ASSERT_TRUE(testing::showActive(face));
    // Draws the look at rest first, so that the press has something to move away from.
    button->grab();
    QTest::mousePress(button, Qt::LeftButton, {}, button->rect().center());
    button->grab();  // draws the pressed look: the chrome starts moving
    EXPECT_TRUE(face.clock.busy());
    auto frames = face.clock.settle();
    ASSERT_TRUE(frames);
    // 0.06 · 60 = 3.6 frames, so at least 3 whole ones pass before the motion ends.
    EXPECT_GE(*frames, 3);  // 0.06 s at 60 frames a second
    QTest::mouseRelease(button, Qt::LeftButton, {}, button->rect().center());
    button->grab();
    EXPECT_TRUE(face.clock.settle());
    // Under reduced motion nothing moves.
    ControlEnvironment::setReduceMotion(true);
    QTest::mousePress(button, Qt::LeftButton, {}, button->rect().center());
    button->grab();
    QTest::mouseRelease(button, Qt::LeftButton, {}, button->rect().center());
    // Reduced motion is set for no one widget, so it is turned off again before another test
    // expects something to move.
    ControlEnvironment::setReduceMotion(false);
}

TEST_F(Controls, TogglesFlipTheirBindingOnlyWhereTheyAreHit) {
    bool pill = false, sw = false, tick = false;
    // Capturing the reference parameter by reference reaches the caller's bool itself, so the two
    // closures stay valid after bind returns, for as long as that bool lives.
    auto bind = [](bool& b) { return Binding<bool>{[&b] { return b; }, [&b](const bool& v) { b = v; }}; };
    auto* pillToggle = place(new PillToggle(bind(pill), "Spectrum"), QPoint(10, 10));
    auto* onOff = place(new OnOffSwitch(bind(sw), true, "Equaliser"), QPoint(10, 50));
    auto* box = place(new TickBox(bind(tick), "Start at login"), QPoint(10, 100));
    ASSERT_TRUE(testing::showActive(face));
    int pillWidth = pillToggle->sizeHint().width();
    QTest::mouseClick(pillToggle, Qt::LeftButton, {}, pillToggle->rect().center());
    EXPECT_TRUE(pill);
    EXPECT_EQ(pillToggle->sizeHint().width(), pillWidth);  // bolder when on, never wider
    // The switch's label does not toggle it; its capsule does.
    QTest::mouseClick(onOff, Qt::LeftButton, {}, QPoint(10, onOff->height() / 2));
    EXPECT_FALSE(sw);
    // The capsule stands at the right end and the label to its left, so this click differs from
    // the one before only in x.
    QTest::mouseClick(onOff, Qt::LeftButton, {}, QPoint(onOff->width() - 15, onOff->height() / 2));
    EXPECT_TRUE(sw);
    // The tick box's label does.
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(box->width() - 10, box->height() / 2));
    EXPECT_TRUE(tick);
    QAccessibleInterface* element = QAccessible::queryAccessibleInterface(box);
    EXPECT_TRUE(element->state().checkable);
    EXPECT_TRUE(element->state().checked);
    box->setFocus();
    QTest::keyClick(box, Qt::Key_Space);
    EXPECT_FALSE(tick);
}

TEST_F(Controls, TheSwitchKnobGlidesAcrossAndWidensWhilePressed) {
    bool on = false;
    auto* onOff = place(new OnOffSwitch(Binding<bool>{[&] { return on; }, [&](const bool& v) { on = v; }}, true));
    ASSERT_TRUE(testing::showActive(face));
    onOff->grab();
    // Made without a label, the switch is all capsule apart from the 4 pt left free on each side,
    // so the track can be worked out from the widget's rectangle.
    QRectF track(onOff->rect().adjusted(4, 4, -4, -4));
    EXPECT_EQ(onOff->knobRect().left() - track.left(), 2);
    QPoint centre = onOff->rect().center();
    QTest::mousePress(onOff, Qt::LeftButton, {}, centre);
    // Drawing takes up the new state and starts the motion, the clock then runs it to its end, and
    // a further drawing shows the result. Without this first grab the clock would have nothing to
    // settle.
    onOff->grab();
    face.clock.settle();
    onOff->grab();
    EXPECT_EQ(onOff->knobRect().width(), 22);
    QTest::mouseRelease(onOff, Qt::LeftButton, {}, centre);
    onOff->grab();
    // A single frame after the release the knob has to be strictly between its two resting places,
    // 2 and 18, so a knob that jumped would fail here.
    face.clock.advance(1.0 / 60);
    onOff->grab();
    double midway = onOff->knobRect().left() - track.left();
    EXPECT_GT(midway, 2);
    EXPECT_LT(midway, 18);
    ASSERT_TRUE(face.clock.settle());
    onOff->grab();
    // The track is 38 wide; less the 2 pt inset and the knob's 18, the left edge rests at 18. The
    // press's extra 4 pt of width must be gone as well.
    EXPECT_EQ(onOff->knobRect().left() - track.left(), 38 - 2 - 18);
    EXPECT_EQ(onOff->knobRect().width(), 18);
}

TEST_F(Controls, TheAddBandCircleIsItsOnlyHitArea) {
    auto* add = place(new AddBandButton);
    ASSERT_TRUE(testing::showActive(face));
    // QTest sends both clicks straight to the widget and both lie within its rectangle, so the
    // widget itself has to test them against the circle.
    int clicks = 0;
    add->onActivate = [&] { ++clicks; };
    QTest::mouseClick(add, Qt::LeftButton, {}, QPoint(5, 5));  // the square's corner
    EXPECT_EQ(clicks, 0);
    QTest::mouseClick(add, Qt::LeftButton, {}, add->rect().center());
    EXPECT_EQ(clicks, 1);
}

TEST_F(Controls, SegmentsPickByClickAndArrowWithoutWrapping) {
    int picked = 1;
    Binding<int> selection{[&] { return picked; }, [&](const int& v) { picked = v; }};
    auto* segments = place(Segments::over(selection, std::vector<std::pair<int, QString>>{{0, "Low"}, {1, "Mid"}, {2, "High"}}));
    ASSERT_TRUE(testing::showActive(face));
    QTest::mouseClick(segments, Qt::LeftButton, {}, segments->segmentRect(2).center().toPoint());
    EXPECT_EQ(picked, 2);
    segments->setFocus();
    QTest::keyClick(segments, Qt::Key_Right);
    EXPECT_EQ(picked, 2);
    // From 2 the three presses give 1, 0 and 0 again; if the ends were joined, the third would
    // land on 2.
    QTest::keyClick(segments, Qt::Key_Left);
    QTest::keyClick(segments, Qt::Key_Left);
    QTest::keyClick(segments, Qt::Key_Left);
    EXPECT_EQ(picked, 0);
    QTest::keyClick(segments, Qt::Key_Up);
    EXPECT_EQ(picked, 0);
    picked = 9;  // no segment picked: left takes the last, right the first
    // The value was changed without telling the control, so a key has to read the binding when it
    // is pressed and not a remembered index.
    QTest::keyClick(segments, Qt::Key_Left);
    EXPECT_EQ(picked, 2);
    picked = 9;
    QTest::keyClick(segments, Qt::Key_Right);
    EXPECT_EQ(picked, 0);
    QAccessibleInterface* element = QAccessible::queryAccessibleInterface(segments);
    EXPECT_EQ(element->text(QAccessible::Value), "Low");
    // To accessibility: one single-choice control whose items are the labels in order.
    ASSERT_EQ(element->childCount(), 3);
    EXPECT_EQ(element->child(2)->text(QAccessible::Name), "High");
    EXPECT_TRUE(element->child(0)->state().selected);
    EXPECT_FALSE(element->child(2)->state().selected);
    EXPECT_EQ(element->indexOfChild(element->child(1)), 1);
    // Pressing an item writes through the same binding as a click, and the element fetched earlier
    // reports the new choice.
    element->child(2)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(picked, 2);
    EXPECT_TRUE(element->child(2)->state().selected);
}

TEST_F(Controls, AReadoutReservesItsWidestTextAndKeepsItsWidth) {
    // The second argument lists texts to keep room for: "-12.5 dB" sets the least width, so
    // shorter readings come and go without shifting what stands beside them.
    auto* readout = place(new Readout("0 dB", {"-12.5 dB"}));
    int width = readout->sizeHint().width();
    readout->setText("-3 dB");
    EXPECT_EQ(readout->sizeHint().width(), width);
    Readout bare("0 dB", {});
    EXPECT_LT(bare.sizeHint().width(), width);
    // Longer than the reserved text, so the readout grows to fit it.
    readout->setText("-123456.5 dB");
    EXPECT_GT(readout->sizeHint().width(), width);
}

TEST_F(Controls, PluginRowPressReportsOnceWhenItDisagreesAndThenOnChanges) {
    auto* row = place(new QWidget);
    // A bare QWidget has no size hint, so place() gives it no usable size to press on.
    row->resize(100, 30);
    bool pressed = true;
    int writes = 0;
    // The flag starts true while nothing is held, so construction writes false once. The press and
    // the release add one write each, which makes 3 in all.
    new PluginRowPress(row, [&] { return pressed; }, [&](bool v) {
        pressed = v;
        ++writes;
    });
    EXPECT_FALSE(pressed);
    EXPECT_EQ(writes, 1);
    ASSERT_TRUE(testing::showActive(face));
    QTest::mousePress(row, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_TRUE(pressed);
    QTest::mouseRelease(row, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_FALSE(pressed);
    EXPECT_EQ(writes, 3);
}

}  // namespace controls_test
}  // namespace
}  // namespace korvel::app::ui
