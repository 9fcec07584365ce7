// The main of the application's tests: marks the process as a test host, runs a Qt core
// application object (the network threads need one), and turns every live call that a
// seam refuses into a failure of the running test.
#include <QCoreApplication>

#include <gtest/gtest.h>

#include "app/client/network.h"
#include "app/shell/test_process.h"

extern "C" const char korvel_hosted_by_tests[] = "app_test";

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    korvel::app::TestProcess::setReporter(
        [](const std::string& violation) { ADD_FAILURE() << "refused under test: " << violation; });
    int status = RUN_ALL_TESTS();
    korvel::app::Network::shutdown();
    return status;
}
