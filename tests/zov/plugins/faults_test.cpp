// Plugin faults and panics, retired instances, configuration locks, and the texts of
// "plugin_errors".

#include <gtest/gtest.h>

#include "tests/support/scripted_plugin.h"
#include "zov/plugins/faults.h"

namespace zov {
namespace {
namespace faults_test {

using testing::make_scripted;
using testing::script;
using korvel::json::Value;

// Follows plugin faults and panics from the instance that has them to the per-id texts shown to
// the user. PluginFaults reads the plugins currently in the list and the retired instances on each
// refresh, and reports whether the errors changed and whether a panic is new. A panic leaves its
// id out until retry, while an ordinary fault disappears once the plugin stops reporting it.
// Retired instances are released when a newer chain plays, or by let_go when too many pile up.
// Scripts are shared by id, so an old instance and its replacement report the same scripted fault.
TEST(PluginErrorsJson, JoinsEveryTextOfOneIdInItsFixedOrder) {
    PluginErrors errors;
    // The sources are filled so that the joining order shows: a refusal precedes a fault ("bad
    // settings; x"), and a fault precedes both the unfinished-response text and the limiter note.
    // Convolver has no fault, so its text stands alone without a separator.
    errors.refused["tone"] = "bad settings";
    errors.faults["tone"] = "x";
    errors.faults["widener"] = "too wide";
    errors.incomplete = {"widener", "convolver"};
    errors.limiter_note = kLimiterUnbuiltNote;
    errors.faults["limiter"] = "hot";
    errors.left_out["crossfeed"] = "boom";
    Value expected = korvel::json::parse(R"({
        "convolver": "its response didn't end within 2 s: the trim may not cover it",
        "crossfeed": "it panicked, so it's left out until Try again: boom",
        "limiter": "hot; enabled, but its stage didn't build, so nothing limits: the trim covers every peak",
        "tone": "bad settings; x",
        "widener": "too wide; its response didn't end within 2 s: the trim may not cover it"})");
    EXPECT_EQ(errors.json(), expected);
    // Offset 2 is just past the opening brace and quote, so convolver must be the first member.
    EXPECT_EQ(korvel::json::write(errors.json()).find("convolver"), 2u) << "members in id order";
    EXPECT_EQ(PluginErrors{}.json(), Value::object());
}

TEST(PluginErrorsJson, LimiterNoteOnlyWhenEnabledAndUnbuilt) {
    struct Case {
        bool enabled, builds, bypassed;
        std::optional<std::string> note;
    };
    // A note needs an enabled limiter whose stage didn't build; bypass then only chooses between
    // the two texts. A disabled limiter gets none, even when bypassed and unbuilt.
    const Case cases[] = {
        {true, false, true, kLimiterBypassedNote},
        {true, false, false, kLimiterUnbuiltNote},
        {true, true, false, std::nullopt},
        {false, false, true, std::nullopt},
        {false, false, false, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(limiter_note(c.enabled, c.builds, c.bypassed), c.note) << c.enabled << c.builds << c.bypassed;
    }
}

class FaultsTest : public ::testing::Test {
protected:
    // The list is filled after faults was built on it, so a refresh has to look at the list's
    // current contents.
    void SetUp() override {
        for (const char* id : {"tone", "widener", "crossfeed"}) script(id) = {};
        tone = make_scripted<testing::kTone>();
        widener = make_scripted<testing::kWidener>();
        list.replace({tone, widener});
    }
    PluginList list;
    // Built on the list, so it must stay declared after it: members are constructed in declaration
    // order and destroyed in reverse.
    PluginFaults faults{list};
    PluginHandle tone, widener;
};

TEST_F(FaultsTest, FaultsAppearAndClearWithEachRefresh) {
    EXPECT_FALSE(faults.refresh(0, false).changed);
    script("tone").fault = "x";
    Merged first = faults.refresh(0, false);
    EXPECT_TRUE(first.changed);
    EXPECT_FALSE(first.new_panic);
    EXPECT_EQ(faults.json(), korvel::json::parse(R"({"tone":"x"})"));
    EXPECT_FALSE(faults.refresh(0, false).changed) << "the same fault again changes nothing";
    // Nothing has to be acknowledged: the next refresh finds no fault, drops the entry and counts
    // that as a change.
    script("tone").fault.reset();
    EXPECT_TRUE(faults.refresh(0, false).changed);
    EXPECT_EQ(faults.json(), Value::object());
}

TEST_F(FaultsTest, APanicIsLoggedOnceAndLeavesThePluginOut) {
    script("widener").tick_throws = true;
    // The panic happens while a frame runs, so this must come before the refresh that is to find
    // it.
    testing::run_one_frame(*widener);
    ::testing::internal::CaptureStderr();
    Merged first = faults.refresh(0, false);
    // The instance still carries its panic here, but the id is already left out, so it is neither
    // new nor a change and isn't logged again.
    Merged second = faults.refresh(0, false);
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(first.new_panic);
    EXPECT_TRUE(first.changed);
    EXPECT_FALSE(second.new_panic);
    EXPECT_FALSE(second.changed);
    // Equal positions mean that the first mention of the panic is the complete line. Two failed
    // searches would be equal as well, which the next check rules out.
    EXPECT_EQ(log.find(" zov: plugin widener panicked: left out until Try again: tick went wrong\n"),
              log.find(" zov: plugin widener panicked"));
    EXPECT_NE(log.find("left out until Try again"), std::string::npos);
    EXPECT_EQ(log.find("left out until Try again", log.find("left out until Try again") + 1), std::string::npos)
        << "logged once: " << log;
    EXPECT_EQ(faults.left_out(), (std::map<std::string, std::string>{{"widener", "tick went wrong"}}));
    EXPECT_EQ(faults.json()["widener"], "it panicked, so it's left out until Try again: tick went wrong");

    faults.retry("widener");
    EXPECT_TRUE(faults.left_out().empty());
}

TEST_F(FaultsTest, RetiredInstancesCountOnlyForPanicsAndGoOnceANewerChainPlays) {
    // Keeps the old instance reachable while the list moves on to its replacement, the same steps
    // a configuration takes.
    PluginHandle old_tone = tone;
    tone = tone->fresh();
    list.replace({tone, widener});
    faults.retire(old_tone, 7);
    script("tone").fault = "old and new";  // both instances report it
    // The arguments are the newest chain handed over and whether it is playing. Release needs both
    // a number above 7 and true, so (7, true) and (8, false) keep the instance and (8, true) lets
    // it go.
    faults.refresh(7, true);
    EXPECT_EQ(faults.retired_count(), 1u) << "chain 7 is the one it retired under";
    faults.refresh(8, false);
    EXPECT_EQ(faults.retired_count(), 1u) << "chain 8 handed but not yet playing";
    faults.refresh(8, true);
    EXPECT_EQ(faults.retired_count(), 0u);
    EXPECT_EQ(faults.json(), korvel::json::parse(R"({"tone":"old and new"})"));

    // A retired instance's panic leaves its id out, but its fault is not recorded.
    script("tone").fault.reset();
    script("tone").tick_throws = true;
    PluginHandle panicking = tone;
    testing::run_one_frame(*panicking);
    // Switched off again so that the panic belongs to the retired instance alone.
    script("tone").tick_throws = false;
    tone = tone->fresh();
    list.replace({tone, widener});
    faults.retire(panicking, 9);
    script("tone").fault = "only the old one";
    ::testing::internal::CaptureStderr();
    // Generation 9 is the one it retired under, so the instance is still held and its panic is
    // seen.
    Merged merged = faults.refresh(9, false);
    ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(merged.new_panic);
    // Leaving out goes by id, so the old instance's panic also affects the replacement now in the
    // list.
    EXPECT_EQ(faults.left_out().count("tone"), 1u);
}

// Six instances retire and the limit is four, so two must go. The three oldest are idle, and
// instances 0 and 1 are released; instance 2 is idle too, but stays because the count has already
// reached four.
TEST_F(FaultsTest, LetGoReleasesOnlyTheOldestIdleBeyondFour) {
    std::vector<decltype(testing::make_stage(*tone))> live;
    // Weak references let the test see the release: the loop's own handle ends with each pass, so
    // an idle instance lives only as long as faults holds it.
    std::vector<std::weak_ptr<korvel_host::Plugin>> watched;
    for (int i = 0; i < 6; ++i) {
        PluginHandle old = make_scripted<testing::kTone>();
        if (i >= 3) live.push_back(testing::make_stage(*old));  // the newer three still play
        watched.push_back(old);
        faults.retire(old, static_cast<std::uint64_t>(i + 1));
    }
    int refreshes = 0;
    // The callback counts its calls and returns false. It runs once when there is something to
    // trim and not at all when four entries remain.
    faults.let_go("tone", [&] { return ++refreshes, false; });
    EXPECT_EQ(refreshes, 1);
    EXPECT_EQ(faults.retired_count(), 4u);
    EXPECT_TRUE(watched[0].expired());
    EXPECT_TRUE(watched[1].expired());
    EXPECT_FALSE(watched[2].expired());

    faults.let_go("tone", [&] { return ++refreshes, false; });
    EXPECT_EQ(refreshes, 1) << "four entries: nothing to trim";
}

// Two configurations of one id must get the same lock or they wouldn't exclude each other. Ids
// differing only in case are different plugins and get separate locks.
TEST_F(FaultsTest, ConfigurationLocksAreOnePerIdAndKept) {
    auto a = faults.configuring("tone");
    EXPECT_EQ(a, faults.configuring("tone"));
    EXPECT_NE(a, faults.configuring("Tone"));
}

TEST(PluginLookup, IdsCompareAsExactBytes) {
    script("tone") = {};
    PluginList list({make_scripted<testing::kTone>()});
    EXPECT_TRUE(std::holds_alternative<PluginHandle>(list.find("tone")));
    // A failed lookup returns the ready-made 404 answer in place of a handle, so a caller must
    // test which alternative it holds.
    auto missing = list.find("Tone");
    ASSERT_TRUE(std::holds_alternative<StatusText>(missing));
    EXPECT_EQ(std::get<StatusText>(missing), (StatusText{404, "plugin \"Tone\" is not installed"}));
}

}  // namespace faults_test
}  // namespace
}  // namespace zov
