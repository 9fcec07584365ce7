// What the store says plays on an output: preset, correction, stages, limiter, and the
// level-matched bypass.

#include <gtest/gtest.h>

#include "korvel-host/load.h"
#include "plugins/limiter/limiter_plugin.h"
#include "tests/support/scripted_plugin.h"
#include "zov/plugins/list.h"
#include "zov/store/overlay.h"
#include "zov/store/store.h"
#include "zov/store/sweep_preview.h"

namespace zov {
namespace {
namespace chain_test {

using korvel::json::parse;

// Starts from the fresh store's selected preset, so fields not set here hold ordinary values. The
// automatic preamp is off so that the -1.0 dB global stays as written and tests can compare
// against it.
NamedPreset peak_preset(const std::string& id, double hz, double gain_db) {
    NamedPreset preset = Store::fresh().selected_preset();
    preset.id = id;
    preset.name = id;
    preset.builtin = false;
    preset.auto_preamp = false;
    korvel::eq::Band band;
    band.frequency = hz;
    band.gain = gain_db;
    preset.preset.bands = {band};
    preset.preset.global = -1.0;
    return preset;
}

class StoreChainTest : public ::testing::Test {
protected:
    void SetUp() override {
        store = Store::fresh();
        // The letter gives the frequency: "a" is 100 Hz, "b" 200 Hz and "c" 300 Hz, all at 3 dB.
        // They follow the presets a fresh store already has.
        for (const char* id : {"a", "b", "c"}) store.presets.edit().push_back(peak_preset(id, 100.0 * (id[0] - 'a' + 1), 3));
        store.selected = "a";
    }
    Store store;
};

TEST_F(StoreChainTest, OverlayDraftAndComparePresetDecideWhatPlays) {
    const std::string flat = Store::fresh().selected;
    // Selecting the flat preset instead of "a" makes the fallback distinguishable from the
    // overlay's choice.
    store.selected = flat;
    auto overlay = std::make_shared<identity::Overlay>();
    overlay->preset = "gone";
    // The store shares this object, so changing its preset id below takes effect without assigning
    // the overlay again.
    store.overlay = overlay;
    EXPECT_EQ(store.playing().id, flat) << "an overlay whose preset is gone falls back to the selection";
    overlay->preset = "b";
    EXPECT_EQ(store.playing().id, "b");
    // The overlay still names "b" here, so this also shows that a draft goes ahead of it.
    store.draft = peak_preset("draft", 1000, 1);
    EXPECT_EQ(store.base_preset().id, "draft");

    NamedPreset compare = peak_preset("b", 5000, -2);
    store.stand_in = compare;
    EXPECT_EQ(store.base_preset().preset.bands[0].frequency, 1000.0) << "another id has no effect";
    store.stand_in->id = "draft";
    EXPECT_EQ(store.base_preset().preset.bands[0].frequency, 5000.0) << "the same id plays in place of the draft";
}

TEST_F(StoreChainTest, CorrectionsTrialsAndTheSamePresetOnlyOnce) {
    StatusText failure;
    (*store.record("A", "Phones", &failure))["correction"] = "a";
    (*store.record("B", "Desk", &failure))["correction"] = "c";

    // With "a" both selected and A's correction, its band is left out of the preset and kept in
    // the correction. Played in both places, the 3 dB peak would add up to 6 dB. The preset's own
    // -1 dB preamp stays.
    Parts on_a = store.parts(std::string("A"), 48000.0);
    EXPECT_TRUE(on_a.preset.bands.empty()) << "the selected preset is A's correction: it plays once";
    EXPECT_EQ(on_a.preset.global, -1.0);
    ASSERT_TRUE(on_a.correction);
    EXPECT_EQ(on_a.correction->first, "a");
    EXPECT_EQ(on_a.correction->second.bands.size(), 1u);

    // A trial is tied to one output: A hears it in place of its stored correction, B keeps "c",
    // and a request naming no output gets no correction.
    store.trial = std::make_pair(std::string("A"), peak_preset("trial", 400, 2));
    EXPECT_EQ(store.parts(std::string("A"), 48000.0).correction->first, "trial");
    EXPECT_EQ(store.parts(std::string("B"), 48000.0).correction->first, "c");
    EXPECT_FALSE(store.parts(std::nullopt, 48000.0).correction);

    // The trial on A is still set, so this also shows the preview winning over it. The baseline's
    // -4 dB replaces the selected preset's preamp, and the drafted bands play as the correction.
    auto tuning = std::make_shared<sweep_tune::Preview>();
    tuning->uid = "A";
    tuning->baseline = store.get("c")->preset.bands;
    tuning->baseline_global_db = -4.0;
    tuning->drafted = store.get("b")->preset.bands;
    store.preview = tuning;
    Parts tuned = store.parts(std::string("A"), 48000.0);
    EXPECT_EQ(tuned.preset.global, -4.0);
    EXPECT_EQ(tuned.correction->first, "sweep-tune");
    EXPECT_EQ(tuned.correction->second.bands, store.get("b")->preset.bands);
    EXPECT_EQ(store.parts(std::string("B"), 48000.0).correction->first, "c");
}

TEST_F(StoreChainTest, LimiterExtraLoudnessAndJoining) {
    auto limiter = korvel_host::builtin(korvel_limiter::table());
    // The loaded limiter stays enabled throughout, so the differing answers below come from the
    // settings held in the store.
    ASSERT_TRUE(limiter->configure(parse(R"({"enabled":true})")));  // as the daemon hands it its settings
    std::vector<PluginHandle> with_limiter{limiter};
    struct Case {
        const char* settings;
        bool joins;
        double extra_db;
    };
    // An extra loudness that is not accepted counts as 0 dB instead of being rounded or clamped:
    // 2.55 does not become 2.5, and 4 does not become a maximum. The limiter still joins in those
    // cases. Joining needs a JSON true, so the text "true" leaves it out.
    const Case cases[] = {
        {R"({"enabled":true,"extra_loudness_db":2.5})", true, 2.5},
        {R"({"enabled":true,"extra_loudness_db":2.55})", true, 0.0},
        {R"({"enabled":true,"extra_loudness_db":4})", true, 0.0},
        {R"({"enabled":true,"extra_loudness_db":2})", true, 2.0},
        {R"({"enabled":false,"extra_loudness_db":2})", false, 0.0},
        {R"({"enabled":"true","extra_loudness_db":2})", false, 0.0},
    };
    for (const Case& c : cases) {
        store.plugins.edit()["limiter"] = parse(c.settings);
        EXPECT_EQ(store.limiter(with_limiter, 48000.0), std::make_pair(c.joins, c.extra_db)) << c.settings;
    }
    store.plugins.edit()["limiter"] = parse(R"({"enabled":true})");
    EXPECT_FALSE(store.limiter({}, 48000.0).first) << "no limiter loaded: it cannot join";
    store.plugins.edit()["limiter"] = parse(R"({"enabled":false})");
    // The stored setting is still disabled, so the preview alone is what makes the limiter join.
    store.preview = std::make_shared<sweep_tune::Preview>();
    EXPECT_TRUE(store.limiter(with_limiter, 48000.0).first) << "a preview brings the limiter in";
}

TEST_F(StoreChainTest, StagesRunInChainOrderAndTheLimiterOnlyAmongBands) {
    // Scripts are looked up by plugin id, so they are reset before the plugins are made to keep
    // earlier settings out of this test.
    for (const char* id : {"widener", "tone", "crossfeed", "loudness", "dac-sync"}) testing::script(id) = {};
    // Handed over in a different order from the one expected below, so a chain that merely kept
    // the list's order would fail.
    std::vector<PluginHandle> plugins{testing::make_scripted<testing::kWidener>(),
                                      testing::make_scripted<testing::kTone>(),
                                      korvel_host::builtin(korvel_limiter::table()),
                                      testing::make_scripted<testing::kDacSync>(),
                                      testing::make_scripted<testing::kCrossfeed>(),
                                      testing::make_scripted<testing::kLoudness>()};
    Chain chain = store.active(std::nullopt, plugins, 48000.0);
    ASSERT_TRUE(chain.eq);
    std::vector<std::string> staged;
    // The cast to a reference throws if a stage is not a host plugin, so a wrong stage fails the
    // test instead of being skipped.
    for (const auto& s : chain.eq->second.stages) staged.push_back(dynamic_cast<korvel_host::Plugin&>(*s).id());
    EXPECT_EQ(staged, (std::vector<std::string>{"tone", "loudness", "dac-sync", "crossfeed", "widener"}));
    // Six plugins give six band entries, the limiter's included, while the stages and the planned
    // list hold five because the limiter is not a stage.
    EXPECT_EQ(chain.eq->second.bands.size(), 6u);
    EXPECT_EQ(chain.eq->second.planned.size(), 5u);
    EXPECT_EQ(chain.eq->first.bands.size(), 1u);
    // The preamp that plays is the plan's, not necessarily the -1 dB stored in the preset.
    EXPECT_EQ(chain.eq->first.global, chain.plan.preamp_db);
}

TEST_F(StoreChainTest, EqualiserOffPlaysFlatOrTheLevelMatchedView) {
    // Points at the store's own preset, so the edits below change what plays.
    NamedPreset& a = *store.user("a", nullptr);
    // With the band at 0 dB the response is flat, leaving the -30 dB preamp as the whole loudness
    // change.
    a.preset.bands[0].gain = 0.0;
    a.preset.global = -30.0;
    store.enabled = false;
    store.advanced.level_match = false;
    Chain off = store.active(std::nullopt, {}, 48000.0);
    EXPECT_FALSE(off.eq);
    EXPECT_EQ(off.plan.trim_db, 0.0);

    store.advanced.level_match = true;
    Bypass view = store.bypass(std::nullopt, {}, 48000.0);
    EXPECT_EQ(view.preset.global, -24.0) << "a loudness change of about -30 dB is held at -24 dB";
    EXPECT_TRUE(view.preset.bands.empty());
    // The equaliser is still off, yet the chain now has an eq part: it carries the level-matched
    // view, with the same -24 dB.
    Chain matched = store.active(std::nullopt, {}, 48000.0);
    ASSERT_TRUE(matched.eq);
    EXPECT_EQ(matched.eq->first.global, -24.0);
    EXPECT_TRUE(matched.eq->second.stages.empty());
}

}  // namespace chain_test
}  // namespace
}  // namespace zov
