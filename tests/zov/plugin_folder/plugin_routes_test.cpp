// The real korveld with a downloaded plugin in its plugin folder, built here as a
// module: the folder's checks as a start and Try again meet them, Try again in its
// cases, the settings route, and the bypass switch.

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <chrono>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "tests/zov/plugin_folder/scripted_module.h"

#include "base/json.h"
#include "tests/zov/korveld/route_fixture.h"
#include "tests/zov/korveld/thread_wakeups.h"

namespace korvel::testing {
namespace {
namespace plugin_routes_test {

namespace fs = std::filesystem;


class PluginRoutes : public DaemonRoutes {
protected:
    void SetUp() override {
        fs::create_directories(folder_);
        fs::copy_file(kScriptedModule, library_);
        write_file(folder_ / "installed.json",
                   json::write(json::Value::array({{{"id", "scripted"}, {"version", "1.0"}, {"sha256", digest_}}})));
    }
    void stop() {
        ASSERT_TRUE(daemon_->stop());
        daemon_.reset();
    }
    // Starts once, so that the state file exists, stops, and sets one of the daemon's
    // flags for the plugin in it before the next start.
    void flag_before_start(const char* flag) {
        start();
        ASSERT_EQ(call("POST", "/enabled", R"({"enabled":true})")->status, 200);
        stop();
        json::Value state = state_file();
        state["plugins"]["zov.hosting"]["scripted"][flag] = true;
        write_file(data_ / "zov.json", json::write(state));
    }
    json::Value entry() {
        for (const json::Value& plugin : get_json("/plugins"))
            if (plugin["id"] == "scripted") return plugin;
        return nullptr;
    }
    std::string errors() { return daemon_->stderr_text(); }
    // A POST whose body is not read, sent as JSON all the same.
    std::optional<HttpResponse> post(const std::string& target) {
        HttpConnection connection(daemon_->port());
        return connection.exchange("POST", target, {{"Content-Type", "application/json"}});
    }

    const fs::path folder_ = data_ / "plugins";
    const fs::path library_ = folder_ / "scripted.dylib";
    const std::string digest_ = sha256sum(kScriptedModule);
    const fs::path copy_ = folder_ / "loaded" / "scripted" / (digest_ + ".dylib");
};

TEST_F(PluginRoutes, ADownloadedPluginPlaysFromItsPrivateCopyAndATamperedCopyIsMadeAnew) {
    start();
    ASSERT_EQ(entry()["state"], "ready") << errors();
    EXPECT_EQ(entry()["version"], "1.0");
    EXPECT_EQ(entry()["builtin"], false);
    EXPECT_EQ(sha256sum(copy_), digest_);
    stop();

    std::ofstream(copy_, std::ios::app) << "tampered while the daemon was away";
    start();
    EXPECT_EQ(entry()["state"], "ready") << errors();
    EXPECT_EQ(sha256sum(copy_), digest_) << "the tampered copy was replaced, not loaded";
}

TEST_F(PluginRoutes, ALibraryThatIsNotItsRecordIsRefusedUntilTheOriginalIsBack) {
    flag_before_start("manual_retry");
    start();
    ASSERT_EQ(entry()["state"], "manual_retry") << errors();

    // The copy the first start made and the installed library were both altered.
    const std::string original = *read_file(library_);
    write_file(library_, original + "altered");
    std::ofstream(copy_, std::ios::app) << "altered";
    auto refused = post("/plugins/scripted/retry");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 500);
    EXPECT_EQ(error_of(*refused),
              "plugin scripted: " + library_.string() + ": the library doesn't match its record");
    EXPECT_EQ(entry()["state"], "manual_retry");
    EXPECT_FALSE(fs::exists(copy_)) << "the altered copy is gone, not loaded, and nothing took its place";

