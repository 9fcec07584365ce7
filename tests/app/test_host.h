#pragma once
// What every main of the application's tests does once its Qt application object exists:
// every live call a seam refuses fails the running test, each case leaves standard error
// where it found it, and the network threads stop before Qt's own state goes away.

#include <gtest/gtest.h>

#include "app/client/network.h"
#include "app/system/test_process.h"
#include "tests/app/standard_error_kept.h"

namespace korvel::app::testing {

inline int runHostedTests(int& argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    StandardErrorKept::install();
    TestProcess::setReporter([](const std::string& violation) { ADD_FAILURE() << "refused under test: " << violation; });
    int status = RUN_ALL_TESTS();
    Network::shutdown();
    return status;
}

}  // namespace korvel::app::testing
