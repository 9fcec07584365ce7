// Which plugins each message reaches, what their replies give, and the plugin listing.

#include <gtest/gtest.h>

#include <cmath>

#include "tests/support/scripted_plugin.h"
#include "zov/plugins/fanout.h"

namespace zov {
namespace {
namespace fanout_test {

using korvel::json::parse;
using korvel::json::Value;
using testing::make_scripted;
using testing::script;

// Exercises the functions that pick which plugins get a message, deliver it, and turn replies into
// actions, then the listing and the response curves. Scripted plugins stand in for real ones: a
// test sets an id's reply, gain or build result through script(id), and reads back what that id
// heard. The recipient helpers choose from the plugin vector and the bypass predicate, and
// tell_all delivers to exactly the handles it is given. Told then records who answered, so that
// answers from replaced instances can be dropped and asked for again.
std::vector<std::string> ids(const std::vector<PluginHandle>& plugins) {
    std::vector<std::string> out;
    for (const auto& p : plugins) out.push_back(p->id());
    return out;
}

class FanoutTest : public ::testing::Test {
protected:
    // Scripts are looked up by id and outlive a fixture, so they are reset before the plugins are
    // made. The order of the vector matters: later tests index it as 0 widener, 1 per-device, 2
    // tone, 3 crossfeed, and recipients are expected in that same order. Tone starts out bypassed.
    void SetUp() override {
        for (const char* id : {"tone", "widener", "per-device", "crossfeed"}) script(id) = {};
        plugins = {make_scripted<testing::kWidener>(), make_scripted<testing::kPerDevice>(true),
                   make_scripted<testing::kTone>(), make_scripted<testing::kCrossfeed>()};
        // Making a plugin asks it about its headroom; only what follows counts.
        for (const char* id : {"tone", "widener", "per-device", "crossfeed"}) script(id).heard.clear();
        store = Store::fresh();
        store.set_hosting("tone", "bypass", true);
    }
    // The predicate reads the store at each call, so a bypass set later in a test takes effect
    // without building a new one. It captures the fixture and must not outlive it.
    IsBypassed bypassed() {
        return [this](const std::string& id) { return store.hosting(id, "bypass"); };
    }
    std::vector<PluginHandle> plugins;
    Store store;
};

TEST_F(FanoutTest, VolumeAndDeviceReachBypassedPluginsOtherMessagesDoNot) {
    struct Case {
        const char* message;
        std::vector<std::string> reached;
    };
    // Tone is the only bypassed plugin, so it appears in the first two lists and is missing from
    // the last two.
    const Case cases[] = {
        {R"({"type":"volume","db":-6})", {"widener", "per-device", "tone", "crossfeed"}},
        {R"({"type":"device","uid":"x"})", {"widener", "per-device", "tone", "crossfeed"}},
        {R"({"type":"playing"})", {"widener", "per-device", "crossfeed"}},
        {R"({"type":"selection"})", {"widener", "per-device", "crossfeed"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ids(tell_recipients(plugins, parse(c.message), bypassed())), c.reached) << c.message;
    }
    // Told for real: a bypassed plugin hears the volume.
    tell_all(tell_recipients(plugins, parse(R"({"type":"volume","db":-6})"), bypassed()),
             parse(R"({"type":"volume","db":-6})"), nullptr);
    // One entry shows that making the plugin left nothing in heard, and the fatal assertion guards
    // the index below it. The text has "db" before "type", although the message was given the
    // other way round, because members are written in key order.
    ASSERT_EQ(script("tone").heard.size(), 1u);
    EXPECT_EQ(script("tone").heard[0], R"({"db":-6,"type":"volume"})");
}

TEST_F(FanoutTest, TheSelectionNeverReachesThePerDevicePlugin) {
    // Two plugins drop out for different reasons: per-device because a selection is never for it,
    // tone because it is bypassed.
    auto recipients = selection_recipients(plugins, bypassed());
    EXPECT_EQ(ids(recipients), (std::vector<std::string>{"widener", "crossfeed"}));
    tell_all(recipients, selection_message(store, std::nullopt), nullptr);
    EXPECT_TRUE(script("per-device").heard.empty());
    ASSERT_EQ(script("widener").heard.size(), 1u);
    // Both sides are parsed, so member order doesn't matter. The absent device must arrive as an
    // explicit null, and the preset is whatever a fresh store has selected.
    EXPECT_EQ(parse(script("widener").heard[0]), parse(R"({"type":"selection","preset":")" + store.selected +
                                                         R"(","device":null})"));
    EXPECT_EQ(selection_message(store, "uid-1")["device"], "uid-1");
}

TEST_F(FanoutTest, RepliesGiveStampedActionsAndABadReplyIsLoggedAndSkipped) {
    // The three replies take three routes: a valid object with two actions, an "actions" member
    // that is an object instead of an array, and a positional form. In the last, the outer array
    // stands for the reply, its first element for the list of actions, and
    // ["select_preset","flat"] for one action with its type first.
    script("widener").reply = R"({"actions":[{"type":"rebuild"},{"type":"save_settings","settings":{"w":1}}]})";
    script("per-device").reply = R"({"actions":{"type":"rebuild"}})";
    script("crossfeed").reply = R"([[["select_preset","flat"]]])";
    ::testing::internal::CaptureStderr();
    // Tone is left out by hand, since tell_all does no bypass filtering of its own. The callback
    // supplies the generation stamped on an action: 5 for widener, 0 for the others.
    auto actions = tell_all({plugins[0], plugins[1], plugins[3]}, parse(R"({"type":"playing"})"),
                            [](const std::string& id) { return id == "widener" ? 5u : 0u; });
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(log, "zov: plugin per-device: bad reply: actions: expected an array\n");
    // Two from widener, none from per-device and one from crossfeed make three. A bad reply costs
    // only its own plugin's actions, and the plugins after it are still told.
    ASSERT_EQ(actions.size(), 3u);
    EXPECT_EQ(actions[0].id, "widener");
    EXPECT_FALSE(actions[0].saves_settings());
    EXPECT_TRUE(actions[1].saves_settings());
    EXPECT_EQ(actions[1].generation, 5u);
    // The weak reference ties a settings save to the very instance that asked for it, without
    // keeping that instance alive.
    EXPECT_EQ(actions[1].instance.lock(), plugins[0]);
    EXPECT_TRUE(actions[0].instance.expired()) << "only settings saves carry the instance";
    EXPECT_EQ(actions[2].id, "crossfeed");
    EXPECT_EQ(korvel::json::write(actions[2].action.json()), R"({"type":"select_preset","preset":"flat"})")
        << "read by name from its positional form";
}

TEST_F(FanoutTest, ListingStatesReasonsAndSettings) {
    store.plugins.edit()["widener"] = parse(R"({"width":0.4})");
    store.set_hosting("crossfeed", "bypass", true);
    // With no installed records there is nothing to offer, which is why widener's "update" is null
    // further down.
    auto rows = loaded_rows(plugins, InstalledPlugins{});
    rows.push_back({"convolver", "2.0", false, true, nullptr});  // held off until Try again
    store.set_hosting("convolver", "bypass", true);
    // Crossfeed gets a reason as well as its bypass, to show which of the two decides the state.
    std::map<std::string, std::string> reasons{{"per-device", "it panicked"}, {"crossfeed", "a fault"}};
    Value listing = plugins_info(store, rows, reasons);
    ASSERT_EQ(listing.size(), 5u);
    struct Expect {
        const char* id;
        const char* state;
        Value reason;
    };
    // The rows fix the precedence of states. Convolver is bypassed too but reads manual_retry, so
    // holding off beats bypass. Crossfeed has a reason but reads bypassed, so bypass beats
    // failure, though the reason is still listed. Per-device has only a reason and reads failed.
    const Expect expected[] = {{"widener", "ready", nullptr},
                               {"per-device", "failed", "it panicked"},
                               {"tone", "bypassed", nullptr},
                               {"crossfeed", "bypassed", "a fault"},
                               {"convolver", "manual_retry", nullptr}};
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(listing[i]["id"], expected[i].id);
        EXPECT_EQ(listing[i]["state"], expected[i].state) << expected[i].id;
        EXPECT_EQ(listing[i]["reason"], expected[i].reason) << expected[i].id;
    }
    EXPECT_EQ(korvel::json::write(listing[0]),
              R"({"builtin":false,"bypass":false,"id":"widener","reason":null,"settings":{"width":0.4},)"
              R"("state":"ready","update":null,"version":"1.0.w"})");
    EXPECT_EQ(listing[1]["builtin"], true);
    // A plugin with nothing stored has null settings in the listing, while plugin_settings below
    // gives it an empty object. Convolver is absent there because only the loaded plugins are
    // passed in.
    EXPECT_EQ(listing[2]["settings"], nullptr);
    EXPECT_EQ(plugin_settings(store, plugins),
              parse(R"({"crossfeed":{},"per-device":{},"tone":{},"widener":{"width":0.4}})"));