    write_file(library_, original);
    auto admitted = post("/plugins/scripted/retry");
    ASSERT_TRUE(admitted);
    EXPECT_EQ(admitted->status, 200) << admitted->body;
    EXPECT_EQ(json::parse(admitted->body)["state"], "ready");
    EXPECT_EQ(sha256sum(copy_), digest_);
}

TEST_F(PluginRoutes, TryAgainAdmitsAHeldOffPluginForGoodAndARefusalKeepsItWaiting) {
    flag_before_start("manual_retry");
    {
        json::Value state = state_file();
        state["plugins"]["scripted"] = json::Value{{"refuse", "not these settings"}};
        write_file(data_ / "zov.json", json::write(state));
    }
    start();
    ASSERT_EQ(entry()["state"], "manual_retry") << errors();
    const std::uint64_t before = revision();

    auto refused = post("/plugins/scripted/retry");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 409);
    EXPECT_EQ(error_of(*refused), "plugin scripted: its stored settings were refused: not these settings");
    EXPECT_EQ(entry()["state"], "manual_retry");
    EXPECT_EQ(revision(), before);
    EXPECT_EQ(state_file()["plugins"]["zov.hosting"]["scripted"]["manual_retry"], true);

    // Settings it takes; written while the daemon runs, read by the retry.
    stop();
    {
        json::Value state = state_file();
        state["plugins"]["scripted"] = json::Value{{"gain_db", -3}};
        write_file(data_ / "zov.json", json::write(state));
    }
    start();
    const std::uint64_t held = revision();
    auto admitted = post("/plugins/scripted/retry");
    ASSERT_TRUE(admitted);
    ASSERT_EQ(admitted->status, 200) << admitted->body;
    EXPECT_EQ(admitted->header("Korvel-Revision"), std::to_string(held + 1));
    EXPECT_EQ(json::parse(admitted->body)["state"], "ready");
    EXPECT_EQ(json::parse(admitted->body)["settings"], (json::Value{{"gain_db", -3}}));
    EXPECT_EQ(state_file()["plugins"]["zov.hosting"]["scripted"]["manual_retry"], false);

    stop();
    start();
    EXPECT_EQ(entry()["state"], "ready") << "the choice survives a restart";
}

// Settings whose save fails are configured back: the plugin runs its previous settings
// again (the faults the next write reads are those of the old settings), the file keeps
// them, and the same settings go through once the save can be made.
TEST_F(PluginRoutes, SettingsWhoseSaveFailsAreConfiguredBackAndTheFileKeepsTheOldOnes) {
    start();
    ASSERT_EQ(call("POST", "/plugins/scripted", R"({"gain_db":-3})")->status, 200);
    const json::Value file_before = state_file();
    // A folder in the file's place: the save cannot be made.
    block_saves(data_);
    auto failed = call("POST", "/plugins/scripted", R"({"fault":"the new settings"})");
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->status, 500) << failed->body;
    EXPECT_EQ(error_of(*failed).rfind("save " + (data_ / "zov.json").string() + ": ", 0), 0u) << failed->body;
    unblock_saves(data_);
    EXPECT_EQ(state_file(), file_before);
    // The next write hands a chain and reads every plugin's faults afresh.
    ASSERT_EQ(call("POST", "/enabled", R"({"enabled":false})")->status, 200);
    EXPECT_FALSE(get_json("/state")["plugin_errors"].contains("scripted")) << get_json("/state")["plugin_errors"];
    EXPECT_EQ(state_file()["plugins"]["scripted"], file_before["plugins"]["scripted"]);

    ASSERT_EQ(call("POST", "/plugins/scripted", R"({"fault":"the new settings"})")->status, 200);
    EXPECT_EQ(get_json("/state")["plugin_errors"]["scripted"], "the new settings");
}

TEST_F(PluginRoutes, APanickedPluginIsLeftOutUntilTryAgainMakesAFreshInstance) {
    start();
    ASSERT_EQ(entry()["state"], "ready") << errors();
    // Its stage's tick throws when the planner measures it: the status reports a panic.
    auto configured = call("POST", "/plugins/scripted", R"({"tick_panics":true})");
    ASSERT_TRUE(configured);
    ASSERT_EQ(configured->status, 200) << configured->body;
    ASSERT_TRUE(eventually([&] { return entry()["state"] == "failed"; })) << entry();
    EXPECT_NE(errors().find("zov: plugin scripted panicked: left out until Try again: "), std::string::npos);
    EXPECT_NE(get_json("/state")["plugin_errors"]["scripted"].get<std::string>().find("it panicked"),
              std::string::npos);

    // A healthy stage again; the left-out instance is not configured, only its settings.
    ASSERT_EQ(call("POST", "/plugins/scripted", R"({"tick_panics":null})")->status, 200);
    auto retried = post("/plugins/scripted/retry");
    ASSERT_TRUE(retried);
    ASSERT_EQ(retried->status, 200) << retried->body;
    EXPECT_EQ(json::parse(retried->body)["state"], "ready");
    EXPECT_FALSE(get_json("/state")["plugin_errors"].contains("scripted"));
    EXPECT_NE(errors().find("zov: plugin scripted: trying again"), std::string::npos);

    auto healthy = post("/plugins/scripted/retry");
    EXPECT_EQ(healthy->status, 200);
    EXPECT_EQ(healthy->header("Korvel-Revision"), "") << "nothing to retry writes nothing";
}

