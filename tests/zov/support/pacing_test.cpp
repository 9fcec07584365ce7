// The daemon's pacing as a test sets it through the environment: a whole number of
// milliseconds may shorten a default, never lengthen it, and anything else keeps the
// default; the sentences that name a length say it in seconds.

#include <stdlib.h>

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "zov/support/pacing.h"

namespace zov {
namespace {
namespace pacing_test {

using std::chrono::milliseconds;

// Reads the pacing with `name` set to `value`, then leaves the environment and the
// pacing as they were.
Pacing read_with(const char* name, const char* value) {
    ::setenv(name, value, 1);
    read_pacing();
    const Pacing read = pacing();
    ::unsetenv(name);
    read_pacing();
    return read;
}

TEST(Pacing, AWholeNumberOfMillisecondsShortensADefaultAndNothingElseChangesIt) {
    struct Case {
        const char* name;
        const char* value;
        milliseconds Pacing::*field;
        milliseconds read;
    } cases[] = {
        {"ZOV_PLUGIN_LOAD_MS", "1500", &Pacing::plugin_load, milliseconds(1500)},
        {"ZOV_PLUGIN_LOAD_MS", "3000", &Pacing::plugin_load, milliseconds(3000)},
        {"ZOV_PLUGIN_LOAD_MS", "3001", &Pacing::plugin_load, milliseconds(3000)},
        {"ZOV_PLUGIN_LOAD_MS", "86400000", &Pacing::plugin_load, milliseconds(3000)},
        {"ZOV_PLUGIN_LOAD_MS", "0", &Pacing::plugin_load, milliseconds(3000)},
        {"ZOV_PLUGIN_LOAD_MS", "-1", &Pacing::plugin_load, milliseconds(3000)},
        {"ZOV_PLUGIN_LOAD_MS", "1.5", &Pacing::plugin_load, milliseconds(3000)},
        {"ZOV_PLUGIN_LOAD_MS", "1500ms", &Pacing::plugin_load, milliseconds(3000)},
        {"ZOV_PLUGIN_LOAD_MS", "", &Pacing::plugin_load, milliseconds(3000)},
        {"ZOV_PLUGIN_CONFIGURE_MS", "1", &Pacing::plugin_configure, milliseconds(1)},
        {"ZOV_PLUGIN_CONFIGURE_MS", "2001", &Pacing::plugin_configure, milliseconds(2000)},
        {"ZOV_PLUGIN_FIT_MS", "200", &Pacing::plugin_fit, milliseconds(200)},
        {"ZOV_PLUGIN_FIT_MS", "20001", &Pacing::plugin_fit, milliseconds(20000)},
        {"ZOV_DRAFT_LEASE_MS", "2500", &Pacing::draft_lease, milliseconds(2500)},
        {"ZOV_DRAFT_LEASE_MS", "10001", &Pacing::draft_lease, milliseconds(10000)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "=" + c.value);
        const Pacing read = read_with(c.name, c.value);
        EXPECT_EQ(read.*c.field, c.read);
        // The others keep their defaults.
        const Pacing defaults;
        for (milliseconds Pacing::*other : {&Pacing::plugin_load, &Pacing::plugin_configure, &Pacing::plugin_fit,
                                             &Pacing::draft_lease, &Pacing::hold_lease, &Pacing::idle_return}) {
            if (other == c.field) continue;
            EXPECT_EQ(read.*other, defaults.*other);
        }
    }
    EXPECT_EQ(pacing().plugin_load, milliseconds(3000));
}

TEST(Pacing, ALengthIsSaidInSeconds) {
    EXPECT_EQ(in_seconds(milliseconds(3000)), "3");
    EXPECT_EQ(in_seconds(milliseconds(1000)), "1");
    EXPECT_EQ(in_seconds(milliseconds(1500)), "1.5");
    EXPECT_EQ(in_seconds(milliseconds(250)), "0.25");
    EXPECT_EQ(in_seconds(milliseconds(86'400'000)), "86400");
}

}  // namespace pacing_test
}  // namespace
}  // namespace zov
