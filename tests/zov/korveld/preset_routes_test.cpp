// Presets coming into and leaving a running daemon: POST /presets/import and
// DELETE /presets/<id>, with the references a deletion takes off in the state file.

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.h"
#include "tests/support/fixture.h"
#include "tests/zov/korveld/deadline.h"
#include "tests/zov/korveld/event_reader.h"
#include "tests/zov/korveld/route_fixture.h"
#include "tests/zov/korveld/ten_bands.h"

namespace korvel::testing {
namespace {
namespace preset_routes_test {

json::Value user_preset(const std::string& id, const std::string& name) {
    return json::Value{{"id", id},          {"name", name},   {"kind", "parametric"}, {"auto_preamp", true},
                       {"builtin", false}, {"global", 0.0}, {"bands", json::Value::array()}};
}

// A state file in which "victim" is selected and named by every kind of reference,
// beside references to other presets and look-alikes that must stay.
json::Value referencing_store() {
    json::Value outputs{
        {"dac", {{"name", "DAC"}, {"kind", "headphones"}, {"correction", "victim"}}},
        {"speakers", {{"name", nullptr}, {"kind", nullptr}, {"correction", "keeper"}}},
    };
    json::Value context{
        {"tracks", {{"t1", "victim"}, {"t2", "keeper"}, {"t3", "VICTIM"}, {"t4", 7}}},
        {"albums", {{"a1", "victim"}, {"a2", "ghost"}}},
        {"artists", {{"r1", "victim"}}},
        {"moods", {{"m1", "victim"}}},
    };
    json::Value per_device{{"presets", {{"dac", "victim"}, {"speakers", "keeper"}}}};
    return json::Value{
        {"enabled", true},
        {"selected", "victim"},
        {"advanced", {{"matched", false}, {"level_match", true}, {"volume", "auto"}}},
        {"plugins", {{"zov.outputs", outputs}, {"context-eq", context}, {"per-device", per_device}}},
        {"presets", json::Value::array({user_preset("keeper", "Keeper"), user_preset("victim", "Victim"),
                                        user_preset("victim", "Victim again"), user_preset("other", "Other")})},
    };
}

class PresetRoutes : public DaemonRoutes {
protected:
    std::vector<std::string> user_ids(const json::Value& file) {
        std::vector<std::string> ids;
        for (const auto& preset : file["presets"]) ids.push_back(preset["id"].get<std::string>());
        return ids;
    }
    std::vector<std::string> listed_ids() {
        std::vector<std::string> ids;
        for (const auto& preset : get_json("/presets")) ids.push_back(preset["id"].get<std::string>());
        return ids;
    }
};

// A state file whose presets hold automatic preamps that this build resolves otherwise
// (saved at another rate, or by an older build): korveld starts on them as stored and
// lists them resolved soon after, without writing the file for it.
TEST_F(PresetRoutes, PreampsStoredOtherwiseAreResolvedOnceKorveldListens) {
    // A peaking bell's highest level is its gain: the preamp negates it, rounded down
    // to a tenth of a dB.
    const json::Value bell = json::Value::array(
        {{{"type", 0}, {"bypass", false}, {"frequency", 1000.0}, {"gain", 6.45}, {"bandwidth", 1.0}, {"q", 1.0}}});
    json::Value stale = user_preset("stale", "Stale");
    stale["global"] = -1.0;
    stale["bands"] = bell;
    json::Value manual = user_preset("manual", "Manual");
    manual["auto_preamp"] = false;
    manual["global"] = -2.5;
    manual["bands"] = bell;
    const json::Value file{
        {"enabled", true},
        {"selected", "stale"},
        {"advanced", {{"matched", false}, {"level_match", true}, {"volume", "auto"}}},
        {"plugins", json::Value::object()},
        {"presets", json::Value::array({stale, manual})},
    };
    std::filesystem::create_directories(data_);
    const std::string text = json::write_pretty(file);
    write_file(data_ / "zov.json", text);
    start();

    const auto listed_preamps = [&] {
        std::map<std::string, double> preamps;
        for (const auto& preset : get_json("/presets"))
            preamps[preset["id"].get<std::string>()] = preset["global"].get<double>();
        return preamps;
    };
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    std::map<std::string, double> listed = listed_preamps();
    while (listed["stale"] != -6.5 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        listed = listed_preamps();
    }
    EXPECT_EQ(listed["stale"], -6.5);
    EXPECT_EQ(listed["manual"], -2.5);
    EXPECT_EQ(read_file(data_ / "zov.json"), text);
}

// A state file over the size a write may leave (10,000 presets of ten bands, as an
// older korvel could write it) loads; a write that would make it larger is refused with
// the sentence that says to delete presets, and each deletion is taken, until the file
// is under the bound; then writes that make it larger are taken again.
TEST_F(PresetRoutes, AStoreOverTheBoundTakesDeletionsUntilItIsUnderIt) {
    constexpr std::size_t kBound = 16u << 20;
    const std::filesystem::path file = data_ / "zov.json";
    json::Value store = ten_bands_store(false);
    json::Value bands = json::Value::array();
    for (const TenBand& b : kTenBands)
        bands.push_back({{"type", 0}, {"bypass", false}, {"frequency", b.hz}, {"gain", b.db}, {"bandwidth", 1.0}});
    store["presets"] = json::Value::array({{{"id", "ten"}, {"name", "Ten"}, {"auto_preamp", false}, {"global", 0.0},
                                            {"bands", bands}}});
    std::filesystem::create_directories(data_);
    write_file(file, json::write_pretty(store));
    // korveld writes the file in its own form once; the one preset is copied in that form.
    start();
    ASSERT_EQ(call("POST", "/enabled", R"({"enabled":false})")->status, 200);
    ASSERT_EQ(call("POST", "/enabled", R"({"enabled":true})")->status, 200);
    ASSERT_TRUE(daemon_->stop());
    const std::string own = read_file(file).value_or("");
    const std::string opening = "\"presets\": [\n";
    const auto from = own.find(opening);
    const auto to = own.rfind("\n  ]");
    ASSERT_NE(from, std::string::npos) << own;
    ASSERT_NE(to, std::string::npos) << own;
    const std::string preset = own.substr(from + opening.size(), to - from - opening.size());
    const std::string id = "\"id\": \"ten\"", name = "\"name\": \"Ten\"";
    ASSERT_NE(preset.find(id), std::string::npos) << preset;
    ASSERT_NE(preset.find(name), std::string::npos) << preset;
    // The copies' names are as long as it takes to bring the file a few presets over
    // the bound: a few deletions bring it under.
    const auto file_of = [&](std::size_t longer) {
        std::string text = own.substr(0, from + opening.size()) + preset;
        for (int i = 1; i < 10000; ++i) {
            std::string copy = preset;
            copy.replace(copy.find(id), id.size(), "\"id\": \"p" + std::to_string(i) + "\"");
            copy.replace(copy.find(name), name.size(), "\"name\": \"Ten" + std::string(longer, '.') + "\"");
            text += ",\n" + copy;
        }
        return text + own.substr(to);
    };
    std::string big = file_of(0);
    const std::size_t target = kBound + 3 * preset.size();
    if (big.size() < target) big = file_of((target - big.size()) / 9999 + 1);
    ASSERT_GT(big.size(), kBound);
    write_file(file, big);
    start();
    ASSERT_TRUE(get_json("/state")["store_refused"].is_null());

    auto grows = call("POST", "/enabled", R"({"enabled":false})");  // "true" to "false": a byte more
    ASSERT_TRUE(grows);
    EXPECT_EQ(grows->status, 413);
    EXPECT_EQ(error_of(*grows), "korvel's settings would be over 16 MiB: delete some presets first");
    EXPECT_EQ(std::filesystem::file_size(file), big.size());

    // Each deletion is taken; the write that makes the store a byte larger is taken once
    // the deletions have brought it under the bound.
    int deleted = 0;
    for (;;) {
        ASSERT_LT(deleted, 100);
        ++deleted;
        auto reply = call("DELETE", "/presets/p" + std::to_string(deleted));
        ASSERT_TRUE(reply);
        ASSERT_EQ(reply->status, 200) << "deletion " << deleted << ": " << reply->body;
        auto again = call("POST", "/enabled", R"({"enabled":false})");
        ASSERT_TRUE(again);
        if (again->status == 200) break;
        ASSERT_EQ(again->status, 413) << again->body;
    }
    EXPECT_GT(deleted, 1);
    EXPECT_EQ(get_json("/state")["enabled"], false);
    // Once the saves rest, the file holds the store whole, under the bound.
    EXPECT_TRUE(eventually([&] {
        const json::Value saved = state_file();
        return saved.is_object() && saved["presets"].size() == 10000u - static_cast<std::size_t>(deleted);
    }));
    EXPECT_LE(std::filesystem::file_size(file), kBound);
}

// The same store of 10,000 presets written in another layout than korveld's (one space
// of indent, over the bound all the same): every deletion is taken, however the file's
// own size compares with korveld's text of it, and a selection is taken too; a write
// that makes the store larger is still refused.
TEST_F(PresetRoutes, AStoreOverTheBoundInAnotherLayoutTakesEveryDeletion) {
    constexpr std::size_t kBound = 16u << 20;
    const std::filesystem::path file = data_ / "zov.json";
    json::Value store = ten_bands_store(false);
    json::Value presets = json::Value::array();
    for (int i = 0; i < 10000; ++i) {
        // Fifteen bands: the ten, and the first five again an octave up.
        json::Value bands = json::Value::array();
        for (std::size_t k = 0; k < 15; ++k) {
            const TenBand& b = kTenBands[k % 10];
            bands.push_back({{"type", 0}, {"bypass", false}, {"frequency", b.hz * (k < 10 ? 1 : 2)}, {"gain", b.db},
                             {"bandwidth", 1.0}});
        }
        presets.push_back({{"id", "p" + std::to_string(i)}, {"name", "Preset number " + std::to_string(i)},
                           {"auto_preamp", false}, {"global", 0.0}, {"bands", bands}});
    }
    store["presets"] = presets;
    store["selected"] = "p9999";
    std::filesystem::create_directories(data_);
    const std::string other_layout = store.dump(1);
    ASSERT_GT(other_layout.size(), kBound);
    write_file(file, other_layout);
    start();
    ASSERT_TRUE(get_json("/state")["store_refused"].is_null());
    RecordProperty("file_bytes", std::to_string(other_layout.size()));

    std::uintmax_t last = std::filesystem::file_size(file);
    for (int i = 0; i < 20; ++i) {
        SCOPED_TRACE("deletion " + std::to_string(i + 1));
        auto reply = call("DELETE", "/presets/p" + std::to_string(i));
        ASSERT_TRUE(reply);
        ASSERT_EQ(reply->status, 200) << reply->body;
        const std::uintmax_t now = std::filesystem::file_size(file);
        if (i > 0) {
            EXPECT_LT(now, last) << "a deletion made the file larger";
        }
        last = now;
    }
    const json::Value saved = state_file();
    EXPECT_EQ(saved["presets"].size(), 9980u);
    RecordProperty("own_bytes_after", std::to_string(last));
    auto selection = call("POST", "/presets/select", R"({"id":"p100"})");
    ASSERT_TRUE(selection);
    EXPECT_EQ(selection->status, 200) << selection->body;
    if (last > kBound) {
        auto grows = call("POST", "/enabled", R"({"enabled":false})");
        ASSERT_TRUE(grows);
        EXPECT_EQ(grows->status, 413) << grows->body;
    }
}

class PresetDeletion : public PresetRoutes {
protected:
    void SetUp() override {
        std::filesystem::create_directories(data_);
        write_file(data_ / "zov.json", json::write_pretty(referencing_store()));
        start();
        ASSERT_TRUE(get_json("/state")["store_refused"].is_null());
    }
};

TEST_F(PresetDeletion, TakesOffEveryReferenceInOneRevision) {
    EventReader events(daemon_->port());
    ASSERT_TRUE(events.wait_for("event: volume\ndata: null\n\n"));
    const std::uint64_t before = revision();
    const std::uint64_t after = before + 1;

    auto reply = call("DELETE", "/presets/victim?expected_revision=%2B" + std::to_string(before));
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->status, 200) << reply->body;
    EXPECT_EQ(reply->header("Korvel-Revision"), std::to_string(after));
    json::Value state = json::parse(reply->body);
    EXPECT_EQ(state["revision"], after);
    // The first user preset of the deleted one's kind takes the selection.
    EXPECT_EQ(state["selected"], "keeper");

