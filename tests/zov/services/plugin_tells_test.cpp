// What the daemon does with plugins' answers: a bypassed plugin's wishes are dropped
// but for its own settings, settings saved under older settings or by a replaced
// instance are not stored, and answers gathered before the output changed are stale.

#include <gtest/gtest.h>

#include <memory>

#include "tests/support/scripted_plugin.h"
#include "tests/support/temp_folder.h"
#include "zov/engine/control.h"
#include "zov/plugins/actions.h"
#include "zov/services/daemon.h"

namespace zov {
namespace {
namespace plugin_tells_test {

using korvel::json::parse;
using testing::script;

// Drives the daemon with scripted plugins whose answers each test sets as JSON, and checks which
// of the wished actions reach the store. Answers are gathered by telling or introducing a plugin,
// then carried out by `device_actions_at` or `hand_over`; what happens between those two steps
// decides whether they still count. The store's revision and the messages a script has heard show
// what was written and who was asked. The last two tests need no daemon: they read single actions
// from JSON and check what is kept or refused.
std::vector<std::string> kinds(const std::vector<TellAction>& actions) {
    std::vector<std::string> out;
    for (const TellAction& a : actions) out.push_back(a.id + ":" + a.action.type);
    return out;
}

class PluginTells : public ::testing::Test {
protected:
    PluginTells() : daemon(DaemonConfig{0, folder.path(), std::nullopt, std::nullopt}) {
        *daemon.store.lock() = Store::fresh();
        // Scripts are looked up by plugin id, not owned by the fixture, so replies and heard
        // messages of an earlier test would stay without this reset. A test that uses another id
        // has to reset it itself.
        for (const char* id : {testing::kTone, testing::kWidener}) script(id) = testing::Script{};
        tone = testing::make_scripted<testing::kTone>();
        widener = testing::make_scripted<testing::kWidener>();
        daemon.plugins.replace({tone, widener});
        daemon.engine.control = std::make_unique<EngineControl>(daemon.plugins.list(), EngineControl::Links{});
    }
    std::string selected() { return daemon.store.lock()->selected; }

