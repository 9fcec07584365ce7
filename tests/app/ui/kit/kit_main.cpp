// The main of the control kit's tests: a widgets application on an X server of its own
// (Xvfb), so that clicks, keys, focus and drawing take the road a user's do.
#include <QApplication>

#include <gtest/gtest.h>

#include "tests/app/fixed_look.h"
#include "tests/app/virtual_display.h"

int main(int argc, char** argv) {
    korvel::app::testing::VirtualDisplay display;
    if (!korvel::app::testing::useDisplay(display)) return 1;
    QApplication app(argc, argv);
    korvel::app::testing::useFixedLook();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
