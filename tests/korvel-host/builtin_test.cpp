/*
 * Checks that the built-in plugin tables keep their order and that the sweep tune limiter is one
 * shared object, already switched on, separate from a limiter made from its table.
 */
#include "korvel-host/builtin.h"

#include <gtest/gtest.h>

#include "korvel-host/load.h"

namespace korvel_host {
namespace {
namespace builtin_test {

TEST(Builtin, TablesInOrderAndTheSweepTuneLimiterIsItsOwnObject) {
    std::vector<std::string> ids;
    for (const Api* table : builtin_tables()) {
        auto plugin = builtin(*table);
        ids.push_back(plugin->id());
        EXPECT_EQ(plugin->api().abi, 3u);
        EXPECT_TRUE(plugin->built_in());
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"per-device", "limiter"}));

    auto limiter = sweep_tune_limiter();
    EXPECT_EQ(limiter, sweep_tune_limiter()) << "made once";
    EXPECT_EQ(limiter->id(), "limiter");
    EXPECT_EQ(limiter->version(), "built-in");
    EXPECT_TRUE(limiter->build_revised(2, 48000.0).stage) << "switched on";
    // Index 1 is the limiter by the order checked above; wrapping the table again gives a new
    // object with its own switched-off state.
    auto listed = builtin(*builtin_tables()[1]);
    EXPECT_NE(listed, limiter);
    EXPECT_FALSE(listed->build_revised(2, 48000.0).stage) << "a new limiter is off until configured";
}

}  // namespace builtin_test
}  // namespace
}  // namespace korvel_host
