// The iCloud sync routes of a running daemon: GET /sync/state and the conditional
// writes POST /sync/settings, POST and DELETE /sync/assignments.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.h"
#include "tests/zov/korveld/event_reader.h"
#include "tests/zov/korveld/route_fixture.h"

namespace korvel::testing {
namespace {
namespace sync_routes_test {

// Two different operation ids: repeating one stands for the same delivery sent again, changing to
// the other for a new write.
constexpr const char* kFirstOperation = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr const char* kSecondOperation = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

// Writes here are conditional: each body names the epoch and the token its target is expected to
// have. The fixture therefore reads both from the daemon before a test sends anything, and builds
// the bodies from them.
class SyncRoutes : public DaemonRoutes {
protected:
    void SetUp() override { start_with_epoch(); }

    // The order is needed: the snapshot comes from the running daemon and is read before any
    // write, so absence_ is the token that settings never written carry. The tests use it as
    // expected_revision for a first write and compare untouched settings with it.
    void start_with_epoch() {
        start();
        json::Value snapshot = get_json("/sync/state");
        epoch_ = snapshot["epoch"].get<std::string>();
        absence_ = snapshot["absence_revision"].get<std::uint64_t>();
    }

    // expected is the token of the one target, not the store's revision: after another setting has
    // been written, an untouched one still has absence_.
    json::Value write_body(const std::string& field, json::Value value, std::uint64_t expected,
                           const std::string& operation) const {
        return json::Value{{"field", field}, {"value", std::move(value)}, {"epoch", epoch_},
                           {"expected_revision", expected}, {"operation", operation}};
    }
    std::optional<HttpResponse> post_setting(const json::Value& body) {
        return call("POST", "/sync/settings", json::write(body));
    }
    // The body text a reply must carry: members sorted at every level.
    static std::string sorted_text(json::Value value) {
        json::sort_keys(value);
        return json::write(value);
    }

