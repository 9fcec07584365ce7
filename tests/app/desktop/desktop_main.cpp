// The main of the desktop tests: a widgets application on Qt's offscreen platform, the
// process marked as a test host, and every live call a seam refuses a test failure.
#include <QApplication>

#include "app/ui/kit/paint/fill_threads.h"
#include "tests/app/test_host.h"

extern "C" const char korvel_hosted_by_tests[] = "app_desktop_test";

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    korvel::app::ui::fillOnOneThread();  // as korvel's own main does
    return korvel::app::testing::runHostedTests(argc, argv);
}
