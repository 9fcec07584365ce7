// The detent slider under real presses, drags, double clicks and keys, its knob gliding
// on the window's manual clock.
#include <QAccessible>
#include <QTest>

#include <gtest/gtest.h>

#include "app/ui/kit/sliders/detent_slider.h"
#include "tests/app/ui/kit/kit_fixture.h"

namespace korvel::app::ui {
namespace {
namespace detent_slider_test {

struct Slider : ::testing::Test {
    testing::Face face;
    double value = 0;
    int writes = 0;
    DetentSlider* slider = nullptr;

    // Tests that need a starting value set it before this call, so that the knob begins there; a
    // later change from outside is taken up through follow().
    void make(DetentSlider::Options options) {
        auto binding = Binding<double>{[this] { return value; }, [this](const double& v) {
                                           value = v;
                                           ++writes;
                                       }};
        slider = new DetentSlider(binding, std::move(options), &face);
        slider->setGeometry(10, 10, 208, 30);  // a 200 pt track, 182 pt of knob travel
        face.resize(240, 50);
        ASSERT_TRUE(testing::showActive(face));
    }
    // Turns a knob position of 0 to 1 into a pixel at the knob's centre: 4 pt of margin, half the
    // knob, then the share of the 182 pt travel. For 0.8 that is 4 + 9 + 145.6 = 158.6, so 159.
    // Rounding shifts a position by up to 0.5/182, or 0.27 on a range of 100, which the tolerances
    // of 0.6 allow for.
    QPoint at(double position) const {
        double travel = 208 - 8 - DetentSlider::knobWidth;
        return QPoint(static_cast<int>(std::lround(4 + DetentSlider::knobWidth / 2 + travel * position)), 15);
    }
};

TEST_F(Slider, APressBesideTheKnobWritesAtOnceAndTheKnobGlidesThere) {
    make({0, 100});
    QTest::mousePress(slider, Qt::LeftButton, {}, at(0.8));
    EXPECT_NEAR(value, 80, 0.6);
    EXPECT_LT(slider->knob().motion.knob, 0.1);  // still on its way
    face.clock.advance(1.0 / 60);
    double first = slider->knob().motion.knob;
    EXPECT_GT(first, 0.2);
    EXPECT_LT(first, 0.8);
    QTest::mouseRelease(slider, Qt::LeftButton, {}, at(0.8));
    auto frames = face.clock.settle();
    ASSERT_TRUE(frames);
    EXPECT_GT(*frames, 5);
    // The tolerance is zero: a settled glide has to end on its target exactly, not merely close to
    // it.
    EXPECT_NEAR(slider->knob().motion.knob, slider->knob().motion.target, 0);
    EXPECT_FALSE(face.clock.busy());
}

TEST_F(Slider, APressOnTheKnobTakesItWhereItIsAndADragMovesItByThePointersTravel) {
    value = 50;
    make({0, 100});
    QTest::mousePress(slider, Qt::LeftButton, {}, at(0.5));
    EXPECT_EQ(writes, 0);
    // The pointer goes from pixel 104 to 122, which is 18 of 182, so the value ends near 50 + 9.9
    // = 59.9.
    QTest::mouseMove(slider, at(0.6));
    QTest::mouseRelease(slider, Qt::LeftButton, {}, at(0.6));
    face.clock.settle();
    EXPECT_NEAR(value, 60, 0.6);
}

TEST_F(Slider, ADoubleClickRestoresTheResetValueAndOnlyThePair) {
    value = 4;
    make({-12, 12, SliderScale::linear, {}, 0, Detents::step(2), std::nullopt});
    QTest::mouseDClick(slider, Qt::LeftButton, {}, at(0.9));
    face.clock.settle();
    EXPECT_EQ(value, 0);
    // The reset value 0 is the middle of −12…12, hence 0.5.
    EXPECT_NEAR(slider->knob().motion.knob, 0.5, 1e-12);
}

TEST_F(Slider, AStepMakesTickMarksAndKeysLandOnTheNextStep) {
    value = 3;
    // The rounding function changes nothing here, so whole values can come only from the step of
    // 1. The range holds 24 steps and so 25 marks, counting both ends.
    make({-12, 12, SliderScale::linear, {}, std::nullopt, [](double v) { return v; }, 1});
    EXPECT_EQ(slider->tickMarks(), 25);
    slider->setFocus();
    QTest::keyClick(slider, Qt::Key_Right);
    EXPECT_EQ(value, 4);
    QTest::keyClick(slider, Qt::Key_Left);
    QTest::keyClick(slider, Qt::Key_Left);
    EXPECT_EQ(value, 2);
    // A release anywhere lands on a whole number.
    QTest::mousePress(slider, Qt::LeftButton, {}, at(0.63));
    QTest::mouseRelease(slider, Qt::LeftButton, {}, at(0.63));
    face.clock.settle();
    EXPECT_EQ(value, std::round(value));
    // The knob has to rest on the written step and not at the release point, which lies about 3.2
    // along the scale.
    EXPECT_EQ(slider->track().value(slider->knob().motion.knob), value);
}

TEST_F(Slider, AValueChangedElsewhereMovesTheKnobOnlyOnceItRests) {
    make({0, 100});
    QTest::mousePress(slider, Qt::LeftButton, {}, at(0.2));
    value = 70;
    slider->follow();
    EXPECT_NEAR(slider->knob().motion.target, 0.2, 0.01);  // held: not shown
    QTest::mouseRelease(slider, Qt::LeftButton, {}, at(0.2));
    face.clock.settle();
    value = 70;
    // Nothing holds the knob now, so follow() puts it at 0.7 at once, without a frame of the
    // clock.
    slider->follow();
    EXPECT_NEAR(slider->knob().motion.knob, 0.7, 1e-12);
}

TEST_F(Slider, RoundingLeavesAKnobBetweenRoundedValuesWhereTheDragLeftIt) {
    make({-12, 12, SliderScale::linear, {}, std::nullopt, Detents::step(2)});
    QTest::mousePress(slider, Qt::LeftButton, {}, at(0.5));
    // The pointer moves from pixel 104 to 113, which is 9/182 of the range of 24, or 1.19. That is
    // written as 1.0 while the knob stays at 1.19, and follow() must not pull it back, because the
    // value it reads is the one the knob already rounds to.
    QTest::mouseMove(slider, at(0.5 + 1.23 / 24));
    QTest::mouseRelease(slider, Qt::LeftButton, {}, at(0.5 + 1.23 / 24));
    face.clock.settle();
    EXPECT_EQ(value, 1.0);
    slider->follow();
    double shown = slider->track().value(slider->knob().motion.knob);
    EXPECT_NEAR(shown, 1.2, 0.05);
    EXPECT_NE(shown, 1.0);
}

TEST_F(Slider, ALogSliderWorksInLog2SpaceAndDisabledIgnoresPresses) {
    value = 1000;
    make({20, 20000, SliderScale::log});
    EXPECT_NEAR(slider->platformMinimum(), std::log2(20.0), 1e-12);
    EXPECT_NEAR(slider->platformMaximum(), std::log2(20000.0), 1e-12);
    slider->setEnabled(false);
    QTest::mousePress(slider, Qt::LeftButton, {}, at(0.1));
    EXPECT_EQ(writes, 0);
    QAccessibleInterface* element = QAccessible::queryAccessibleInterface(slider);
    ASSERT_TRUE(element && element->valueInterface());
    EXPECT_EQ(element->role(), QAccessible::Slider);
    // Accessibility reads the value itself, 1000, and not its place in log2 space, about 9.97.
    EXPECT_EQ(element->valueInterface()->currentValue().toDouble(), 1000);
}

TEST_F(Slider, WithoutAWidthItAsksFor120Points) {
    make({0, 1});
    // The extra 8 is the 4 pt of margin at each end, the same that at() allows for.
    EXPECT_EQ(slider->sizeHint().width(), 120 + 8);
}

}  // namespace detent_slider_test
}  // namespace
}  // namespace korvel::app::ui
