// The chain order of plugins, their gating by output kind, bypass and hold-out, and
// the actions a bypassed plugin keeps.

#include <gtest/gtest.h>

#include <map>

#include "zov/plugins/gating.h"

namespace zov {
namespace {
namespace gating_test {

// Covers the rules that turn a set of plugins into a chain: stages orders them, ungated drops
// those that must not run for an output, and taken filters the actions of bypassed plugins. These
// functions get at ids through a callable, so plain strings can serve as plugins with this
// identity function. The settings they consult are planted in a fresh store as JSON.
std::string id_of(const std::string& id) { return id; }

// Copies each top-level member into the store's plugin settings. Writing raw JSON allows values of
// the wrong type, such as the string "true" for a bypass, which the tests below rely on.
Store store_with(const std::string& plugins_json) {
    Store store = Store::fresh();
    json::Value plugins = json::parse(plugins_json);
    for (auto it = plugins.begin(); it != plugins.end(); ++it) store.plugins.edit()[it.key()] = it.value();
    return store;
}

TEST(Gating, StagesPutPluginsInChainOrder) {
    const std::vector<std::string> given = {"widener", "tone", "convolver", "loudness", "dac-sync"};
    // The order is neither the given one nor alphabetical: loudness precedes dac-sync here, and zz
    // precedes crossfeed below, yet a, ab and zz are sorted among themselves.
    EXPECT_EQ(stages(given, id_of), (std::vector<std::string>{"tone", "loudness", "dac-sync", "widener", "convolver"}));
    EXPECT_EQ(stages(std::vector<std::string>{"zz", "ab", "a", "crossfeed"}, id_of),
              (std::vector<std::string>{"a", "ab", "zz", "crossfeed"}));
}

TEST(Gating, UngatedDropsPluginsByOutputKindBypassAndHoldOut) {
    Store store = store_with(R"({"zov.outputs": {"hp": {"kind": "headphones"}, "sp": {"kind": "speakers"}, "x": {}},
                                  "zov.hosting": {"tone": {"bypass": "true"}, "loudness": {"bypass": true}}})");
    const std::vector<std::string> all = {"crossfeed", "widener", "tone", "loudness", "limiter"};
    const std::map<std::string, int> none;
    struct Case {
        std::optional<std::string> uid;
        std::vector<std::string> kept;
    };
    // Headphones drop widener and speakers drop crossfeed, while an output without a kind, or no
    // output, drops neither. Loudness is missing throughout because its bypass is the boolean
    // true; tone's string "true" doesn't count. Survivors keep their input order.
    const Case cases[] = {
        {"hp", {"crossfeed", "tone", "limiter"}},
        {"sp", {"widener", "tone", "limiter"}},
        {"x", {"crossfeed", "widener", "tone", "limiter"}},
        {std::nullopt, {"crossfeed", "widener", "tone", "limiter"}},
    };
    for (const Case& c : cases) EXPECT_EQ(ungated(all, store, c.uid, none, id_of), c.kept) << c.uid.value_or("none");
    // Limiter goes because its id is a key in the held map.
    const std::map<std::string, int> held = {{"limiter", 1}};
    EXPECT_EQ(ungated(all, store, std::nullopt, held, id_of),
              (std::vector<std::string>{"crossfeed", "widener", "tone"}));
}

TEST(Gating, ABypassedPluginKeepsOnlyItsSettingsSaves) {
    Store store = store_with(R"({"zov.hosting": {"tone": {"bypass": true}, "widener": {"bypass": "true"}}})");
    using Pair = std::pair<std::string, std::string>;  // plugin id, action type
    const std::vector<Pair> pairs = {{"tone", "select_preset"}, {"tone", "save_settings"}, {"widener", "rebuild"},
                                     {"tone", "clear_overlay"}};
    // Of tone's three actions only the save remains. Widener's rebuild passes, because its bypass
    // is a string and so not in force.
    auto kept = taken(store, pairs, [](const Pair& p) { return p.first; },
                      [](const Pair& p) { return p.second == "save_settings"; });
    EXPECT_EQ(kept, (std::vector<Pair>{{"tone", "save_settings"}, {"widener", "rebuild"}}));
}

}  // namespace gating_test
}  // namespace
}  // namespace zov
