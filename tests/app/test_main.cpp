// The main of the application's tests: marks the process as a test host, runs a Qt core
// application object (the network threads need one), and turns every live call that a
// seam refuses into a failure of the running test.
#include <QCoreApplication>

#include "tests/app/test_host.h"

extern "C" const char korvel_hosted_by_tests[] = "app_test";

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    return korvel::app::testing::runHostedTests(argc, argv);
}