    json::Value file = state_file();
    EXPECT_EQ(file["selected"], "keeper");
    EXPECT_EQ(user_ids(file), (std::vector<std::string>{"keeper", "other"}));
    const json::Value& plugins = file["plugins"];
    EXPECT_EQ(plugins["zov.outputs"]["dac"],
              (json::Value{{"correction", nullptr}, {"kind", "headphones"}, {"name", "DAC"}}));
    EXPECT_EQ(plugins["zov.outputs"]["speakers"]["correction"], "keeper");
    EXPECT_EQ(plugins["context-eq"]["tracks"], (json::Value{{"t2", "keeper"}, {"t3", "VICTIM"}, {"t4", 7}}));
    EXPECT_EQ(plugins["context-eq"]["albums"], (json::Value{{"a2", "ghost"}}));
    EXPECT_EQ(plugins["context-eq"]["artists"], json::Value::object());
    EXPECT_EQ(plugins["context-eq"]["moods"], (json::Value{{"m1", "victim"}}));
    EXPECT_EQ(plugins["per-device"]["presets"], (json::Value{{"speakers", "keeper"}}));
    // The loaded per-device plugin took its cleaned settings back.
    EXPECT_FALSE(get_json("/state")["plugin_errors"].contains("per-device"));

    // One revision: state, presets and (the assignments are synced) sync, all under it.
    const std::string id = "\nid: " + std::to_string(after) + "\n";
    ASSERT_TRUE(events.wait_for("event: sync" + id));
    EXPECT_NE(events.received().find("event: presets" + id), std::string::npos);
    EXPECT_EQ(events.state_ids(), (std::vector<std::uint64_t>{before, after}));
    EXPECT_EQ(revision(), after);
    json::Value removed = get_json("/sync/state")["assignments"]["track"]["t1"];
    EXPECT_EQ(removed, (json::Value{{"operation", nullptr}, {"preset", nullptr}, {"revision", after}}));
}

TEST_F(PresetDeletion, RefusalsAndReferencesToAMissingPreset) {
    const std::uint64_t before = revision();
    const json::Value file_before = state_file();
    struct Case {
        const char* target;
        int status;
        std::string error;
    };
    const std::vector<Case> refusals = {
        {"/presets/nothing", 404, R"(no preset "nothing")"},
        {"/presets/graphic-normal", 409, "built-in presets are read-only; save a copy instead"},
        {"/presets/victim?expected_revision=", 400, R"(bad expected_revision "")"},
        {"/presets/victim?expected_revision=7a", 400, R"(bad expected_revision "7a")"},
        {"/presets/victim?expected_revision=-7", 400, R"(bad expected_revision "-7")"},
    };
    for (const Case& c : refusals) {
        SCOPED_TRACE(c.target);
        auto reply = call("DELETE", c.target);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, c.status);
        EXPECT_EQ(error_of(*reply), c.error);
        EXPECT_EQ(reply->count("Korvel-Revision"), 0);
    }
    for (std::uint64_t off : {before - 1, before + 1}) {
        auto reply = call("DELETE", "/presets/victim?expected_revision=" + std::to_string(off));
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 409);
        EXPECT_EQ(error_of(*reply), "the store changed since: review the outputs again");
    }
    EXPECT_EQ(revision(), before);
    EXPECT_EQ(state_file(), file_before);

