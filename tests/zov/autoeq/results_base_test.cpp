// The address the AutoEq client downloads from: the public results unless the test
// variable names plain http on this machine's loopback.
#include "zov/autoeq/results_base.h"

#include <gtest/gtest.h>

#include "zov/autoeq/autoeq.h"

namespace zov::import {
namespace {
namespace results_base_test {

TEST(ResultsBase, TakesOnlyPlainHttpToALiteralLoopbackAddress) {
    const std::string fallback(kResultsBase);
    const struct {
        const char* value;
        std::string base;
        bool refused;
    } cases[] = {
        {nullptr, fallback, false},
        {"", fallback, false},
        {"http://127.0.0.1:8123/results", "http://127.0.0.1:8123/results", false},
        {"http://127.0.0.1:8123/results//", "http://127.0.0.1:8123/results", false},
        {"http://[::1]:8123/r", "http://[::1]:8123/r", false},
        // Another machine, a name that only resolves to loopback, or https: refused.
        {"http://10.0.0.7:8123/results", fallback, true},
        {"http://localhost:8123/results", fallback, true},
        {"https://127.0.0.1/results", fallback, true},
        {"https://example.org/results", fallback, true},
        // Tricks that put an outside host behind loopback-looking text.
        {"http://127.0.0.1@example.org/results", fallback, true},
        {"http://example.org#@127.0.0.1/results", fallback, true},
        {"http://user@127.0.0.1/results", fallback, true},
        {"http://127.0.0.1/results?x=1", fallback, true},
        {"file:///etc/passwd", fallback, true},
        {"not an address", fallback, true},
    };
    for (const auto& c : cases) {
        const ResultsBase chosen = results_base(c.value);
        const std::string shown = c.value ? c.value : "(unset)";
        EXPECT_EQ(chosen.base, c.base) << shown;
        EXPECT_EQ(chosen.refused.has_value(), c.refused) << shown;
        if (chosen.refused) {
            EXPECT_NE(chosen.refused->find(shown), std::string::npos) << *chosen.refused;
        }
    }
}

}  // namespace results_base_test
}  // namespace
}  // namespace zov::import