// While sound plays, the fault watch sleeps as long as the plugin is bypassed; once its
// stage plays the watch asks once a second, and a panic in the playing stage is reported
// with no request to read it. Left out, the plugin has no stage, and the watch sleeps.
TEST_F(PluginRoutes, APanicWhileItsStagePlaysIsReportedByTheWatchThatSleptUntilThen) {
    const fs::path panic = dir_.path() / "panic";
    const fs::path world = dir_.path() / "world.json";
    write_file(world, R"({"devices": [{"uid": "spk", "name": "Speakers", "rate": 48000, "channels": 2,)"
                      R"( "default": true}], "processes": [{"pid": 501, "bundle_id": "com.example.player",)"
                      R"( "play": {"sine": 1000, "dbfs": -20}}]})");
    flag_before_start("bypass");
    {
        json::Value state = state_file();
        state["plugins"]["scripted"] = json::Value{{"panic_file", panic.string()}};
        state["plugins"]["limiter"] = json::Value{{"enabled", false}, {"extra_loudness_db", 0.0}};
        write_file(data_ / "zov.json", json::write(state));
    }
    daemon_ = DaemonProcess::start({"--port", "0", "--data", data_.string()}, {{"KORVEL_AUDIO_WORLD", world.string()}});
    ASSERT_TRUE(daemon_->wait_listening()) << daemon_->not_listening();
    ASSERT_TRUE(eventually([&] { return get_json("/state")["status"]["running"] == true; })) << errors();
    ASSERT_EQ(entry()["state"], "bypassed") << errors();
    EXPECT_EQ(watch_wakes(daemon_->pid(), false, plugin_watch), "") << "bypassed, it has no stage that plays";

    ASSERT_EQ(call("POST", "/plugins/scripted/bypass", R"({"bypass":false})")->status, 200);
    EXPECT_EQ(watch_wakes(daemon_->pid(), true, plugin_watch), "");
    EXPECT_NE(threads_woken(daemon_->pid(), std::chrono::seconds(3), plugin_watch), "") << "its stage plays";
    ASSERT_EQ(errors().find("panicked"), std::string::npos) << errors();

    // No request from here on: only the watch can find the panic.
    write_file(panic, "");
    const std::string reported = "zov: plugin scripted panicked: left out until Try again: the scripted tick broke";
    EXPECT_TRUE(eventually([&] { return errors().find(reported) != std::string::npos; })) << errors();
    EXPECT_EQ(entry()["state"], "failed");
    EXPECT_EQ(watch_wakes(daemon_->pid(), false, plugin_watch), "") << "left out, it has no stage that plays";
}

TEST_F(PluginRoutes, StoredSettingsThePluginRefusesAtStartAreReportedAndKept) {
    start();
    ASSERT_EQ(call("POST", "/plugins/scripted", R"({"gain_db":-2})")->status, 200);
    stop();
    json::Value state = state_file();
    state["plugins"]["scripted"] = json::Value{{"refuse", "no longer understood"}};
    write_file(data_ / "zov.json", json::write(state));
    start();
    EXPECT_EQ(get_json("/state")["plugin_errors"]["scripted"],
              "its stored settings were refused: no longer understood");
    EXPECT_NE(errors().find("zov: plugin scripted: stored settings: no longer understood"), std::string::npos);
    EXPECT_EQ(entry()["state"], "ready") << "it runs on its own defaults";
    EXPECT_EQ(state_file()["plugins"]["scripted"], (json::Value{{"refuse", "no longer understood"}}));

    // Settings it takes clear the refusal.
    ASSERT_EQ(call("POST", "/plugins/scripted", R"({"refuse":null})")->status, 200);
    EXPECT_FALSE(get_json("/state")["plugin_errors"].contains("scripted"));
}