    // No preset is called "ghost", but an album still names it: that is taken off,
    // saved and published, and the caller is told.
    auto ghost = call("DELETE", "/presets/ghost");
    ASSERT_TRUE(ghost);
    EXPECT_EQ(ghost->status, 404);
    EXPECT_EQ(error_of(*ghost), R"(no preset "ghost"; what named it is taken off)");
    EXPECT_EQ(ghost->header("Korvel-Revision"), std::to_string(before + 1));
    json::Value file = state_file();
    EXPECT_EQ(file["plugins"]["context-eq"]["albums"], (json::Value{{"a1", "victim"}}));
    EXPECT_EQ(user_ids(file), user_ids(file_before));
    EXPECT_EQ(file["selected"], "victim");
}

TEST_F(PresetDeletion, AFailedSaveChangesNothing) {
    const std::uint64_t before = revision();
    const json::Value file_before = state_file();
    block_saves(data_);
    auto reply = call("DELETE", "/presets/victim");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 500);
    const std::string file = (data_ / "zov.json").string();
    EXPECT_EQ(error_of(*reply),
              "save " + file + ": " + file + " is a folder, where korvel keeps its settings file: move it out of the way");
    EXPECT_EQ(reply->count("Korvel-Revision"), 0);
    EXPECT_EQ(revision(), before);
    EXPECT_EQ(get_json("/state")["selected"], "victim");
    unblock_saves(data_);
    EXPECT_EQ(state_file(), file_before);
    const auto listed = listed_ids();
    EXPECT_EQ(std::count(listed.begin(), listed.end(), "victim"), 2);
}

