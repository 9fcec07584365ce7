// The main of the editor's tests: a widgets application on an X server of its own (Xvfb),
// so that clicks, drags, keys and drawing take the road a user's do, in a fixed look.
#include <QApplication>

#include "tests/app/fixed_look.h"
#include "tests/app/test_host.h"
#include "tests/app/virtual_display.h"

extern "C" const char korvel_hosted_by_tests[] = "app_editor_test";

int main(int argc, char** argv) {
    korvel::app::testing::VirtualDisplay display;
    if (!korvel::app::testing::useDisplay(display)) return 1;
    QApplication app(argc, argv);
    korvel::app::testing::useFixedLook();
    return korvel::app::testing::runHostedTests(argc, argv);
}
