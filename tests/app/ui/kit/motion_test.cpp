// The named motions: curves and springs start at 0, end at 1 and take the time they name.
#include <gtest/gtest.h>

#include "app/ui/kit/motion/motion.h"

namespace korvel::app::ui {
namespace {

TEST(Motion, CurvesAndSpringsRunFromStartToEnd) {
    for (const Motion* m : {&Motion::settle, &Motion::nudge, &Motion::release, &Motion::switchTravel, &Motion::standard,
                            &Motion::entrance, &Motion::exit}) {
        EXPECT_EQ(m->progress(0), 0);
        EXPECT_EQ(m->progress(m->length()), 1);
        EXPECT_GT(m->progress(m->length() / 2), 0.3);
    }
}

}  // namespace
}  // namespace korvel::app::ui