class PresetImport : public PresetRoutes {
protected:
    void SetUp() override { start(); }
    std::optional<HttpResponse> import(const json::Value& body) {
        return call("POST", "/presets/import", json::write(body));
    }
};

TEST_F(PresetImport, ImportsTakeFreshIdsAndTheirAutomaticPreamp) {
    EventReader events(daemon_->port());
    ASSERT_TRUE(events.wait_for("event: volume\ndata: null\n\n"));
    const std::vector<std::string> listed_before = listed_ids();
    const json::Value state_before = get_json("/state");

    // A peaking bell's highest level is its gain, reached at its centre; a low shelf's is
    // its gain, reached towards 0 Hz. The preamp negates it, rounded down to a tenth.
    struct Case {
        std::string text;
        double preamp_db;
    };
    const std::vector<Case> cases = {
        {"Preamp: -1 dB\nFilter 1: ON PK Fc 1000 Hz Gain 6.45 dB Q 1.0\n", -6.5},
        {"Filter 1: ON PK Fc 1000 Hz Gain 6.45 dB Q 1.0\n", -6.5},
        {"Filter 1: ON LSC Fc 100 Hz Gain 4 dB Q 0.71\n", -4.0},
        {"Filter 1: ON PK Fc 250 Hz Gain -9 dB Q 2\n", 0.0},
    };
    std::vector<std::string> new_ids;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto reply = import({{"text", c.text}});
        ASSERT_TRUE(reply);
        ASSERT_EQ(reply->status, 200) << reply->body;
        json::Value preset = json::parse(reply->body);
        EXPECT_NEAR(preset["global"].get<double>(), c.preamp_db, 1e-9);
        EXPECT_EQ(preset["auto_preamp"], true);
        EXPECT_EQ(preset["name"], "Imported");
        EXPECT_EQ(preset["kind"], "parametric");
        new_ids.push_back(preset["id"].get<std::string>());
        EXPECT_EQ(reply->header("Korvel-Revision"), std::to_string(get_json("/state")["revision"].get<std::uint64_t>()));
    }
    // Same text twice: two presets, both appended after what was there, none selected.
    EXPECT_NE(new_ids[0], new_ids[1]);
    std::vector<std::string> expected = listed_before;
    expected.insert(expected.end(), new_ids.begin(), new_ids.end());
    EXPECT_EQ(listed_ids(), expected);
    EXPECT_EQ(get_json("/state")["selected"], state_before["selected"]);
    ASSERT_TRUE(events.wait_for("event: presets\nid: " + std::to_string(revision()) + "\n"));
}

