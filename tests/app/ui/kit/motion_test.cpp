// The named motions: curves and springs start at 0, end at 1 and take the time they name;
// transitions keep their order and drop movement under reduced motion.
#include <cmath>

#include <gtest/gtest.h>

#include "app/ui/kit/motion/animated.h"
#include "app/ui/kit/motion/frame_source.h"
#include "app/ui/kit/motion/motion.h"

namespace korvel::app::ui {
namespace {
namespace motion_test {

TEST(Motion, CurvesAndSpringsRunFromStartToEndInTheirTime) {
    for (const Motion* m : {&Motion::settle, &Motion::nudge, &Motion::release, &Motion::switchTravel, &Motion::standard,
                            &Motion::entrance, &Motion::exit}) {
        EXPECT_EQ(m->progress(0), 0);
        EXPECT_EQ(m->progress(m->length()), 1);
        EXPECT_GT(m->progress(m->length() / 2), 0.3);
    }
    EXPECT_EQ(Motion::entrance.length(), 0.2);
    EXPECT_EQ(Motion::exit.length(), 0.12);
    // The entrance curve leaves fast: (0.22, 1) as its first control point.
    EXPECT_GT(Motion::entrance.progress(0.05), 0.6);
    // An under-damped spring overshoots; a critically damped one never does.
    double peak = 0, critical = 0;
    for (double t = 0; t < 1; t += 0.001) {
        peak = std::max(peak, Motion::nudge.progress(t));
        critical = std::max(critical, Motion::settle.progress(t));
    }
    EXPECT_GT(peak, 1.01);
    EXPECT_LE(critical, 1.0);
}

TEST(Motion, ReducedMotionDropsMovementButKeepsFades) {
    EXPECT_EQ(underReduceMotion(Motion::settle, true).length(), 0);
    EXPECT_EQ(underReduceMotion(Motion::crossfade, true, true).length(), 0.12);
    EXPECT_EQ(underReduceMotion(Motion::settle, false).length(), Motion::settle.length());
}

TEST(Transition, RevealWaitsForTheLeavingViewAndSlidesOnlyWithMotion) {
    Transition reveal = Transition::reveal(false);
    EXPECT_EQ(reveal.opacityIn(0.1), 0);
    EXPECT_EQ(reveal.offsetIn(0.1), -6);
    EXPECT_EQ(reveal.opacityIn(0.32), 1);
    EXPECT_EQ(reveal.offsetIn(0.32), 0);
    Transition reduced = Transition::reveal(true);
    EXPECT_EQ(reduced.offsetIn(0.1), 0);
    EXPECT_GT(reduced.opacityIn(0.2), 0);
    Transition swap = Transition::fadeThrough();
    for (double t = 0; t <= 0.3; t += 0.005)
        EXPECT_TRUE(swap.opacityIn(t) == 0 || swap.opacityOut(t) == 0) << t;
}

TEST(Animated, MovesOnTheManualClockAndSettles) {
    ManualFrameSource clock;
    Animated value(0);
    int frames = 0;
    value.animate(10, Motion::entrance, &clock, [&] { ++frames; });
    EXPECT_EQ(value.value(), 0);
    clock.advance(0.05);
    EXPECT_GT(value.value(), 0);
    EXPECT_LT(value.value(), 10);
    ASSERT_TRUE(clock.settle());
    EXPECT_EQ(value.value(), 10);
    EXPECT_FALSE(value.moving());
    EXPECT_GE(frames, 2);
    // A new target starts from where it is; an immediate motion jumps.
    value.animate(0, Motion::snap, &clock, {});
    EXPECT_EQ(value.value(), 0);
    EXPECT_FALSE(clock.busy());
}

}  // namespace motion_test
}  // namespace
}  // namespace korvel::app::ui
