// The main of the panel's tests: a widgets application on an X server of its own (Xvfb),
// so that clicks, keys and drawing take the road a user's do, in a fixed look. The screen
// is 1280 × 800 unless KORVEL_TEST_SCREEN names another ("1366x768x24": a case that
// starts itself again in a fresh process on a screen of that size).
#include <cstdlib>

#include <QApplication>
#include <QCursor>
#include <QScreen>

#include "tests/app/fixed_look.h"
#include "tests/app/test_host.h"
#include "tests/app/virtual_display.h"

extern "C" const char korvel_hosted_by_tests[] = "app_panel_test";

int main(int argc, char** argv) {
    const char* screen = std::getenv("KORVEL_TEST_SCREEN");
    korvel::app::testing::VirtualDisplay display(screen ? screen : "1280x800x24");
    if (!korvel::app::testing::useDisplay(display)) return 1;
    QApplication app(argc, argv);
    korvel::app::testing::useFixedLook();
    // The pointer rests in the screen's bottom left corner, off every panel, until a test
    // moves it (the panel keeps a gone app's row while the pointer is over it).
    if (QScreen* screen = QGuiApplication::primaryScreen()) QCursor::setPos(screen->geometry().bottomLeft());
    return korvel::app::testing::runHostedTests(argc, argv);
}
