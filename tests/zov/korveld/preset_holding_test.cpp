// The temporary presets a running daemon holds for the application: the draft and the
// compare preset, which live in memory and never touch the stored presets.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.h"
#include "tests/zov/korveld/event_reader.h"
#include "tests/zov/korveld/route_fixture.h"

namespace korvel::testing {
namespace {
namespace preset_holding_test {

// With the automatic preamp off and the global gain at zero, a boost's curve peaks at the band's
// own gain: a bell of 3.0 reads as 3 dB in the drawn response. That lets the tests tell presets
// apart by one number, as long as the gain is positive.
json::Value bell_preset(const std::string& id, double gain_db) {
    json::Value band{{"type", 0}, {"bypass", false}, {"frequency", 1000.0}, {"gain", gain_db}, {"bandwidth", 1.0}, {"q", 1.41}};
    return json::Value{{"id", id},       {"name", "Bell " + id}, {"kind", "parametric"},
                       {"auto_preamp", false}, {"global", 0.0}, {"bands", json::Value::array({band})}};
}

// A store written before the ids "draft" and "compare" were kept for routes: a preset
// has each, and assignments and an output's correction name them.
json::Value store_naming_routes() {
    return json::Value{
        {"enabled", true},
        {"selected", "mine"},
        {"advanced", {{"matched", false}, {"level_match", true}, {"volume", "auto"}}},
        {"plugins",
         {{"zov.outputs", {{"dac", {{"name", "DAC"}, {"kind", "headphones"}, {"correction", "compare"}}}}},
          {"context-eq", {{"tracks", {{"t1", "draft"}}}, {"albums", {{"a1", "compare"}}}}}}},
        {"presets", json::Value::array({bell_preset("mine", 6.0), bell_preset("draft", 3.0), bell_preset("compare", 2.0)})},
    };
}

class PresetHolding : public DaemonRoutes {
protected:
    // The store has to be on disk before start(), because the daemon is meant to load it. The
    // check on store_refused proves the file with these ids was accepted; without it the test
    // below could be comparing an empty or replaced store.
    void SetUp() override {
        std::filesystem::create_directories(data_);
        write_file(data_ / "zov.json", json::write_pretty(store_naming_routes()));
        start();
        ASSERT_TRUE(get_json("/state")["store_refused"].is_null());
    }
};

TEST_F(PresetHolding, EndingTheDraftOrTheComparisonNeverTouchesStoredPresets) {
    EventReader events(daemon_->port());
    // Waiting for this event of the stream's opening makes sure the reader is attached before the
    // deletions, so anything they published would be received.
    ASSERT_TRUE(events.wait_for("event: volume\ndata: null\n\n"));
    const std::uint64_t before = revision();
    const auto file_before = read_file(data_ / "zov.json");
    const json::Value listed_before = get_json("/presets");

    for (const char* target : {"/presets/draft", "/presets/compare"}) {
        SCOPED_TRACE(target);
        auto reply = call("DELETE", target);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 200) << reply->body;
        // Neither hold exists here, so each DELETE has nothing to end: it still answers 200 with
        // the state, but carries no new revision.
        EXPECT_EQ(reply->count("Korvel-Revision"), 0);
        json::Value state = json::parse(reply->body);
        EXPECT_EQ(state["revision"], before);
        EXPECT_EQ(state["draft"], false);
    }
    EXPECT_EQ(revision(), before);
    EXPECT_EQ(read_file(data_ / "zov.json"), file_before);
    EXPECT_EQ(get_json("/presets"), listed_before);
    // Nothing was published in between: the next write's state follows the opening one.
    ASSERT_TRUE(call("POST", "/enabled", R"({"enabled":true})"));
    // The write sets the value the store already holds and is still expected to raise the revision
    // by one: with 4 before, the awaited id is 5.
    ASSERT_TRUE(events.wait_for("event: state\nid: " + std::to_string(before + 1) + "\n"));
    // The whole list is compared, so an extra state published by either DELETE would fail here
    // even if it repeated the old revision.
    EXPECT_EQ(events.state_ids(), (std::vector<std::uint64_t>{before, before + 1}));
}

// A daemon without an engine: what plays shows in GET /response, at 48 kHz.
class HeldPresets : public DaemonRoutes {
protected:
    // Two presets remain so that deleting "mine" leaves "other" to play, and the plugins are
    // emptied because they named presets no longer in the store. The file is read only after
    // start() returns, so later comparisons are with what the running daemon left there.
    void SetUp() override {
        std::filesystem::create_directories(data_);
        json::Value store = store_naming_routes();
        store["presets"] = json::Value::array({bell_preset("mine", 6.0), bell_preset("other", 1.0)});
        store["plugins"] = json::Value::object();
        write_file(data_ / "zov.json", json::write_pretty(store));
        start(environment());
        file_before_ = read_file(data_ / "zov.json");
    }
    // SetUp calls this once the fixture is fully constructed, so a derived fixture's override
    // decides the daemon's environment.
    virtual EnvChanges environment() const { return {}; }
    // The highest level drawn for the left channel: the one bell's gain that plays.
    double peak_db() {
        // The search starts far below any real level, so an empty curve matches no expected gain.
        const json::Value response = get_json("/response");
        double peak = -1e9;
        for (const auto& db : response["channels"][0]) peak = std::max(peak, db.get<double>());
        return peak;
    }
    // The tolerance allows for a drawn point slightly off the bell's centre. The gains used here
    // lie at least 1 dB apart, so 0.1 cannot confuse two of them.
    bool plays(double bell_db) { return std::abs(peak_db() - bell_db) < 0.1; }
    std::optional<HttpResponse> post(const char* target, const json::Value& body) {
        return call("POST", target, json::write(body));
    }
    // An empty error means only the status is checked. A missing reply ends this helper but not
    // the calling test, which carries on with its next step.
    void expect_answer(const char* target, const json::Value& body, int status, const std::string& error = {}) {
        auto reply = post(target, body);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, status) << reply->body;
        if (!error.empty()) {
            EXPECT_EQ(error_of(*reply), error);
        }
    }
    std::optional<std::string> file_before_;
};

// Leases shorter than the daemon's own (3 s and 10 s), for a test that waits them out;
// the comparison's still ends first.
class LapsingPresets : public HeldPresets {
protected:
    // Held at about the same moment, the comparison ends after 1 s and the draft after 2.5 s,
    // leaving roughly 1.5 s in which the draft plays alone and can be observed.
    EnvChanges environment() const override { return {{"ZOV_HOLD_LEASE_MS", "1000"}, {"ZOV_DRAFT_LEASE_MS", "2500"}}; }
};

TEST_F(LapsingPresets, TheDraftAndTheComparisonPlayUnsavedUntilTheirLeasesLapse) {
    ASSERT_TRUE(plays(6.0));
    // The draft has the selected preset's id but another gain, so 3 dB means the draft plays and 6
    // dB the stored preset.
    auto draft = post("/presets/draft", bell_preset("mine", 3.0));
    ASSERT_TRUE(draft);
    ASSERT_EQ(draft->status, 200) << draft->body;
    EXPECT_EQ(json::parse(draft->body)["preset"]["builtin"], false);
    EXPECT_EQ(get_json("/state")["draft"], true);
    EXPECT_TRUE(plays(3.0));

    // Comparing while a draft is open takes the draft's id.
    expect_answer("/presets/compare", bell_preset("mine", 9.0), 200);
    // The comparison takes precedence over the open draft: 9 dB is heard, not 3.
    EXPECT_TRUE(plays(9.0));
    expect_answer("/presets/compare", bell_preset("other", 9.0), 409, R"("other" isn't the preset playing)");
    expect_answer("/presets/draft", bell_preset("other", 9.0), 409, R"("other" isn't the preset playing nor the draft's)");

    // Nobody renews: the comparison lapses first, then the draft.
    EXPECT_TRUE(eventually([&] { return plays(3.0); }, std::chrono::seconds(30)));
    // The 30 s is a limit for a slow machine, not a wait: polling stops as soon as the state
    // reports the draft gone.
    EXPECT_TRUE(eventually([&] { return get_json("/state")["draft"] == false; }, std::chrono::seconds(30)));
    EXPECT_TRUE(plays(6.0));
    EXPECT_EQ(read_file(data_ / "zov.json"), file_before_);
}

TEST_F(HeldPresets, DeletingTheDraftReturnsToTheSavedPreset) {
    expect_answer("/presets/draft", bell_preset("mine", 3.0), 200);
    ASSERT_TRUE(plays(3.0));
    auto ended = call("DELETE", "/presets/draft");
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->status, 200);
    EXPECT_EQ(json::parse(ended->body)["draft"], false);
    EXPECT_TRUE(plays(6.0));
    EXPECT_EQ(read_file(data_ / "zov.json"), file_before_);
}