    std::string epoch_;
    std::uint64_t absence_ = 0;
};

// With before at 7, the first write lands at 8 and its repeat answers 8 again. Another operation
// with the old token gets 412 and learns 8, and writing with token 8 lands at 9. The first body
// sent once more then gets 412 with 9.
TEST_F(SyncRoutes, AWriteLandsOnceAndItsRepeatAnswersTheSameReceipt) {
    EventReader events(daemon_->port());
    ASSERT_TRUE(events.wait_for("event: volume\ndata: null\n\n"));
    const std::uint64_t before = revision();
    const std::uint64_t landed = before + 1;
    const json::Value body = write_body("advanced.matched", true, absence_, kFirstOperation);

    auto first = post_setting(body);
    ASSERT_TRUE(first);
    ASSERT_EQ(first->status, 200) << first->body;
    EXPECT_EQ(first->header("Korvel-Revision"), std::to_string(landed));
    EXPECT_EQ(first->body, sorted_text({{"epoch", epoch_}, {"field", "advanced.matched"},
                                        {"operation", kFirstOperation}, {"revision", landed}, {"value", true}}));
    EXPECT_EQ(state_file()["advanced"]["matched"], true);

    // "state", "presets" (the preamps follow the design) and "sync", in that order, one id.
    const std::string id = "\nid: " + std::to_string(landed) + "\n";
    // The sync frame is the last of the three, so waiting for it means the other two are already
    // in the buffer and can be looked up without another wait.
    ASSERT_TRUE(events.wait_for("event: sync" + id));
    const std::string& seen = events.received();
    const auto state_at = seen.find("event: state" + id), presets_at = seen.find("event: presets" + id),
               sync_at = seen.find("event: sync" + id);
    ASSERT_NE(state_at, std::string::npos);
    ASSERT_NE(presets_at, std::string::npos);
    EXPECT_LT(state_at, presets_at);
    EXPECT_LT(presets_at, sync_at);

    json::Value entry = get_json("/sync/state")["settings"]["advanced.matched"];
    EXPECT_EQ(entry, (json::Value{{"available", true}, {"operation", kFirstOperation}, {"revision", landed},
                                  {"value", true}}));

    // The same delivery again: the same receipt and revision, nothing written.
    auto repeat = post_setting(body);
    ASSERT_TRUE(repeat);
    EXPECT_EQ(repeat->status, 200);
    EXPECT_EQ(repeat->body, first->body);
    EXPECT_EQ(repeat->header("Korvel-Revision"), std::to_string(landed));
    EXPECT_EQ(revision(), landed);

    // Another operation on the old token is stale and learns the new one.
    auto stale = post_setting(write_body("advanced.matched", false, absence_, kSecondOperation));
    ASSERT_TRUE(stale);
    EXPECT_EQ(stale->status, 412);
    EXPECT_EQ(stale->body, sorted_text({{"code", "stale_precondition"}, {"epoch", epoch_},
                                        {"error", "the epoch or the target's token moved on: nothing saved"},
                                        {"revision", landed}}));

    // Writing the value already stored still lands; the first operation no longer stands
    // on the target, so its repeat now meets the precondition and is stale.
    auto same_value = post_setting(write_body("advanced.matched", true, landed, kSecondOperation));
    ASSERT_TRUE(same_value);
    EXPECT_EQ(same_value->status, 200);
    EXPECT_EQ(same_value->header("Korvel-Revision"), std::to_string(landed + 1));
    auto old_repeat = post_setting(body);
    ASSERT_TRUE(old_repeat);
    EXPECT_EQ(old_repeat->status, 412);
    EXPECT_EQ(json::parse(old_repeat->body)["revision"], landed + 1);
}

TEST_F(SyncRoutes, RefusedWritesAnswerTheirExactBodiesAndChangeNothing) {
    const std::uint64_t before = revision();
    const json::Value snapshot_before = get_json("/sync/state");
    std::string other_epoch = epoch_;
    // Replaces the first character by one that surely differs, whatever the epoch is, and leaves
    // the length and the rest alone.
    other_epoch[0] = other_epoch[0] == 'a' ? 'b' : 'a';
    const json::Value stale_body{{"code", "stale_precondition"},
                                 {"epoch", epoch_},
                                 {"error", "the epoch or the target's token moved on: nothing saved"},
                                 {"revision", absence_}};
    const json::Value unavailable{{"code", "unavailable"}, {"error", "its plugin isn't loaded: nothing saved"}};

    json::Value missing_operation = write_body("advanced.matched", true, absence_, kFirstOperation);
    missing_operation.erase("operation");
    json::Value stale_epoch = write_body("advanced.matched", true, absence_, kFirstOperation);
    stale_epoch["epoch"] = other_epoch;
    json::Value assignment{{"scope", "album"}, {"key", "album:x"}, {"preset", "flat"}, {"epoch", epoch_},
                           {"expected_revision", absence_}, {"operation", kFirstOperation}};
    json::Value stale_assignment = assignment;
    stale_assignment["expected_revision"] = absence_ + 5;

    struct Case {
        const char* what;
        const char* method;
        const char* target;
        json::Value body;
        int status;
        json::Value reply;
    };
    // The rows also fix which check comes first: an assignment with the right token gets 409 for
    // the plugin, one with a wrong token 412, so the precondition is judged before the plugin.
    // 9007199254740991 is 2^53 - 1, the top of the range in which a double holds every whole
    // number: it reads as a revision and is merely stale, while one more is refused with 400. In
    // the UUID row the version digit is 0 where the good id has 4.
    const std::vector<Case> cases = {
        {"stale epoch", "POST", "/sync/settings", stale_epoch, 412, stale_body},
        {"stale token", "POST", "/sync/settings", write_body("advanced.level_match", false, absence_ + 1, kFirstOperation),
         412, stale_body},
        {"no operation", "POST", "/sync/settings", missing_operation, 428,
         {{"code", "precondition_required"}, {"error", "a write needs epoch, expected_revision and operation"}}},
        {"plugin not loaded", "POST", "/sync/settings", write_body("crossfeed.level", "light", absence_, kFirstOperation),
         409, unavailable},
        {"plugin not loaded, stale", "POST", "/sync/settings",
         write_body("limiter.enabled", true, absence_ + 1, kFirstOperation), 412, stale_body},
        {"assignments not loaded", "POST", "/sync/assignments", assignment, 409, unavailable},
        {"assignments not loaded, stale", "DELETE", "/sync/assignments",
         [&] {
             // Deleting names no preset, so the member is taken out of a copy. The lambda is
             // called on the spot to do that inside the table's braces.
             json::Value b = stale_assignment;
             b.erase("preset");
             return b;
         }(),
         412, stale_body},
        {"revision 2^53", "POST", "/sync/settings",
         write_body("advanced.matched", true, 9007199254740992ull, kFirstOperation), 400,
         {{"error", "expected expected_revision a Revision and operation a UUID"}}},
        {"revision 2^53 - 1 reads", "POST", "/sync/settings",
         write_body("advanced.matched", true, 9007199254740991ull, kFirstOperation), 412, stale_body},
        {"null value", "POST", "/sync/settings", write_body("advanced.matched", nullptr, absence_, kFirstOperation), 400,
         {{"error", "expected no nulls"}}},
        {"not a UUID", "POST", "/sync/settings",
         write_body("advanced.matched", true, absence_, "0f8fad5b-d9cb-069f-a165-70867728950e"), 400,
         {{"error", "expected expected_revision a Revision and operation a UUID"}}},
        {"no such route", "DELETE", "/sync/settings", write_body("advanced.matched", true, absence_, kFirstOperation),
         404, {{"error", "no route DELETE /sync/settings"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto reply = call(c.method, c.target, json::write(c.body));
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, c.status);
        EXPECT_EQ(reply->body, sorted_text(c.reply));
        // A 412 body names the target's revision, but the Korvel-Revision header must be missing
        // from a refusal all the same.
        EXPECT_EQ(reply->count("Korvel-Revision"), 0);
    }
    EXPECT_EQ(revision(), before);
    EXPECT_EQ(get_json("/sync/state"), snapshot_before);
    EXPECT_FALSE(std::filesystem::exists(data_ / "zov.json"));
}

TEST_F(SyncRoutes, AFailedSaveLeavesTheStoreAndTheTokenAsTheyWere) {
    const std::uint64_t before = revision();
    block_saves(data_);
    const json::Value body = write_body("advanced.level_match", false, absence_, kFirstOperation);
    auto failed = post_setting(body);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->status, 500);
    EXPECT_EQ(error_of(*failed).rfind("save " + (data_ / "zov.json").string() + ": ", 0), 0u) << failed->body;
    EXPECT_EQ(revision(), before);
    json::Value entry = get_json("/sync/state")["settings"]["advanced.level_match"];
    // Token and operation must both be untouched. Had the operation been recorded, sending the
    // same body again would be taken for a repeat and answered without saving.
    EXPECT_EQ(entry["revision"], absence_);
    EXPECT_TRUE(entry["operation"].is_null());
    EXPECT_EQ(entry["value"], true);

    // The same write goes through once the file can be written: it was never recorded.
    unblock_saves(data_);
    // The very same body works because its token is still right, and it lands at before + 1: the
    // failed try used up no revision.
    auto landed = post_setting(body);
    ASSERT_TRUE(landed);
    EXPECT_EQ(landed->status, 200) << landed->body;
    EXPECT_EQ(json::parse(landed->body)["revision"], before + 1);
}

TEST_F(SyncRoutes, APluginSettingLandsInTheStoredSettingsWithoutAPresetList) {
    EventReader events(daemon_->port());
    ASSERT_TRUE(events.wait_for("event: volume\ndata: null\n\n"));
    const std::uint64_t landed = revision() + 1;
    auto reply = post_setting(write_body("limiter.enabled", false, absence_, kFirstOperation));
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->status, 200) << reply->body;
    EXPECT_EQ(reply->header("Korvel-Revision"), std::to_string(landed));
    EXPECT_EQ(json::parse(reply->body)["value"], false);
    // Only the member written changes; the plugin's other settings stay.
    EXPECT_EQ(state_file()["plugins"]["limiter"], (json::Value{{"enabled", false}, {"extra_loudness_db", 0.0}}));
    EXPECT_EQ(get_json("/sync/state")["settings"]["limiter.enabled"],
              (json::Value{{"available", true}, {"operation", kFirstOperation}, {"revision", landed}, {"value", false}}));

    const std::string id = "\nid: " + std::to_string(landed) + "\n";
    ASSERT_TRUE(events.wait_for("event: sync" + id));
    // Both frames carry the same id, so their places in the stream show the order. A missing state
    // frame gives npos, the largest value, and fails here as well.
    EXPECT_LT(events.received().find("event: state" + id), events.received().find("event: sync" + id));
    // A presets frame would come before the sync frame of the same write, as it does for
    // advanced.matched, so with sync here there is none left to wait for.
    EXPECT_EQ(events.received().find("event: presets" + id), std::string::npos);
}

TEST_F(SyncRoutes, OrdinaryWritesStampWhatTheyChangeAndSayNothingOtherwise) {
    EventReader events(daemon_->port());
    ASSERT_TRUE(events.wait_for("event: volume\ndata: null\n\n"));
    // With the store at 3, /enabled takes 4 and /advanced takes 5. The sync ids are then 3, from
    // the opening frame, and 5, with no 4 between them.
    const std::uint64_t first = revision() + 1;
    ASSERT_EQ(call("POST", "/enabled", R"({"enabled":false})")->status, 200);
    ASSERT_EQ(call("POST", "/advanced", R"({"level_match":false})")->status, 200);
    const std::string id = "\nid: " + std::to_string(first + 1) + "\n";
    ASSERT_TRUE(events.wait_for("event: sync" + id));
    // The switch is not synced: its write sent no "sync" frame; frames leave in order,
    // so the later write's frame having come settles that.
    EXPECT_EQ(events.ids_of("sync"), (std::vector<std::uint64_t>{first - 1, first + 1}));
    json::Value snapshot = get_json("/sync/state");
    // A write through the ordinary route names no operation, so the entry holds null, yet its
    // token moves: a sync write that still expects the old one would be stale.
    EXPECT_EQ(snapshot["settings"]["advanced.level_match"],
              (json::Value{{"available", true}, {"operation", nullptr}, {"revision", first + 1}, {"value", false}}));
    // Tokens belong to single settings: the write of level_match leaves that of matched where it
    // was, though both live in the same advanced object.
    EXPECT_EQ(snapshot["settings"]["advanced.matched"]["revision"], absence_);
}

// The stored settings must be in place before the daemon starts on them. That is why SetUp does
// nothing here and each test starts its daemon through start_on.
class SyncToStoredSettings : public SyncRoutes {
protected:
    void SetUp() override {}
    // Writes a complete store in which limiter is the one part that varies, then starts a daemon
    // on it and takes its epoch and token afresh. The folder is made here because the first time
    // no daemon has run in it yet.
    void start_on(const json::Value& limiter) {
        std::filesystem::create_directories(data_);
        json::Value file{{"enabled", true},
                         {"selected", "flat"},
                         {"advanced", {{"matched", false}, {"level_match", true}, {"volume", "auto"}}},
                         {"plugins", {{"limiter", limiter}}},
                         {"presets", json::Value::array({{{"id", "flat"},
                                                          {"name", "Flat"},
                                                          {"kind", "parametric"},
                                                          {"auto_preamp", true},
                                                          {"builtin", false},
                                                          {"global", 0.0},
                                                          {"bands", json::Value::array()}}})}};
        write_file(data_ / "zov.json", json::write_pretty(file));
        start_with_epoch();
    }
};

TEST_F(SyncToStoredSettings, SettingsThatAreNoObjectOrThatThePluginRefusesStayAsTheyWere) {
    struct Case {
        json::Value stored;
        int status;
        std::string error;
    };
    // An array has no place for a named member, and the trouble lies in the store, not in the
    // request, hence 500. In the second row the write touches enabled alone, but extra_loudness_db
    // beside it is the text loud, so the plugin refuses the settings as a whole with 400.
    const Case cases[] = {
        {json::Value::array({1}), 500, "stored settings of limiter aren't an object"},
        {{{"enabled", true}, {"extra_loudness_db", "loud"}}, 400, "extra_loudness_db must be 0 to 3 dB in 0.1 dB steps"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        start_on(c.stored);
        const std::uint64_t before = revision();
        const json::Value file_before = state_file();
        auto reply = post_setting(write_body("limiter.enabled", false, absence_, kFirstOperation));
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, c.status);
        EXPECT_EQ(error_of(*reply), c.error);
        EXPECT_EQ(revision(), before);
        EXPECT_EQ(state_file(), file_before);
        EXPECT_EQ(get_json("/sync/state")["settings"]["limiter.enabled"]["revision"], absence_);
        // Lets go of this round's daemon before the next round writes the same file again and
        // starts another on the same folder.
        daemon_.reset();
    }
}

}  // namespace sync_routes_test
}  // namespace
}  // namespace korvel::testing
