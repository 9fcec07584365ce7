// The temporary presets a running daemon holds for the application: the draft and the
// compare preset, which live in memory and never touch the stored presets.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.h"
#include "tests/zov/korveld/event_reader.h"
#include "tests/zov/korveld/route_fixture.h"

namespace korvel::testing {
namespace {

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
    void SetUp() override {
        std::filesystem::create_directories(data_);
        write_file(data_ / "zov.json", json::write_pretty(store_naming_routes()));
        start();
        ASSERT_TRUE(get_json("/state")["store_refused"].is_null());
    }
};

TEST_F(PresetHolding, EndingTheDraftOrTheComparisonNeverTouchesStoredPresets) {
    EventReader events(daemon_->port());
    ASSERT_TRUE(events.wait_for("event: volume\ndata: null\n\n"));
    const std::uint64_t before = revision();
    const auto file_before = read_file(data_ / "zov.json");
    const json::Value listed_before = get_json("/presets");

    for (const char* target : {"/presets/draft", "/presets/compare"}) {
        SCOPED_TRACE(target);
        auto reply = call("DELETE", target);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 200) << reply->body;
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
    ASSERT_TRUE(events.wait_for("event: state\nid: " + std::to_string(before + 1) + "\n"));
    EXPECT_EQ(events.state_ids(), (std::vector<std::uint64_t>{before, before + 1}));
}

}  // namespace
}  // namespace korvel::testing
