// The main of a window's tests: a widgets application on an X server of its own (Xvfb),
// with the fixed fonts of the reviewed images, on a 1280 x 800 screen unless told.
#include <cstdlib>

#include <QApplication>

#include <gtest/gtest.h>

#include "tests/app/fixed_look.h"
#include "tests/app/standard_error_kept.h"
#include "tests/app/virtual_display.h"

int main(int argc, char** argv) {
    // KORVEL_TEST_SCREEN sizes the screen as Xvfb takes it ("1366x768x24"): a case that
    // must meet a smaller screen runs the program again with it.
    const char* screen = std::getenv("KORVEL_TEST_SCREEN");
    korvel::app::testing::VirtualDisplay display(screen && *screen ? screen : "1280x800x24");
    if (!korvel::app::testing::useDisplay(display)) return 1;
    QApplication app(argc, argv);
    korvel::app::testing::useFixedLook();
    ::testing::InitGoogleTest(&argc, argv);
    korvel::app::testing::StandardErrorKept::install();
    return RUN_ALL_TESTS();
}