TEST_F(PluginRoutes, ASettingsPatchThePluginRefusesChangesNothing) {
    start();
    auto first = call("POST", "/plugins/scripted", R"({"gain_db":-6,"mood":"calm"})");
    ASSERT_TRUE(first);
    ASSERT_EQ(first->status, 200) << first->body;
    EXPECT_EQ(json::parse(first->body), (json::Value{{"gain_db", -6}, {"mood", "calm"}}));
    const std::uint64_t before = revision();
    const json::Value chain = get_json("/state")["headroom"];

    auto refused = call("POST", "/plugins/scripted", R"({"refuse":"too loud","gain_db":6})");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 400);
    EXPECT_EQ(error_of(*refused), "too loud");
    EXPECT_EQ(revision(), before);
    EXPECT_EQ(state_file()["plugins"]["scripted"], (json::Value{{"gain_db", -6}, {"mood", "calm"}}));
    EXPECT_EQ(get_json("/state")["headroom"], chain) << "the chain that plays is the one planned before";

    auto removed = call("POST", "/plugins/scripted", R"({"mood":null})");
    ASSERT_EQ(removed->status, 200);
    EXPECT_EQ(json::parse(removed->body), (json::Value{{"gain_db", -6}}));
    EXPECT_EQ(removed->header("Korvel-Revision"), std::to_string(before + 1));
}

// A downloaded plugin's settings are its own to name, but they do not grow without end:
// patch after patch of new names stops at 64 members, and a name may not run long.
TEST_F(PluginRoutes, PatchesOfNewNamesStopAtABoundAndChangeNothingThen) {
    start();
    for (int patch = 0; patch < 8; ++patch) {
        json::Value names = json::Value::object();
        for (int i = 0; i < 8; ++i) names["n" + std::to_string(patch * 8 + i)] = i;
        auto reply = call("POST", "/plugins/scripted", json::write(names));
        ASSERT_TRUE(reply);
        ASSERT_EQ(reply->status, 200) << patch << ": " << reply->body;
    }
    const std::uint64_t before = revision();
    const json::Value kept = state_file()["plugins"]["scripted"];
    ASSERT_EQ(kept.size(), 64u);
    struct Case {
        const char* body;
        const char* error;
    } cases[] = {
        {R"({"one_more":1})", "plugin scripted's settings would hold more than 64 members"},
        {R"({"n0":null,"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa":1})",
         "plugin scripted: a setting's name is longer than 64 bytes"},
    };
    for (const Case& c : cases) {
        auto reply = call("POST", "/plugins/scripted", c.body);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 400) << c.body;
        EXPECT_EQ(error_of(*reply), c.error);
    }
    EXPECT_EQ(revision(), before);
    EXPECT_EQ(state_file()["plugins"]["scripted"], kept);
    auto replaced = call("POST", "/plugins/scripted", R"({"n0":null,"one_more":1})");
    ASSERT_TRUE(replaced);
    EXPECT_EQ(replaced->status, 200) << "a member removed makes room: " << replaced->body;
}

TEST_F(PluginRoutes, TheRoutesRefuseWhatTheyCannotApply) {
    start();
    struct Case {
        const char* target;
        const char* body;
        int status;
        const char* error;
    } cases[] = {
        {"/plugins/scripted", "[1]", 400, "expected a JSON object"},
        {"/plugins/nope", "{}", 404, "plugin \"nope\" is not installed"},
        {"/plugins/Scripted/retry", "", 404, "plugin \"Scripted\" is not installed"},
        {"/plugins/nope/bypass", R"({"bypass":true})", 404, "plugin \"nope\" is not installed"},
        {"/plugins/limiter", R"({"bass_boost_db":3})", 400, "bass_boost_db is zov's own, from the plan: it can't be set"},
    };
    const std::uint64_t before = revision();
    for (const Case& c : cases) {
        auto reply = *c.body ? call("POST", c.target, c.body) : post(c.target);
        ASSERT_TRUE(reply) << c.target;
        EXPECT_EQ(reply->status, c.status) << c.target;
        EXPECT_EQ(error_of(*reply), c.error) << c.target;
    }
    EXPECT_EQ(revision(), before);
}

