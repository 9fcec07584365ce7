#pragma once
// Collects the violations that seams report, in place of the test main's reporter (which
// fails the running test), for as long as it lives.

#include <string>
#include <vector>

#include "app/system/test_process.h"

namespace korvel::app::testing {

struct CollectedViolations {
    std::vector<std::string> seen;
    TestProcess::Reporter previous;
    CollectedViolations() {
        previous = TestProcess::setReporter([this](const std::string& text) { seen.push_back(text); });
    }
    ~CollectedViolations() { TestProcess::setReporter(previous); }
};

}  // namespace korvel::app::testing
