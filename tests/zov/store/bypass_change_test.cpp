// A plugin's bypass as the write transaction applies it: the stored flag, the answer
// whether it had been bypassed, and the context overlay that goes with it.

#include <gtest/gtest.h>

#include <memory>

#include "zov/store/bypass_change.h"
#include "zov/store/overlay.h"

namespace zov {
namespace {
namespace bypass_change_test {

std::shared_ptr<const identity::Overlay> overlay_of(const std::string& plugin) {
    return std::make_shared<identity::Overlay>(identity::Overlay{"flat", "track:1", plugin});
}

TEST(SetBypass, StoresTheFlagAndAnswersWhetherThePluginHadBeenBypassed) {
    Store store = Store::fresh();
    EXPECT_FALSE(set_bypass(store, "crossfeed", true));
    EXPECT_EQ(store.plugins.edit()["zov.hosting"], (json::Value{{"crossfeed", {{"bypass", true}}}}));
    EXPECT_FALSE(set_bypass(store, "crossfeed", true));
    EXPECT_TRUE(set_bypass(store, "crossfeed", false));
    // Un-bypassing writes false and keeps the member.
    EXPECT_EQ(store.plugins.edit()["zov.hosting"], (json::Value{{"crossfeed", {{"bypass", false}}}}));
    EXPECT_FALSE(set_bypass(store, "crossfeed", false));
    // Only JSON true counts as bypassed; a malformed entry is replaced.
    store.plugins.edit()["zov.hosting"] = json::Value{{"widener", {{"bypass", "yes"}}}};
    EXPECT_FALSE(set_bypass(store, "widener", false));
    store.plugins.edit()["zov.hosting"] = json::Value::array();
    EXPECT_FALSE(set_bypass(store, "widener", true));
    EXPECT_TRUE(store.hosting("widener", "bypass"));
}

TEST(SetBypass, BypassingThePluginThatSetTheOverlayDropsIt) {
    Store store = Store::fresh();
    store.overlay = overlay_of("context-eq");
    set_bypass(store, "crossfeed", true);
    EXPECT_TRUE(store.overlay);
    set_bypass(store, "context-eq", false);
    EXPECT_TRUE(store.overlay);
    set_bypass(store, "context-eq", true);
    EXPECT_FALSE(store.overlay);
}

}  // namespace bypass_change_test
}  // namespace
}  // namespace zov
