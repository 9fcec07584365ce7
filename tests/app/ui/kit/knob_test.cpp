// The knob model: tracks, the magnet, the glide and the release rules.
#include <cmath>

#include <gtest/gtest.h>

#include "app/ui/kit/sliders/knob.h"

namespace korvel::app::ui {
namespace {
namespace knob_test {

TEST(Track, MapsLinearAndLogRangesToPositions) {
    Magnet::Track log(20, 20000, SliderScale::log, {});
    EXPECT_NEAR(log.position(std::sqrt(20.0 * 20000)), 0.5, 1e-12);  // 632.46 Hz, the geometric middle
    EXPECT_NEAR(log.value(0.5), 632.4555, 1e-3);
    Magnet::Track linear(-12, 12, SliderScale::linear, {-20, -12, 0, 7, 12, 30});
    EXPECT_EQ(linear.position(0), 0.5);
    EXPECT_EQ(linear.position(99), 1);
    EXPECT_EQ(linear.detents, (std::vector<double>{-12, 0, 7, 12}));  // only those inside, in order
    EXPECT_EQ(linear.marks.size(), 4u);
}

TEST(Detents, StepRoundsHalvesAwayFromZero) {
    auto halves = Detents::step(2);
    EXPECT_EQ(halves(1.25), 1.5);
    EXPECT_EQ(halves(-1.25), -1.5);
    EXPECT_EQ(Detents::step(10)(0.04), 0);
}

TEST(Magnet, AimsStickToNearbyMarksAndRejoinThePointerAtTheRoomsEdge) {
    std::vector<double> marks{0.3, 0.5, 0.7};
    struct Case {
        double pointer, aim;
    } cases[] = {
        {0.52, 0.505}, {0.54, 0.54}, {0.5, 0.5}, {0.48, 0.495}, {0.46, 0.46}, {0.9, 0.9},
    };
    for (const auto& c : cases) EXPECT_NEAR(Magnet::aim(c.pointer, marks, false), c.aim, 1e-12) << c.pointer;
    EXPECT_EQ(Magnet::aim(0.52, marks, true), 0.52);
    EXPECT_EQ(Magnet::aim(0.52, {}, false), 0.52);
    // Marks close together share the room between them; a mark at an end has none beyond it.
    EXPECT_NEAR(Magnet::room(0.5, 1, {0.5, 0.52}), 0.01, 1e-12);
    EXPECT_EQ(Magnet::room(1, 1, {1}), 0);
    EXPECT_EQ(Magnet::room(0, -1, {0}), 0);
    EXPECT_EQ(Magnet::settle(0.51, marks, false), 0.5);
    EXPECT_EQ(Magnet::settle(0.52, marks, false), 0.52);
    EXPECT_EQ(Magnet::settle(0.51, marks, true), 0.51);
}

TEST(Magnet, FollowsWithTheHeldOrReleasedTimeConstantAndLandsExactly) {
    double held = Magnet::follow(0, 1, 1.0 / 60, true, false);
    EXPECT_NEAR(held, 1 - std::exp(-1.0 / 60 / 0.028), 1e-12);
    EXPECT_NEAR(Magnet::follow(0, 1, 1.0 / 60, false, false), 1 - std::exp(-1.0 / 60 / 0.07), 1e-12);
    EXPECT_EQ(Magnet::follow(0, 1, 0.3, false, false), Magnet::follow(0, 1, 0.05, false, false));
    EXPECT_EQ(Magnet::follow(0.2, 1, 0, false, false), 0.2);
    EXPECT_EQ(Magnet::follow(0.2, 1, -1, false, false), 0.2);
    EXPECT_EQ(Magnet::follow(0.9997, 1, 1.0 / 60, false, false), 1);
    EXPECT_EQ(Magnet::follow(0.2, 1, 0, false, true), 1);
}

TEST(KnobMotion, ReleasesSnapOrSettleOnlyAsTheirRulesSay) {
    std::vector<double> marks{0.25, 0.5, 0.75};
    KnobMotion still(0.51, marks);
    still.press(std::nullopt, false);
    still.release();
    EXPECT_EQ(still.target, 0.51);  // no movement, no settling

    KnobMotion dragged(0.4, marks);
    dragged.press(std::nullopt, false);
    dragged.drag(0.11, false);
    dragged.release();
    EXPECT_EQ(dragged.target, 0.5);

    KnobMotion fine(0.4, marks);
    fine.press(std::nullopt, true);
    fine.drag(0.4, true);
    EXPECT_NEAR(fine.pointer, 0.5, 1e-12);  // a quarter of the pointer's travel
    fine.release();
    EXPECT_NEAR(fine.target, 0.5, 1e-12);

    KnobMotion snapping(0.1, marks);
    snapping.snaps = true;
    snapping.press(0.6, false);
    snapping.release();
    EXPECT_EQ(snapping.target, 0.5);
    EXPECT_FALSE(snapping.held);
}

TEST(KnobDriver, TicksOncePerArrivalAndRestsOnlyAfterMoving) {
    KnobDriver driver;  // no widget: the test runs the frames itself
    int ticks = 0, rests = 0;
    driver.tick = [&] { ++ticks; };
    driver.onRest = [&] { ++rests; };
    driver.update([](KnobMotion& m) { m = KnobMotion(0, {0.2, 0.4, 0.6}); });
    EXPECT_EQ(ticks, 0);
    EXPECT_EQ(rests, 0);
    driver.motion.glide(1);
    // Frames short enough that the knob comes within 0.004 of every mark it passes.
    for (int i = 0; i < 10000 && driver.busy(); ++i) driver.frame(0.0004);
    EXPECT_EQ(driver.motion.knob, 1);
    EXPECT_EQ(ticks, 3);
    EXPECT_EQ(rests, 1);
    // Pressed and released where it is: nothing moves, no rest is told.
    driver.update([](KnobMotion& m) { m.press(std::nullopt, false); });
    driver.update([](KnobMotion& m) { m.release(); });
    EXPECT_EQ(rests, 1);
}

TEST(KnobDriver, ReduceMotionPutsTheKnobOnItsTargetAtOnceAndStillTicks) {
    KnobDriver driver;
    driver.reduceMotion = true;
    int ticks = 0;
    driver.tick = [&] { ++ticks; };
    driver.update([](KnobMotion& m) { m = KnobMotion(0, {0.5}); });
    EXPECT_TRUE(driver.update([](KnobMotion& m) { m.glide(0.5); }));
    EXPECT_EQ(driver.motion.knob, 0.5);
    EXPECT_EQ(ticks, 1);
}

}  // namespace knob_test
}  // namespace
}  // namespace korvel::app::ui
