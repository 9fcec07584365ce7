// Ending the draft by saving it under a new id while the draft was the current output's
// correction: the output's "correction" follows the draft to its saved id, so that what
// plays stays as it was; saved without selecting it, the sound would change and the
// save is refused.

#include <gtest/gtest.h>

#include "zov/store/preset_save.h"

namespace zov {
namespace {
namespace preset_save_test {

NamedPreset bell(const std::string& id, double gain_db) {
    NamedPreset out;
    out.id = id;
    out.name = "Bell";
    korvel::eq::Band band;
    band.frequency = 1000.0;
    band.gain = gain_db;
    band.q = 1.41;
    out.preset.bands = {band};
    return out;
}

Store correcting_draft() {
    Store store = Store::fresh();
    store.presets = {bell("corr", 3.0)};
    store.selected = "corr";
    StatusText failure;
    (*store.record("dac", std::nullopt, &failure))["correction"] = "corr";
    store.draft = bell("corr", 3.0);
    return store;
}

TEST(SavePreset, TheOutputsCorrectionFollowsTheDraftToItsSavedId) {
    Store store = correcting_draft();
    const Routed saved = save_preset(store, PresetSave{bell("", 3.0), std::nullopt, "fresh1", true, true, "dac", 48000.0});
    ASSERT_FALSE(refused(saved)) << std::get<StatusText>(saved).text;
    EXPECT_EQ(std::get<json::Value>(saved)["id"], "fresh1");
    EXPECT_EQ((*store.output("dac"))["correction"], "fresh1");
    EXPECT_EQ(store.selected, "fresh1");
    EXPECT_FALSE(store.draft);
}

TEST(SavePreset, SavingTheCorrectionsDraftUnselectedWouldChangeWhatPlays) {
    Store store = correcting_draft();
    const Routed saved = save_preset(store, PresetSave{bell("", 3.0), std::nullopt, "fresh1", false, true, "dac", 48000.0});
    ASSERT_TRUE(refused(saved));
    EXPECT_EQ(std::get<StatusText>(saved).status, 409);
    EXPECT_EQ(std::get<StatusText>(saved).text, kWouldChangeText);
}

TEST(SavePreset, WithoutEndingTheDraftNothingIsCompared) {
    Store store = correcting_draft();
    const Routed saved = save_preset(store, PresetSave{bell("", 9.0), std::nullopt, "fresh1", false, false, "dac", 48000.0});
    ASSERT_FALSE(refused(saved));
    EXPECT_TRUE(store.draft);
    EXPECT_EQ((*store.output("dac"))["correction"], "corr");
}

}  // namespace preset_save_test
}  // namespace
}  // namespace zov
