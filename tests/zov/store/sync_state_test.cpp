// The synced view of the store, the stamps every write leaves, and the snapshot that
// GET /sync/state serves.

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "zov/store/sync_state.h"

namespace zov {
namespace {
namespace sync_state_test {

// The returned predicate owns its set, moved into the capture, so it stays valid after this call
// returns. The id is copied to a string because a set of strings with the default ordering has no
// lookup by string_view.
PluginLoaded loaded_set(std::set<std::string> ids) {
    return [ids = std::move(ids)](std::string_view id) { return ids.contains(std::string(id)); };
}

// A store whose next write is the one a test makes on a copy.
struct Write {
    // Two values stored below do not fit their target: the number under "t2" and the word "loud".
    // The tests rely on them to show that such values count as absent.
    Store before = Store::fresh();
    Store next;
    Write() {
        before.plugins.edit()["context-eq"] = json::parse(R"({"tracks": {"t1": "p1", "t2": 7}, "albums": {}})");
        before.plugins.edit()["crossfeed"] = json::parse(R"({"level": "loud"})");
        // The copy is taken after the edits, so the two stores differ in revision alone until a
        // test changes next. The higher revision is what the stamps are expected to carry.
        next = before;
        next.revision = before.revision + 1;
    }
};

TEST(SyncState, FreshSnapshotReportsEveryTargetAtTheAbsenceRevision) {
    Store store = Store::fresh();
    store.plugins.edit()["crossfeed"] = json::parse(R"({"level": "medium"})");
    json::Value snap = sync_snapshot(store, loaded_set({"limiter"}));

    EXPECT_EQ(snap["assignments"], json::parse(R"({"album": {}, "artist": {}, "track": {}})"));
    EXPECT_FALSE(snap["assignments_available"].get<bool>());
    EXPECT_EQ(snap["revision"], store.revision);
    EXPECT_EQ(snap["absence_revision"], store.sync->absence_revision);
    ASSERT_TRUE(snap["epoch"].is_string());
    EXPECT_EQ(snap["epoch"], *store.sync->epoch);
    for (const SyncSetting& s : SYNC_SETTINGS) {
        const json::Value& e = snap["settings"][std::string(s.name)];
        EXPECT_EQ(e["revision"], store.sync->absence_revision) << s.name;
        EXPECT_TRUE(e["operation"].is_null()) << s.name;
    }
    // Stored but not loaded: not available, no value.
    EXPECT_EQ(snap["settings"]["crossfeed.level"], json::parse(R"({"available": false, "operation": null,
        "revision": )" + std::to_string(store.sync->absence_revision) + R"(, "value": null})"));
    EXPECT_EQ(snap["settings"]["limiter.enabled"]["value"], true);
    // The advanced settings belong to no plugin, so they have values although the loaded set names
    // limiter alone.
    EXPECT_EQ(snap["settings"]["advanced.level_match"]["value"], true);
    EXPECT_TRUE(snap["settings"]["advanced.matched"]["available"].get<bool>());
    // Members go out in byte order at every level.
    std::string text = json::write(snap);
    // find gives the first match, and the closing quote in the search text keeps "assignments"
    // from matching inside "assignments_available".
    EXPECT_LT(text.find("\"absence_revision\""), text.find("\"assignments\""));
    EXPECT_LT(text.find("\"assignments\""), text.find("\"assignments_available\""));
    EXPECT_LT(text.find("\"advanced.level_match\""), text.find("\"advanced.matched\""));

    // A store without an epoch reports 32 zeros, so the member stays a string.
    store.sync.edit().epoch.reset();
    EXPECT_EQ(sync_snapshot(store, loaded_set({}))["epoch"], std::string(32, '0'));
}

TEST(SyncState, SyncedViewKeepsOnlyStringsAndValuesTheSettingTakes) {
    Write w;
    // What does not fit is left out of the view instead of being carried as null, so the view and
    // synced_at agree: t2 is missing from the one and nullopt in the other.
    auto view = w.before.synced();
    EXPECT_EQ(view.at({"track", "t1"}), "p1");
    EXPECT_FALSE(view.contains({"track", "t2"})) << "a number is no assignment";
    EXPECT_FALSE(view.contains({"setting", "crossfeed.level"})) << "\"loud\" is not a crossfeed level";
    EXPECT_EQ(view.at({"setting", "limiter.enabled"}), true);
    EXPECT_EQ(w.before.synced_at("track", "t1"), json::Value("p1"));
    EXPECT_EQ(w.before.synced_at("track", "t2"), std::nullopt);
    EXPECT_EQ(w.before.synced_at("setting", "advanced.matched"), json::Value(false));
}

TEST(SyncState, StampingMarksExactlyTheTargetsWhoseValueChanged) {
    struct Case {
        const char* what;
        void (*change)(Store&);
        std::set<SyncMeta::Target> stamped;
    };
    // Synced values are compared, not raw JSON. Going from "loud" to "louder" or from 7 to 8
    // changes what is stored, but the target is absent before and after, so nothing is stamped.
    // Going from "loud" to "light" turns an absent target into one with a value, and that is
    // stamped.
    const Case cases[] = {
        {"volume change", [](Store& s) { s.software_volume["dev"] = Level{-6.0, false}; }, {}},
        {"crossfeed from one unknown word to another",
         [](Store& s) { s.plugins.edit()["crossfeed"]["level"] = "louder"; }, {}},
        {"crossfeed to a level", [](Store& s) { s.plugins.edit()["crossfeed"]["level"] = "light"; },
         {{"setting", "crossfeed.level"}}},
        {"non-string assignment changed", [](Store& s) { s.plugins.edit()["context-eq"]["tracks"]["t2"] = 8; }, {}},
        {"assignment added and one moved",
         [](Store& s) {
             s.plugins.edit()["context-eq"]["albums"]["a"] = "p2";
             s.plugins.edit()["context-eq"]["tracks"]["t1"] = "p3";
         },
         {{"album", "a"}, {"track", "t1"}}},
        {"assignment removed", [](Store& s) { s.plugins.edit()["context-eq"]["tracks"].erase("t1"); }, {{"track", "t1"}}},
        {"advanced flag", [](Store& s) { s.advanced.matched = true; }, {{"setting", "advanced.matched"}}},
        {"same value written again", [](Store& s) { s.plugins.edit()["limiter"]["enabled"] = true; }, {}},
    };
    for (const Case& c : cases) {
        Write w;
        c.change(w.next);
        EXPECT_EQ(w.next.stamp_sync(w.before), !c.stamped.empty()) << c.what;
        std::set<SyncMeta::Target> got;
        for (const auto& [target, token] : w.next.sync->tokens) {
            got.insert(target);
            // An ordinary write names no operation, so the token holds the new revision and
            // nullopt.
            EXPECT_EQ(token, (SyncToken{w.next.revision, std::nullopt})) << c.what;
        }
        // The set was gathered from all the store's tokens, so equality also proves that no extra
        // target was stamped.
        EXPECT_EQ(got, c.stamped) << c.what;
    }
}

TEST(SyncState, RemovedAssignmentStaysInTheSnapshotWithoutAPreset) {
    Write w;
    w.next.plugins.edit()["context-eq"]["tracks"].erase("t1");
    ASSERT_TRUE(w.next.stamp_sync(w.before));
    json::Value snap = sync_snapshot(w.next, loaded_set({"context-eq"}));
    EXPECT_TRUE(snap["assignments_available"].get<bool>());
    // The deleted key remains with a null preset and the revision of the deleting write, which
    // lets a reader tell it from a key that was never assigned.
    EXPECT_EQ(snap["assignments"]["track"],
              json::parse(R"({"t1": {"operation": null, "preset": null, "revision": )" +
                          std::to_string(w.next.revision) + "}}"));
    EXPECT_GT(w.next.revision, snap["absence_revision"].get<std::uint64_t>());
    // A setting's token never makes an assignment entry.
    w.next.sync.edit().set_token("setting", "limiter.enabled", w.next.revision, "op");
    // The count stays at one: the setting's token is left out, and t1 is still listed though
    // context-eq is not loaded in this call.
    EXPECT_EQ(sync_snapshot(w.next, loaded_set({}))["assignments"]["track"].size(), 1u);
}

}  // namespace sync_state_test
}  // namespace
}  // namespace zov