    testing::TempFolder folder;
    Daemon daemon;
    PluginHandle tone, widener;
};

// One wish that reaches beyond the plugin and one for its own settings, so a filter that tells
// them apart shows in the result.
constexpr const char* kBoth =
    R"({"actions":[{"type":"select_preset","preset":"graphic-jazz"},{"type":"save_settings","settings":{"mine":1}}]})";

TEST_F(PluginTells, ABypassedPluginHearsTheDeviceButOnlyItsOwnSettingsSurvive) {
    script(testing::kTone).reply = kBoth;
    script(testing::kWidener).reply = kBoth;
    daemon.store.lock()->set_hosting("tone", "bypass", true);
    // Counted after the bypass is set, so that only the messages told below make the difference.
    const std::size_t heard = script(testing::kTone).heard.size();

    // Two plugins with two wishes each make four; only the bypassed tone's select_preset is
    // missing.
    EXPECT_EQ(kinds(daemon.plugins.tell(parse(R"({"type":"device","uid":"A"})"))),
              (std::vector<std::string>{"tone:save_settings", "widener:select_preset", "widener:save_settings"}));
    EXPECT_EQ(script(testing::kTone).heard.size(), heard + 1);
    EXPECT_EQ(kinds(daemon.plugins.tell(parse(R"({"type":"upcoming"})"))),
              (std::vector<std::string>{"widener:select_preset", "widener:save_settings"}));
    // The count shows that tone was not asked at all; the list of actions alone could also mean
    // that its answer was dropped.
    EXPECT_EQ(script(testing::kTone).heard.size(), heard + 1) << "other messages skip a bypassed plugin";
}

TEST_F(PluginTells, SettingsSavedBeforeTheLatestConfigurationAreDropped) {
    script(testing::kTone).reply = R"({"actions":[{"type":"save_settings","settings":{"late":true}}]})";
    // Sets the reply anew on each call, since the call before left it at "{}". The swap has to
    // come after the tell, which needs the real reply, and before the caller carries the answers
    // out.
    auto answers_now = [&] {
        script(testing::kTone).reply = R"({"actions":[{"type":"save_settings","settings":{"late":true}}]})";
        std::vector<TellAction> answers = daemon.plugins.tell(parse(R"({"type":"volume","db":-10})"));
        script(testing::kTone).reply = "{}";  // the selection told after each write saves nothing
        return answers;
    };
    std::vector<TellAction> answers = answers_now();
    ASSERT_EQ(answers.size(), 1u);
    daemon.plugins.configured("tone");  // the user changed its settings while it answered
    // True although its only action is dropped: outdated settings are skipped one by one, while an
    // outdated output refuses the whole call with false.
    EXPECT_TRUE(daemon.device_actions_at(answers, "A", 48000.0));
    EXPECT_EQ(daemon.store.lock()->plugins.count("tone"), 0u);

    answers = answers_now();
    // The new instance has the same id, so the id alone can't show that the answer came from
    // another one.
    daemon.plugins.replace({tone->fresh(), widener});  // a Try again replaced the instance
    EXPECT_TRUE(daemon.device_actions_at(answers, "A", 48000.0));
    EXPECT_EQ(daemon.store.lock()->plugins.count("tone"), 0u);

    // The same steps with nothing in between: now the settings are stored, so it was the change in
    // between that dropped them above.
    answers = answers_now();
    EXPECT_TRUE(daemon.device_actions_at(answers, "A", 48000.0));
    EXPECT_EQ(daemon.store.lock()->plugins.at("tone"), parse(R"({"late":true})"));
}

// A device action's write resolves no preset it left alone while the output's rate is
// the one the presets were resolved for: a preset's preamp as stored stays until the
// rate changes.
TEST_F(PluginTells, ADeviceActionResolvesThePresetsOnlyForAnotherRate) {
    NamedPreset mine = *daemon.store.lock()->get("graphic-normal");
    mine.id = "mine";
    mine.builtin = false;
    // Put in the store directly, without being resolved, so the value lasts only until something
    // resolves the preset.
    mine.preset.global = -7.0;
    daemon.store.lock()->presets.edit().push_back(mine);
    const auto preamp = [&] { return daemon.store.lock()->get("mine")->preset.global; };

    // No actions at all, so the rate is the only thing that could make this call touch a preset.
    EXPECT_TRUE(daemon.device_actions_at({}, "A", kPreampSampleRateHz));
    EXPECT_EQ(preamp(), -7.0);
    EXPECT_TRUE(daemon.device_actions_at({}, "A", 44100.0));
    // Resolves the test's own copy for the same rate to get the expected preamp.
    mine.resolve_preamp(false, 44100.0);
    EXPECT_EQ(preamp(), mine.preset.global);
    // If resolving happened to give -7.0 as well, the check above would pass without the store's
    // preset having been resolved.
    EXPECT_NE(preamp(), -7.0);
}

// A device action that changes no preset (a selection and a synced setting) still
// announces the preset list: "state", "presets" and "sync", in that order, each at the
// write's revision.
TEST_F(PluginTells, ADeviceActionThatChangesNoPresetPublishesStatePresetsAndSync) {
    // The fixture resets only the tone's and the widener's scripts.
    script(testing::kCrossfeed) = testing::Script{};
    script(testing::kCrossfeed).reply =
        R"({"actions":[{"type":"select_preset","preset":"graphic-jazz"},{"type":"save_settings","settings":{"level":"medium"}}]})";
    const PluginHandle crossfeed = testing::make_scripted<testing::kCrossfeed>();
    daemon.plugins.replace({tone, widener, crossfeed});
    // A copy of the list from before the write, for `shares_with` to compare with below.
    const PresetList presets_before = daemon.store.lock()->presets;
    // Subscribed before the write, so that its events are waiting when they are read. The first
    // frame has to be "state", so the introduction in between may publish nothing.
    Subscription events = daemon.hub.subscribe();
    Introduction introduction = daemon.introduce(crossfeed);
    ASSERT_TRUE(daemon.device_actions_at(introduction.actions, "A", kPreampSampleRateHz, introduction.told.generation));
    {
        const auto store = daemon.store.lock();
        ASSERT_EQ(store->selected, "graphic-jazz");
        ASSERT_TRUE(store->presets.shares_with(presets_before)) << "the action changed a preset";
    }
    std::string id;  // the write's "id: " line, the same in all three
    for (const char* name : {"state", "presets", "sync"}) {
        SCOPED_TRACE(name);
        const auto next = events.next(std::chrono::seconds(5));
        ASSERT_EQ(next.kind, Subscription::Next::Kind::Frame);
        const std::string frame = next.text();
        const std::string head = std::string("event: ") + name + "\n";
        ASSERT_TRUE(frame.starts_with(head)) << frame.substr(0, 60);
        // The text between the event line and the next newline. For "state" the head is 13
        // characters long, so the id line starts at index 13.
        const std::string line = frame.substr(head.size(), frame.find('\n', head.size()) - head.size());
        // The first frame sets the id that the other two must match.
        if (id.empty()) id = line;
        EXPECT_EQ(line, id);
    }
}

TEST_F(PluginTells, AnswersGatheredBeforeTheOutputChangedAreRefusedAsStale) {
    script(testing::kTone).reply = R"({"actions":[{"type":"select_preset","preset":"graphic-jazz"}]})";
    ASSERT_NE(selected(), "graphic-jazz");
    const std::uint64_t revision = daemon.store.lock()->revision;
    Introduction introduction = daemon.introduce(tone);
    ASSERT_EQ(kinds(introduction.actions), (std::vector<std::string>{"tone:select_preset"}));

    // Stands for a change of output: the generation the introduction carries is now one behind.
    daemon.volume.told_count.fetch_add(1);
    EXPECT_FALSE(daemon.device_actions_at(introduction.actions, "A", 48000.0, introduction.told.generation));
    EXPECT_EQ(daemon.store.lock()->revision, revision) << "409: nothing is written";
    daemon.hand_over({introduction});
    EXPECT_NE(selected(), "graphic-jazz") << "the hand-over drops introductions of another output";

    // A new introduction takes the current generation, so the same wish is now followed.
    daemon.hand_over({daemon.introduce(tone)});
    EXPECT_EQ(selected(), "graphic-jazz");
    // One write since the start of the test, so neither stale attempt wrote anything.
    EXPECT_EQ(daemon.store.lock()->revision, revision + 1);
}

TEST_F(PluginTells, AnIntroductionTellsTheVolumeAndOnlyANamedOutput) {
    script(testing::kTone).heard.clear();
    daemon.introduce(tone);
    // With no volume known the plugin still hears one, as null; with no output name it hears no
    // device message.
    ASSERT_EQ(script(testing::kTone).heard, (std::vector<std::string>{R"({"db":null,"type":"volume"})"}));
    VolumeState volume;
    volume.db = -12.5;
    *daemon.volume.last_volume.lock() = volume;
    daemon.engine.last_status.lock()->output_device = "Speakers";
    daemon.introduce(tone);
    // The one message from before plus two new ones, the volume ahead of the device.
    ASSERT_EQ(script(testing::kTone).heard.size(), 3u);
    EXPECT_EQ(script(testing::kTone).heard[1], R"({"db":-12.5,"type":"volume"})");
    EXPECT_EQ(parse(script(testing::kTone).heard[2])["type"], "device");
}

TEST(KnownActions, OnlyActionsThatReadAreKept) {
    // An extra member is ignored on a kind that takes none (rebuild) but refused on select_preset.
    // Null is a value for `settings` and `idle_s`, while leaving out `settings`, `rate` or
    // `by_name` is a fault.
    struct Case {
        const char* action;
        bool reads;
    } cases[] = {
        {R"({"type":"rebuild","extra":1})", true},
        {R"({"type":"clear_overlay"})", true},
        {R"(["select_preset","rock"])", true},
        {R"({"type":"select_preset","preset":"rock","extra":1})", false},
        {R"({"type":"select_preset"})", false},
        {R"({"type":"select_preset","preset":7})", false},
        {R"({"type":"save_settings","settings":null})", true},
        {R"({"type":"save_settings"})", false},
        {R"({"type":"set_sample_rate","rate":44100,"idle_s":null})", true},
        {R"({"type":"set_sample_rate","idle_s":1})", false},
        {R"({"type":"overlay_preset","preset":"p","key":"k","scope":"album","by_name":true})", true},
        {R"({"type":"overlay_preset","preset":"p","key":"k","scope":"genre","by_name":true})", false},
        {R"({"type":"overlay_preset","preset":"p","key":"k","scope":"track"})", false},
        {R"({"type":"dance"})", false},
        {R"({"preset":"graphic-jazz"})", false},
        {R"(7)", false},
    };
    for (const Case& c : cases) EXPECT_EQ(!action_fault(parse(c.action)).has_value(), c.reads) << c.action;
    // An unknown kind costs only itself: the rebuild next to it is kept.
    EXPECT_EQ(known_actions(parse(R"([{"type":"rebuild"},{"type":"dance"}])")),
              (std::vector<Action>{Action{"rebuild", korvel::json::Value::object()}}));
}

TEST(KnownActions, BothFormsReadToTheKindAndItsMembersByName) {
    // In the array form members go by position, so [96000, null, 2.5] become rate, idle_s and
    // pause_s. A null that was given is kept, while members left off the end stay absent. Extras
    // are dropped in both forms for rebuild and clear_overlay.
    struct Case {
        const char* action;
        const char* kept;  // the object form of what is kept
    } cases[] = {
        {R"(["select_preset","rock"])", R"({"type":"select_preset","preset":"rock"})"},
        {R"(["save_settings",{"settings":1}])", R"({"type":"save_settings","settings":{"settings":1}})"},
        {R"(["set_sample_rate",96000,null,2.5])", R"({"type":"set_sample_rate","rate":96000,"idle_s":null,"pause_s":2.5})"},
        {R"(["set_sample_rate",44100])", R"({"type":"set_sample_rate","rate":44100})"},
        {R"({"pause_s":1,"rate":48000,"type":"set_sample_rate"})", R"({"type":"set_sample_rate","rate":48000,"pause_s":1})"},
        {R"(["overlay_preset","p","name:one","album",true])",
         R"({"type":"overlay_preset","preset":"p","key":"name:one","scope":"album","by_name":true})"},
        {R"({"type":"rebuild","extra":1})", R"({"type":"rebuild"})"},
        {R"(["clear_overlay",1,2])", R"({"type":"clear_overlay"})"},
    };
    for (const Case& c : cases) {
        auto read = Action::read(parse(c.action));
        ASSERT_TRUE(std::holds_alternative<Action>(read)) << c.action;
        // Compared as text, so the order counts too: pause_s, rate, type comes back as type, rate,
        // pause_s.
        EXPECT_EQ(korvel::json::write(std::get<Action>(read).json()), c.kept) << c.action;
    }
    // A failed read gives a string in place of the action, naming the missing member even though
    // the array form has no names.
    EXPECT_EQ(std::get<std::string>(Action::read(parse(R"(["select_preset"])"))), "missing field `preset`");
}

}  // namespace plugin_tells_test
}  // namespace
}  // namespace zov
