#pragma once
// What the main of a window test program hosted as the application does: a widgets
// application on an X server of its own (Xvfb), so that clicks, keys, focus and drawing
// take the road a user's do, in the fixed look; every live call a seam refuses fails the
// running test.

#include <QApplication>

#include "tests/app/fixed_look.h"
#include "tests/app/test_host.h"
#include "tests/app/virtual_display.h"

namespace korvel::app::testing {

inline int runHostedWindowTests(int argc, char** argv) {
    VirtualDisplay display;
    if (!useDisplay(display)) return 1;
    QApplication app(argc, argv);
    useFixedLook();
    return runHostedTests(argc, argv);
}

}  // namespace korvel::app::testing