TEST_F(PresetImport, ReadsTheAutoEqFileAndKorvelFilesByTheirFirstCharacter) {
    const std::string fixture = zov::testing::fixture("autoeq/Sennheiser HD 650 ParametricEQ.txt");
    auto autoeq = import({{"text", fixture}, {"name", "  HD 650\t"}});
    ASSERT_TRUE(autoeq);
    ASSERT_EQ(autoeq->status, 200) << autoeq->body;
    json::Value preset = json::parse(autoeq->body);
    EXPECT_EQ(preset["name"], "HD 650");
    EXPECT_EQ(preset["bands"].size(), 10u);
    // Shelves of +6.4 dB and bells up to +4.9 dB: the peak lies between, never above
    // their sum, so the preamp is a cut of a tenth-dB step in that range.
    const double preamp = preset["global"].get<double>();
    EXPECT_LE(preamp, -4.9);
    EXPECT_GE(preamp, -11.4);
    EXPECT_NEAR(preamp * 10, std::round(preamp * 10), 1e-9);

    // A .korvel file keeps its own name and fields, not the request's name, and gets a
    // fresh id; with the automatic preamp off its global stays.
    json::Value file{{"format", "korvel-preset"},
                     {"version", 1},
                     {"preset",
                      {{"name", "Mine"},
                       {"kind", "parametric"},
                       {"auto_preamp", false},
                       {"global", -2.5},
                       {"bands", json::Value::array({{{"type", 0}, {"frequency", 500.0}, {"gain", 3.0}, {"bandwidth", 1.0}}})},
                       {"description", "kept"}}}};
    auto korvel = import({{"text", "\n  " + json::write(file)}, {"name", "ignored"}});
    ASSERT_TRUE(korvel);
    ASSERT_EQ(korvel->status, 200) << korvel->body;
    json::Value mine = json::parse(korvel->body);
    EXPECT_EQ(mine["name"], "Mine");
    EXPECT_EQ(mine["global"], -2.5);
    EXPECT_EQ(mine["description"], "kept");
    EXPECT_NE(mine["id"], preset["id"]);
}

