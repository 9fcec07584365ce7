// Settings that plugins ask to store, and the per-device plugin's remembered preset.

#include <gtest/gtest.h>

#include <map>

#include "zov/plugins/settings.h"

namespace zov {
namespace {
namespace settings_test {

// Fixes the rules by which plugin settings reach the store. settings_saves turns the actions a
// plugin replied with into saves, and save_settings stores the ones whose generation still matches
// and whose instance is still loaded. The other tests cover the helpers around that path: the
// order of ids, the entry kept for an output device, and the in-place patch of one settings
// object. Each test builds its own values, so they can run in any order. Results are mostly
// compared as written JSON text, which makes key order part of what is expected.
TEST(PluginSettings, OnlyCurrentAnswersOfLoadedInstancesAreStored) {
    Store store = Store::fresh();
    auto loaded = std::make_shared<int>(1);
    auto replaced = std::make_shared<int>(2);
    // The weak pointer is taken while the object lives and expires with the reset below, as for an
    // instance that was unloaded.
    std::weak_ptr<const void> gone = replaced;
    replaced.reset();
    std::map<std::string, std::uint64_t, std::less<>> generations = {{"tone", 3}, {"crossfeed", 1}};
    // An id missing from the map answers 0. The "widener" save also carries 0, so its generation
    // matches and the expired pointer alone has to refuse it.
    auto generation_of = [&](std::string_view id) {
        auto it = generations.find(id);
        return it == generations.end() ? std::uint64_t{0} : it->second;
    };
    auto still_loaded = [](const std::weak_ptr<const void>& p) { return !p.expired(); };

    const std::vector<SettingsSave> saves = {
        {"tone", json::parse(R"({"bass": 1})"), 3, loaded},
        {"crossfeed", json::parse(R"({"level": "light"})"), 0, loaded},  // configured since
        {"widener", json::parse(R"({"width": 2})"), 0, gone},            // reloaded since
        {"tone", json::parse(R"({"bass": 2})"), 3, loaded},
    };
    store.plugins.edit()["crossfeed"] = json::parse(R"({"level": "strong"})");
    // The result names one id per stored save, in the order of the batch, so a plugin that saved
    // twice is listed twice.
    EXPECT_EQ(save_settings(store, saves, generation_of, still_loaded), (std::vector<std::string>{"tone", "tone"}));
    EXPECT_EQ(json::write(store.plugins.at("tone")), R"({"bass":2})") << "the later save of one plugin wins";
    EXPECT_EQ(json::write(store.plugins.at("crossfeed")), R"({"level":"strong"})") << "the user's settings stay";
    EXPECT_EQ(store.plugins.count("widener"), 0u);
}

TEST(PluginSettings, SavesAreTakenFromBothReplyFormsAndOtherActionsAreSkipped) {
    struct Case {
        const char* action;
        const char* stored;  // the settings taken, or nullptr for none
    };
    // The array form takes its second element whole: {"settings": 3} is stored as it stands, not
    // unwrapped. A null in the object form is still a save, of the value null.
    const Case cases[] = {
        {R"({"type": "save_settings", "settings": {"bass": 1}})", R"({"bass":1})"},
        {R"(["save_settings", {"bass": 2}])", R"({"bass":2})"},
        {R"(["save_settings", {"settings": 3}])", R"({"settings":3})"},
        {R"({"type": "save_settings", "settings": null})", "null"},
        {R"({"type": "select_preset", "preset": "rock"})", nullptr},
        {R"(["rebuild", {"bass": 5}])", nullptr},
    };
    for (const Case& c : cases) {
        const Action action = std::get<Action>(Action::read(json::parse(c.action)));
        const std::vector<SettingsSave> saves = settings_saves({TellAction{"tone", action, 7, {}}});
        if (c.stored == nullptr) {
            EXPECT_TRUE(saves.empty()) << c.action;
            continue;
        }
        ASSERT_EQ(saves.size(), 1u) << c.action;
        EXPECT_EQ(saves[0].plugin_id, "tone");
        EXPECT_EQ(saves[0].generation, 7u);
        EXPECT_EQ(json::write(saves[0].settings), c.stored) << c.action;
    }
}

TEST(PluginSettings, ConfiguringLocksAreTakenInIdOrder) {
    // Sorting gives holders of overlapping ids one common order, so they can't wait on each other
    // in a circle; dropping the repeat keeps one id from being locked twice.
    EXPECT_EQ(configuring_order({"tone", "crossfeed", "tone"}), (std::vector<std::string>{"crossfeed", "tone"}));
    EXPECT_TRUE(configuring_order({}).empty());
}

TEST(PluginSettings, TheSelectionIsRememberedForTheCurrentOutput) {
    Store store = Store::fresh();
    EXPECT_FALSE(remember_in(store, std::nullopt)) << "no output, nothing remembered";
    EXPECT_EQ(store.plugins.count("per-device"), 0u);

    ASSERT_TRUE(remember_in(store, std::string("dev")));
    EXPECT_EQ(json::write(store.plugins.at("per-device")), R"({"enabled":true,"presets":{"dev":"flat"}})");
    EXPECT_FALSE(remember_in(store, std::string("dev"))) << "the same selection again changes nothing";

    // A disabled entry is left untouched: no preset is added to it and it isn't enabled again.
    store.plugins.edit()["per-device"] = json::parse(R"({"enabled": false, "presets": {}})");
    EXPECT_FALSE(remember_in(store, std::string("dev")));
    EXPECT_EQ(json::write(store.plugins.at("per-device")), R"({"enabled":false,"presets":{}})");
}

TEST(PluginSettings, MergePatchIsShallow) {
    json::Value settings = json::parse(R"({"level": 1, "x": 5, "y": 3})");
    // Null removes "x", does nothing for the key that isn't there, and "y" stays because the patch
    // doesn't mention it.
    merge_patch(settings, json::parse(R"({"level": 2, "x": null, "absent": null})"));
    EXPECT_EQ(json::write(settings), R"({"level":2,"y":3})");
    json::Value curve = json::parse(R"({"curve": {"b": 2}})");
    // The inner object is replaced whole; a recursive merge would have kept "b" beside "a".
    merge_patch(curve, json::parse(R"({"curve": {"a": 1}})"));
    EXPECT_EQ(json::write(curve), R"({"curve":{"a":1}})");
}

}  // namespace settings_test
}  // namespace
}  // namespace zov
