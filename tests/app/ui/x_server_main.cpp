// The main of a window's tests: a widgets application on an X server of its own (Xvfb),
// with the fixed fonts of the reviewed images, on a 1280 x 800 screen unless told.
#include <cstdio>
#include <cstdlib>

#include <QApplication>
#include <QFont>

#include <gtest/gtest.h>

#include "tests/app/virtual_display.h"

int main(int argc, char** argv) {
    // KORVEL_TEST_SCREEN sizes the screen as Xvfb takes it ("1366x768x24"): a case that
    // must meet a smaller screen runs the program again with it.
    const char* screen = std::getenv("KORVEL_TEST_SCREEN");
    korvel::app::testing::VirtualDisplay display(screen && *screen ? screen : "1280x800x24");
    if (display.display().empty()) {
        std::fprintf(stderr, "Xvfb did not start (scripts/setup installs it)\n");
        return 1;
    }
    ::setenv("DISPLAY", display.display().c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    ::unsetenv("KORVEL_APPEARANCE");
    QApplication app(argc, argv);
    QApplication::setStyle("Fusion");
    QApplication::setFont(QFont("DejaVu Sans", 9));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
