// The main of the Settings window's tests: a widgets application on an X server of its
// own (Xvfb), so that clicks, keys, focus and drawing take the road a user's do, in a
// fixed look; every live call a seam refuses fails the running test.
#include <QApplication>

#include "tests/app/fixed_look.h"
#include "tests/app/test_host.h"
#include "tests/app/virtual_display.h"

extern "C" const char korvel_hosted_by_tests[] = "app_settings_test";

int main(int argc, char** argv) {
    korvel::app::testing::VirtualDisplay display;
    if (!korvel::app::testing::useDisplay(display)) return 1;
    QApplication app(argc, argv);
    korvel::app::testing::useFixedLook();
    return korvel::app::testing::runHostedTests(argc, argv);
}