    auto tone = plugin_info(listing, "tone");
    ASSERT_TRUE(std::holds_alternative<Value>(tone));
    EXPECT_EQ(std::get<Value>(tone)["state"], "bypassed");
    // The id contains a quote to show that the message writes it as an escaped JSON string.
    auto missing = plugin_info(listing, "we\"ird");
    ASSERT_TRUE(std::holds_alternative<StatusText>(missing));
    EXPECT_EQ(std::get<StatusText>(missing), (StatusText{404, R"(plugin "we\"ird" is not installed)"}));
}

TEST_F(FanoutTest, TellingAgainAfterAReplacementKeepsOnlyTheFreshAnswers) {
    // SetUp doesn't reset this script, because loudness is not one of the fixture's four plugins.
    script("loudness") = {};
    script("widener").reply = R"({"actions":[{"type":"rebuild"}]})";
    script("tone").reply = R"({"actions":[{"type":"select_preset","preset":"old"}]})";
    script("crossfeed").reply = R"({"actions":[{"type":"clear_overlay"}]})";
    script("loudness").reply = R"({"actions":[{"type":"rebuild"}]})";
    // Lifts the bypass from SetUp, as tell_playing filters by it and tone has to answer the first
    // round.
    store.set_hosting("tone", "bypass", false);
    auto loudness = make_scripted<testing::kLoudness>();
    Told told = tell_playing({plugins[0], plugins[2], plugins[3], loudness}, parse(R"({"type":"playing"})"),
                             bypassed(), nullptr);
    EXPECT_EQ(ids(told.plugins), (std::vector<std::string>{"widener", "tone", "crossfeed", "loudness"}));
    ASSERT_EQ(told.actions.size(), 4u);

    // Meanwhile tone and crossfeed were configured into fresh instances, crossfeed got
    // bypassed, and loudness went away.
    auto fresh_tone = make_scripted<testing::kTone>();
    // The replacements share id and script with the old instances, so only the identity of the
    // handle tells old from new.
    auto fresh_crossfeed = make_scripted<testing::kCrossfeed>();
    store.set_hosting("crossfeed", "bypass", true);
    // Crossfeed comes before tone here, the reverse of the order in which they were told, so that
    // the order of the replacements can be pinned down.
    std::vector<PluginHandle> loaded = {plugins[0], fresh_crossfeed, fresh_tone};
    // An id is gone when the instance that was told is no longer loaded, whether it was replaced
    // (tone, crossfeed) or removed (loudness). Of the four actions only widener's survives.
    EXPECT_EQ(told.gone(loaded), (std::vector<std::string>{"tone", "crossfeed", "loudness"}));
    auto kept = passed_over(told.actions, told.gone(loaded));
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].id, "widener");