// The deleted preset is both selected and compared. Hearing 1 dB proves two things: the selection
// moved to "other", and the 9 dB comparison no longer covers it.
TEST_F(HeldPresets, DeletingTheComparedPresetReleasesTheComparison) {
    expect_answer("/presets/compare", bell_preset("mine", 9.0), 200);
    ASSERT_TRUE(plays(9.0));
    auto deleted = call("DELETE", "/presets/mine");
    ASSERT_TRUE(deleted);
    ASSERT_EQ(deleted->status, 200) << deleted->body;
    EXPECT_EQ(json::parse(deleted->body)["selected"], "other");
    EXPECT_TRUE(plays(1.0));
}

TEST_F(HeldPresets, SavingTheDraftEndsItOnlyWhenWhatPlaysStays) {
    expect_answer("/presets/draft", bell_preset("mine", 3.0), 200);
    // The draft plays at 3 dB, so saving 4 dB while ending it would be audible and is refused.
    json::Value changed = bell_preset("mine", 4.0);
    changed["end_draft"] = true;
    expect_answer("/presets", changed, 409,
                  "saving this would change what plays: save the draft as it is, selected if it isn't what plays");
    expect_answer("/presets/compare", bell_preset("mine", 9.0), 200);
    json::Value as_it_plays = bell_preset("mine", 3.0);
    as_it_plays["end_draft"] = true;
    expect_answer("/presets", as_it_plays, 409, "Hold to compare is on: release it before saving");
    ASSERT_EQ(call("DELETE", "/presets/compare")->status, 200);
    // Both refused saves must leave the draft open and the file as it was, or the final save would
    // not start from the same state.
    EXPECT_EQ(get_json("/state")["draft"], true);
    EXPECT_EQ(read_file(data_ / "zov.json"), file_before_);

    // This is the same body refused a moment ago, so the comparison alone stood in its way.
    expect_answer("/presets", as_it_plays, 200);
    EXPECT_EQ(get_json("/state")["draft"], false);
    // The level stays at 3 dB although the draft is gone: it now comes from the stored preset,
    // which kept its first place in the list.
    EXPECT_TRUE(plays(3.0));
    EXPECT_EQ(state_file()["presets"][0]["bands"][0]["gain"], 3.0);
}

}  // namespace preset_holding_test
}  // namespace
}  // namespace korvel::testing
