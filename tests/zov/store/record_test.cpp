// The store record: decoding, defaults, copying, and the sync stamps made with it.

#include <gtest/gtest.h>

#include "zov/store/store.h"

namespace zov {
namespace {
namespace record_test {

// Gives the message that decoding ends with, or an empty string when the text is accepted, so a
// case that should fail but decodes shows up as a mismatch.
std::string decode_error(const std::string& text) {
    try {
        Store::from_json(json::parse(text));
    } catch (const json::Error& e) {
        return e.what();
    }
    return "";
}

TEST(StoreRecord, TheLeastFileTakesTheDefaultsOfAbsentMembers) {
    Store store = Store::from_json(json::parse(R"({"enabled": false, "selected": "flat", "presets": []})"));
    EXPECT_FALSE(store.enabled);
    EXPECT_EQ(store.advanced, (Advanced{false, false, VolumeMode::Auto})) << "no level match without \"advanced\"";
    EXPECT_TRUE(store.plugins.empty());
    EXPECT_TRUE(store.software_volume.empty());
    EXPECT_TRUE(store.apps.empty());
    EXPECT_TRUE(store.streaming->is_null());
    EXPECT_TRUE(remote_is_default(store.remote));
    EXPECT_TRUE(store.builtins.empty()) << "reading the file rebuilds them, not decoding";
    // The revision reported for targets that were never changed starts at the store's own.
    EXPECT_EQ(store.sync->absence_revision, store.revision);
    // Written back with exactly the five members that are always there.
    EXPECT_EQ(json::write(json::parse(store.encode())),
              R"({"advanced":{"level_match":false,"matched":false,"volume":"auto"},"enabled":false,"plugins":{},)"
              R"("presets":[],"selected":"flat"})");

    // The two ways to get a store differ here: a file without "advanced" reads level_match as
    // false, a fresh store has it true.
    EXPECT_TRUE(Store::fresh().advanced.level_match) << "a store made from nothing matches levels";
}

TEST(StoreRecord, UnknownMembersAreSkippedAndNotWrittenBack) {
    Store store = Store::from_json(
        json::parse(R"({"enabled": true, "selected": "flat", "presets": [], "future": {"x": 1}})"));
    // An unknown member doesn't make the file unreadable, but it is gone once the store is written
    // again.
    EXPECT_EQ(store.encode().find("future"), std::string::npos);
}

TEST(StoreRecord, AnArrayOfTheNineMembersReadsLikeTheObject) {
    // Positions stand for names here: enabled, selected, advanced, plugins, software_volume,
    // remote, apps, streaming, presets. The object below holds the same values, so the two must
    // encode alike.
    const std::string members =
        R"(true, "x", {"matched": true}, {"limiter": {"enabled": false}}, {"d": {"db": -1}}, {},)"
        R"( {"app": {"name": "A", "db": -2, "mute": false}}, {"queue": []}, [])";
    Store store = Store::from_json(json::parse("[" + members + "]"));
    Store object = Store::from_json(json::parse(R"({"enabled": true, "selected": "x", "advanced": {"matched": true},
        "plugins": {"limiter": {"enabled": false}}, "software_volume": {"d": {"db": -1}}, "remote": {},
        "apps": {"app": {"name": "A", "db": -2, "mute": false}}, "streaming": {"queue": []}, "presets": []})"));
    EXPECT_EQ(store.encode(), object.encode());
    // Cutting at the last comma drops the presets and leaves eight elements. Unlike the short
    // "advanced" array, the store's array takes no defaults and must have exactly nine.
    EXPECT_EQ(decode_error("[" + members.substr(0, members.rfind(',')) + "]"),
              "invalid length 8, expected struct Store with 9 elements");
    EXPECT_EQ(decode_error("[" + members + ", 1]"), "invalid length 10, expected struct Store with 9 elements");
}

TEST(StoreRecord, MembersOfTheWrongShapeMakeTheStoreUnreadable) {
    struct Case {
        const char* members;  // added to a readable store
        const char* error;
    };
    // A saved volume may leave out its mute, but an app's may not. Both refuse unknown members,
    // although the store around them skips its own.
    const Case cases[] = {
        {R"("advanced": [true, false, "auto", 1])", "invalid length 4, expected struct Advanced with 3 elements"},
        {R"("advanced": {"matched": 1})", "invalid type: integer, expected a boolean for `matched`"},
        {R"("advanced": {"volume": "loud"})", "unknown variant `loud`, expected one of `auto`, `hardware`, `software`"},
        {R"("software_volume": {"d": {"db": "x"}})", "invalid type: string, expected a number for `db`"},
        {R"("software_volume": {"d": {"gain": 1}})", "unknown field `gain`, expected one of `db`, `mute`"},
        {R"("apps": {"a": {"name": "A", "db": 0}})", "missing field `mute`"},
        {R"("apps": {"a": {"name": "A", "db": 0, "mute": false, "x": 1}})",
         "unknown field `x`, expected one of `name`, `db`, `mute`"},
        {R"("plugins": [])", "invalid type: array, expected a map for `plugins`"},
        {R"("remote": 5)", "invalid type: integer, expected struct Settings"},
    };
    // The member is added to three valid ones, so it alone can be the cause of the error.
    for (const Case& c : cases)
        EXPECT_EQ(decode_error(std::string(R"({"enabled": true, "selected": "flat", "presets": [], )") + c.members + "}"),
                  c.error)
            << c.members;
    // A positional "advanced" takes defaults for what it leaves off.
    Store store = Store::from_json(json::parse(R"({"enabled": true, "selected": "f", "presets": [], "advanced": [true]})"));
    // Only the first position is given, so matched is true and the other two take their defaults.
    EXPECT_EQ(store.advanced, (Advanced{true, false, VolumeMode::Auto}));
}

TEST(StoreRecord, RemoteSettingsAreLeftOutOnlyWhileTheyAreTheDefaults) {
    // Null counts as the defaults too, so a store that never had remote settings has none to
    // write.
    EXPECT_TRUE(remote_is_default(json::Value()));
    EXPECT_TRUE(remote_is_default(json::parse(R"({"enabled": false, "port": 7532, "phones": [], "fallback_port": 7533})")));
    // Each of these has one member that differs from the defaults or isn't among them, and one is
    // enough to keep the settings in the file.
    EXPECT_FALSE(remote_is_default(json::parse(R"({"port": 7540})")));
    EXPECT_FALSE(remote_is_default(json::parse(R"({"phones": [{"id": "a"}]})")));
    EXPECT_FALSE(remote_is_default(json::parse(R"({"hostname": "mac.example"})")));
    EXPECT_FALSE(remote_is_default(json::parse(R"({"guest_access": "full"})")));
}

TEST(StoreRecord, ACopyIsDeepButSharesThePhoneIndex) {
    Store store = Store::fresh();
    Store copy = store;
    // Editing the copy must give it its own list and plugins. The checks below find the first
    // store with its old name and an enabled limiter.
    copy.presets.edit()[0].name = "Changed";
    copy.plugins.edit()["limiter"]["enabled"] = false;
    EXPECT_EQ(store.presets[0].name, "Flat");
    EXPECT_EQ(store.plugins.edit()["limiter"]["enabled"], true);
    // The one part meant to stay common to both copies, unlike the presets and plugins above.
    EXPECT_TRUE(copy.members.shares_with(store.members));
}

TEST(SyncMeta, EachLoadHasItsOwnEpochAndUnchangedTargetsReportTheFirstRevision) {
    // Both start from the same revision, so only the epoch can tell the two loads apart.
    SyncMeta a = SyncMeta::boot(1000);
    SyncMeta b = SyncMeta::boot(1000);
    ASSERT_TRUE(a.epoch && b.epoch);
    EXPECT_EQ(a.epoch->size(), 32u);
    EXPECT_EQ(a.epoch->find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(*a.epoch, *b.epoch);

    // Nothing has been set for this target, so it reports the revision given at boot and no
    // operation.
    EXPECT_EQ(a.token("setting", "advanced.matched"), (SyncToken{1000, std::nullopt}));
    a.set_token("setting", "advanced.matched", 1001, "op-1");
    a.set_token("setting", "advanced.matched", 1002, std::nullopt);
    // A later stamp replaces the whole token: "op-1" doesn't linger when the second change comes
    // without an operation.
    EXPECT_EQ(a.token("setting", "advanced.matched"), (SyncToken{1002, std::nullopt}));
    // The kind is part of the key, so the same name under another kind is still unchanged.
    EXPECT_EQ(a.token("track", "advanced.matched"), (SyncToken{1000, std::nullopt}));
}

}  // namespace record_test
}  // namespace
}  // namespace zov