// What is accepted is saved where the next start reads it back: settings posted as
// deep as a body may be are kept across a restart with every other setting, and deeper
// ones are refused at the door before anything is stored.
TEST_F(PluginRoutes, SettingsAsDeepAsAcceptedSurviveARestartAndDeeperOnesAreRefused) {
    auto nested = [](std::size_t levels) { return std::string(levels, '[') + "\"bottom\"" + std::string(levels, ']'); };
    auto levels_of = [](const json::Value& value) {
        std::size_t n = 0;
        for (const json::Value* at = &value; at->is_array() && !at->empty(); at = &(*at)[0]) ++n;
        return n;
    };
    auto stored = [&] {
        const auto text = read_file(data_ / "zov.json");
        return text ? json::parse(*text, json::ReadLimits{1000})["plugins"]["scripted"] : json::Value();
    };
    start();

    // A body 128 levels deep is taken and stored 130 deep in the file; 129 is refused.
    auto refused = call("POST", "/plugins/scripted", R"({"wide":)" + nested(128) + "}");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 400);
    EXPECT_EQ(error_of(*refused).rfind("invalid JSON: recursion limit exceeded: nested deeper than 128 levels", 0), 0u)
        << error_of(*refused);
    EXPECT_FALSE(stored().contains("wide"));
    auto taken = call("POST", "/plugins/scripted", R"({"gain_db":-2,"wide":)" + nested(127) + "}");
    ASSERT_TRUE(taken);
    ASSERT_EQ(taken->status, 200) << taken->body.substr(0, 200);
    EXPECT_EQ(levels_of(stored()["wide"]), 127u);
    ASSERT_EQ(call("POST", "/enabled", R"({"enabled":false})")->status, 200);

    // The next start reads every setting: nothing is refused, and a write keeps them all.
    stop();
    start();
    EXPECT_EQ(errors().find("running on defaults"), std::string::npos) << errors();
    auto state = call("GET", "/state");  // it carries the plugins' settings, deeper than a body may be
    ASSERT_TRUE(state);
    EXPECT_EQ(json::parse(state->body, json::ReadLimits{1000})["enabled"], false);
    auto again = call("POST", "/plugins/scripted", R"({"gain_db":-3})");
    ASSERT_TRUE(again);
    ASSERT_EQ(again->status, 200) << again->body.substr(0, 200);
    EXPECT_EQ(levels_of(json::parse(again->body)["wide"]), 127u);
    EXPECT_EQ(levels_of(stored()["wide"]), 127u);
    EXPECT_EQ(stored()["gain_db"], -3);
}

TEST_F(PluginRoutes, WhatAFreshInstanceAnswersWhenIntroducedIsActedOn) {
    // Settings that reshape this plugin's stage play through a fresh instance; the
    // preset it names when told the volume is chosen once it takes the old one's place.
    const fs::path module = kScriptedModule.parent_path() / "context-eq.so";
    fs::copy_file(module, folder_ / "context-eq.dylib");
    write_file(folder_ / "installed.json",
               json::write(json::Value::array({{{"id", "context-eq"}, {"version", "1.0"}, {"sha256", sha256sum(module)}}})));
    start();
    ASSERT_NE(get_json("/state")["selected"], "graphic-bass-boost");
    auto taken = call("POST", "/plugins/context-eq",
                      R"({"replies":{"volume":{"actions":[{"type":"select_preset","preset":"graphic-bass-boost"}]}}})");
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->status, 200) << taken->body;
    EXPECT_EQ(get_json("/state")["selected"], "graphic-bass-boost");
}

TEST_F(PluginRoutes, BypassTakesThePluginOutAndPutsItBack) {
    start();
    auto on = call("POST", "/plugins/scripted/bypass", R"({"bypass":true})");
    ASSERT_TRUE(on);
    ASSERT_EQ(on->status, 200) << on->body;
    EXPECT_EQ(json::parse(on->body)["state"], "bypassed");
    EXPECT_EQ(json::parse(on->body)["bypass"], true);
    EXPECT_EQ(state_file()["plugins"]["zov.hosting"]["scripted"]["bypass"], true);
    auto off = call("POST", "/plugins/scripted/bypass", R"({"bypass":false})");
    EXPECT_EQ(json::parse(off->body)["state"], "ready");
}

}  // namespace plugin_routes_test
}  // namespace
}  // namespace korvel::testing