TEST_F(PresetImport, RefusedImportsLeaveThePresetsAlone) {
    const std::vector<std::string> before = listed_ids();
    const std::uint64_t revision_before = revision();
    json::Value newer{{"format", "korvel-preset"}, {"version", 2}, {"preset", "anything"}};
    json::Value with_id{{"format", "korvel-preset"},
                        {"version", 1},
                        {"preset",
                         {{"id", "x"},
                          {"name", "X"},
                          {"kind", "parametric"},
                          {"auto_preamp", true},
                          {"global", 0},
                          {"bands", json::Value::array()}}}};
    json::Value too_high = with_id;
    too_high["preset"].erase("id");
    too_high["preset"]["bands"] = json::Value::array({{{"type", 0}, {"frequency", 30000.0}, {"gain", 3.0}, {"bandwidth", 1.0}}});
    struct Case {
        json::Value body;
        int status;
        std::string error_prefix;
    };
    const std::vector<Case> cases = {
        {{{"text", json::write(too_high)}}, 400, "invalid preset: "},
        {{{"text", "Filter 1: ON PK Fc 30000 Hz Gain 3 dB Q 1\n"}}, 400, "line 1: "},
        {{{"text", std::string(262145, ' ')}}, 413, "the text is over 256 KiB"},
        {{{"text", "Filter 1: ON PK Fc 100 Hz Gain 3 dB Q 1"}, {"format", "wav"}}, 400, "invalid JSON: "},
        {{{"text", "Preamp: -3 dB"}, {"format", "korvel"}}, 400, "not a korvel preset file: "},
        {{{"text", "[1]"}, {"format", "korvel"}}, 400, R"(not a korvel preset file: format isn't "korvel-preset")"},
        {{{"text", json::write(newer)}}, 400, "made by a newer korvel (file version 2): update korvel to import it"},
        {{{"text", json::write(with_id)}}, 400, "invalid korvel preset file: unknown field `id`"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(json::write(c.body).substr(0, 80));
        auto reply = import(c.body);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, c.status);
        EXPECT_EQ(error_of(*reply).rfind(c.error_prefix, 0), 0u) << reply->body;
    }
    block_saves(data_);
    auto failed = import({{"text", "Filter 1: ON PK Fc 100 Hz Gain 3 dB Q 1\n"}});
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->status, 500);
    EXPECT_EQ(listed_ids(), before);
    EXPECT_EQ(revision(), revision_before);
}

}  // namespace preset_routes_test
}  // namespace
}  // namespace korvel::testing
