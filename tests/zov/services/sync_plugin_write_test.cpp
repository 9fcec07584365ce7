// Sync writes of assignments on a daemon object whose "context-eq" plugin is a scripted
// one: what the plugin is given, what is stored and which instance runs afterwards.

#include <gtest/gtest.h>

#include <memory>

#include "tests/support/scripted_plugin.h"
#include "tests/support/temp_folder.h"
#include "zov/engine/control.h"
#include "zov/services/daemon.h"
#include "zov/store/sync_writes.h"

namespace zov {
namespace {
namespace sync_plugin_write_test {

// A named array with static storage, since a string literal cannot be a template argument as
// `make_scripted` needs; the same name finds the plugin's script.
constexpr char kContextEq[] = "context-eq";

class SyncPluginWrite : public ::testing::Test {
protected:
    SyncPluginWrite() : daemon(DaemonConfig{0, folder.path(), std::nullopt, std::nullopt}) {
        Store store = Store::fresh();
        // Not objects: a set turns each scope into one.
        store.plugins.edit()["context-eq"] = json::Value{{"albums", 5}, {"mood", "kept"}};
        *daemon.store.lock() = std::move(store);
        // Emptied before the new instance is made, so that a test reads only messages sent since
        // its own set-up.
        testing::script(kContextEq).heard.clear();
        daemon.plugins.replace({testing::make_scripted<kContextEq>()});
        // Built after `replace`, because it takes the plugin list as it stands at this call.
        daemon.engine.control = std::make_unique<EngineControl>(daemon.plugins.list(), EngineControl::Links{});
    }
    // Fills in what a client would have read from the store: the epoch and, unless `body` names
    // its own, the revision expected of a key with no assignment. The store's lock ends with this
    // call, before the caller passes the write on. A body that does not parse as a write makes
    // `std::get` throw.
    SyncWrite write(const char* method, json::Value body) {
        auto store = daemon.store.lock();
        body["epoch"] = *store->sync->epoch;
        if (!body.contains("expected_revision")) body["expected_revision"] = store->sync->absence_revision;
        body["operation"] = "0f8fad5b-d9cb-469f-a165-70867728950e";
        return std::get<SyncWrite>(SyncWrite::parse(method, "assignments", json::write(body)));
    }

    testing::TempFolder folder;
    Daemon daemon;
};

TEST_F(SyncPluginWrite, AnAssignmentIsTakenByAFreshInstanceThatReplacesTheRunningOne) {
    const PluginHandle running = std::get<PluginHandle>(daemon.plugins.find("context-eq"));
    Routed reply = daemon.sync_write(write("POST", {{"scope", "track"}, {"key", "t1"}, {"preset", "flat"}}));
    ASSERT_FALSE(refused(reply)) << std::get<StatusText>(reply).text;
    EXPECT_EQ(std::get<json::Value>(reply)["preset"], "flat");

    // The set turns "albums" from 5 into an empty object and adds the absent "artists" and
    // "tracks"; "mood" is no scope and stays. Keys are in sorted order here, to match the sorted
    // values compared below.
    const json::Value expected{{"albums", json::Value::object()},
                               {"artists", json::Value::object()},
                               {"mood", "kept"},
                               {"tracks", {{"t1", "flat"}}}};
    json::Value stored = daemon.store.lock()->plugins.at("context-eq");
    json::sort_keys(stored);
    EXPECT_EQ(stored, expected);
    const PluginHandle now = std::get<PluginHandle>(daemon.plugins.find("context-eq"));
    EXPECT_NE(now, running);
    // The new instance was configured with exactly what was stored.
    json::Value configured;
    // The last "configure" heard wins; with none, `configured` stays null and the assertion below
    // stops the test.
    for (const std::string& message : testing::script(kContextEq).heard)
        if (json::parse(message)["type"] == "configure") configured = json::parse(message);
    ASSERT_TRUE(configured.is_object());
    json::sort_keys(configured["settings"]);
    EXPECT_EQ(configured["settings"], expected);
    EXPECT_EQ(daemon.engine.control->faults().retired_count(), 1u);
}

// Unlike a set, this delete leaves "albums" at 5, yet the revision rises by one.
TEST_F(SyncPluginWrite, DeletingAnAssignmentThatIsNotThereStillStampsIt) {
    const std::uint64_t before = daemon.store.lock()->revision;
    Routed reply = daemon.sync_write(write("DELETE", {{"scope", "album"}, {"key", "gone"}}));
    ASSERT_FALSE(refused(reply)) << std::get<StatusText>(reply).text;
    auto store = daemon.store.lock();
    EXPECT_EQ(store->revision, before + 1);
    EXPECT_EQ(store->plugins.at("context-eq")["albums"], 5);
    // The token pairs the new revision with the operation id that `write` put in the body.
    EXPECT_EQ(store->sync->token("album", "gone"),
              (SyncToken{before + 1, std::string("0f8fad5b-d9cb-469f-a165-70867728950e")}));
    // The deleted key stays listed, with a null preset and the revision of its deletion.
    json::Value entry = daemon.store.sync_snapshot(*store)["assignments"]["album"]["gone"];
    EXPECT_TRUE(entry["preset"].is_null());
    EXPECT_EQ(entry["revision"], before + 1);
}

}  // namespace sync_plugin_write_test
}  // namespace
}  // namespace zov