    // Loudness has no loaded instance to ask again. Crossfeed is returned despite its bypass,
    // because that filter belongs to tell_playing.
    auto again = told.replacements(loaded);
    ASSERT_EQ(again.size(), 2u);
    EXPECT_EQ(again[0], fresh_crossfeed) << "in plugin-list order";
    EXPECT_EQ(again[1], fresh_tone);
    script("tone").reply = R"({"actions":[{"type":"select_preset","preset":"new"}]})";
    Told fresh = tell_playing(again, parse(R"({"type":"playing"})"), bypassed(), nullptr);
    EXPECT_EQ(fresh.plugins, std::vector<PluginHandle>{fresh_tone}) << "the bypassed replacement is not told";
    // Old entries go for each id in again, not just for those that answered; that clears bypassed
    // crossfeed's stale action too. The fresh answers are then appended, leaving widener, loudness
    // and the new tone.
    told.retold(again, std::move(fresh));
    EXPECT_EQ(told.plugins, (std::vector<PluginHandle>{plugins[0], loudness, fresh_tone}));
    ASSERT_EQ(told.actions.size(), 3u);
    EXPECT_EQ(told.actions[1].id, "loudness");
    EXPECT_EQ(korvel::json::write(told.actions[2].action.json()), R"({"type":"select_preset","preset":"new"})");
    // Loudness stays gone, since nothing replaced it, so its action still has to be passed over by
    // the caller.
    EXPECT_EQ(told.gone(loaded), (std::vector<std::string>{"loudness"}));
    EXPECT_TRUE(told.replacements(loaded).empty()) << "nothing more to tell again";
}

TEST_F(FanoutTest, ResponseCurvesOfLinearStagesInChainOrder) {
    // A gain of 0.5 is about -6.02 dB and 2.0 about +6.02 dB. A pure gain is flat, so the same
    // value is expected at each frequency.
    script("tone").gain = 0.5;
    script("widener").builds = false;
    script("crossfeed").gain = 2.0;
    auto tone = make_scripted<testing::kTone>();
    auto widener = make_scripted<testing::kWidener>();
    auto crossfeed = make_scripted<testing::kCrossfeed>();
    const double freqs[] = {50.0, 1000.0, 12000.0};
    Value curves = plugin_curves({tone, widener, crossfeed}, freqs, 48000.0);
    ASSERT_EQ(curves.size(), 2u) << "a plugin without a stage has no curve";
    EXPECT_EQ(curves[0]["id"], "tone");
    EXPECT_EQ(curves[1]["id"], "crossfeed");
    ASSERT_EQ(curves[0]["db"].size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_NEAR(curves[0]["db"][i].get<double>(), 20 * std::log10(0.5), 1e-6) << freqs[i];
        EXPECT_NEAR(curves[1]["db"][i].get<double>(), 20 * std::log10(2.0), 1e-6) << freqs[i];
    }
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(korvel::json::write(curves).rfind(R"([{"db":[)", 0), 0u) << "members in key order";
}

}  // namespace fanout_test
}  // namespace
}  // namespace zov
