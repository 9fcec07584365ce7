// Reading, checking and applying conditional writes of synced targets.

#include <gtest/gtest.h>

#include <string>

#include "zov/http/reply_slots.h"
#include "zov/store/sync_writes.h"

namespace zov {
namespace {
namespace sync_writes_test {

// Both constants are valid in form, the epoch as 32 lower-case hex digits and the operation as a
// UUID, so a body built from them is refused for what a case puts in and not for these.
const std::string kEpoch = "0123456789abcdef0123456789abcdef";
const std::string kOp = "6f1c2b9e-3d4a-4b8c-9e2f-1a2b3c4d5e6f";

// Objects compare member order too; the daemon sorts its bodies as it writes them.
json::Value sorted(json::Value value) {
    json::sort_keys(value);
    return value;
}

// The revision goes in as raw JSON text, so a case can send -1 or 1.5, which the unsigned overload
// below could not express.
std::string with_precondition(std::string members, const std::string& revision, const std::string& op = kOp) {
    if (!members.empty()) members += ", ";
    return "{" + members + R"("epoch": ")" + kEpoch + R"(", "expected_revision": )" + revision +
           R"(, "operation": ")" + op + "\"}";
}

// Text such as "-1" does not convert to an integer and picks the overload above; a call with
// members alone lands here, because this one has the default revision.
std::string with_precondition(std::string members, std::uint64_t revision = 5, const std::string& op = kOp) {
    return with_precondition(std::move(members), std::to_string(revision), op);
}

TEST(SyncWriteParse, RefusesWithTheFirstFailingRule) {
    struct Case {
        const char* method;
        const char* route;
        std::string body;
        StatusText refusal;
    };
    const std::string one_assignment = "expected one assignment: a scope (track, album or artist) and a key";
    const std::string preset_rule = "expected a preset to set, none to delete";
    const std::string revision_rule = "expected expected_revision a Revision and operation a UUID";
    // The order of the checks shows in bodies that break two rules. The "loud" crossfeed level
    // also lacks epoch, expected_revision and operation, yet it gets 400 for its value and not
    // 428, so the value is checked before the precondition. Status 0 marks a body that must be
    // accepted. The largest revision taken is 2^53 - 1, the end of the range in which a double
    // holds integers exactly: 9007199254740991 passes and one more is refused.
    const Case cases[] = {
        {"POST", "settings", "[1]", {400, "expected a JSON object"}},
        {"POST", "settings", R"({"field": "limiter.enabled", "value": null})", {400, "expected no nulls"}},
        {"POST", "settings", R"({"fieldd": 1})", {400, "invalid JSON: unknown field `fieldd`, expected one of "
                                                        "`scope`, `key`, `preset`, `field`, `value`, `epoch`, "
                                                        "`expected_revision`, `operation`"}},
        {"POST", "settings", with_precondition(R"("field": "limiter.enabled", "value": true)", "-1"),
         {400, "invalid JSON: invalid value: integer `-1`, expected a non-negative integer for `expected_revision`"}},
        {"POST", "settings", R"({"field": "crossfeed.level", "value": "loud"})", {400, "expected a value that field takes"}},
        {"POST", "settings", R"({"field": "limiter.enabled", "value": 1})", {400, "expected a value that field takes"}},
        {"POST", "settings", R"({"field": "volume", "value": true})", {400, "expected one synced setting's field"}},
        {"POST", "settings", R"({"field": "limiter.enabled", "value": true, "key": "x"})",
         {400, "expected one synced setting's field"}},
        {"POST", "assignments", R"({"scope": "Track", "key": "k", "preset": "p"})", {400, one_assignment}},
        {"POST", "assignments", R"({"scope": "track", "key": "", "preset": "p"})", {400, one_assignment}},
        {"POST", "assignments", R"({"scope": "track", "key": "k", "preset": ""})", {400, preset_rule}},
        {"DELETE", "assignments", R"({"scope": "track", "key": "k", "preset": "p"})", {400, preset_rule}},
        {"POST", "assignments", R"({"scope": "track", "key": "k", "preset": "p", "epoch": ")" + kEpoch + "\"}",
         {428, "a write needs epoch, expected_revision and operation"}},
        {"POST", "settings", with_precondition(R"("field": "limiter.enabled", "value": true)", "1.5"),
         {400, "invalid JSON: invalid type: floating point, expected a non-negative integer for `expected_revision`"}},
        {"POST", "assignments", with_precondition(R"("scope": "album", "key": "k", "preset": "p")"), {0, ""}},
        {"POST", "settings",
         R"({"field": "limiter.enabled", "value": true, "epoch": "0123456789ABCDEF0123456789abcdef", )"
         R"("expected_revision": 1, "operation": ")" + kOp + "\"}",
         {400, "expected an epoch from GET /sync/state"}},
        {"POST", "settings", with_precondition(R"("field": "limiter.enabled", "value": true)", 9007199254740992ull),
         {400, revision_rule}},
        {"POST", "settings", with_precondition(R"("field": "limiter.enabled", "value": true)", 9007199254740991ull),
         {0, ""}},
    };
    for (const Case& c : cases) {
        // A refusal can leave a reply body in the slots, which outlive the call, so they are
        // emptied before each parse.
        clear_reply_slots();
        auto parsed = SyncWrite::parse(c.method, c.route, c.body);
        if (c.refusal.status == 0) {
            EXPECT_TRUE(std::holds_alternative<SyncWrite>(parsed)) << c.body;
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<StatusText>(parsed)) << c.body;
        EXPECT_EQ(std::get<StatusText>(parsed), c.refusal) << c.body;
    }
    clear_reply_slots();
    // The returned refusal is not looked at here; what counts is the body that the parse leaves in
    // the reply slot, whose code names the missing precondition.
    SyncWrite::parse("POST", "assignments", R"({"scope": "track", "key": "k", "preset": "p"})");
    auto body = take_reply_body();
    ASSERT_TRUE(body.has_value());
    EXPECT_EQ((*body)["code"], "precondition_required");
}

TEST(SyncWriteParse, OperationMustBeAUuid) {
    struct Case {
        const char* op;
        bool ok;
    };
    // The all-zero and all-f UUIDs pass although they have no ordinary version digit, the latter
    // in lower case only. Other UUIDs may use either case, but the third group must open with a
    // version, where 0 and 9 are refused, and the fourth with a variant, where c is refused. The
    // last three cases have a digit that is not hex, a hyphen one place late and a digit missing.
    const Case cases[] = {
        {"00000000-0000-0000-0000-000000000000", true},
        {"ffffffff-ffff-ffff-ffff-ffffffffffff", true},
        {"FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF", false},
        {"6F1C2B9E-3D4A-4B8C-9E2F-1A2B3C4D5E6F", true},
        {"6f1c2b9e-3d4a-0b8c-9e2f-1a2b3c4d5e6f", false},
        {"6f1c2b9e-3d4a-9b8c-9e2f-1a2b3c4d5e6f", false},
        {"6f1c2b9e-3d4a-4b8c-ce2f-1a2b3c4d5e6f", false},
        {"6f1c2b9e-3d4a-4b8c-9e2f-1a2b3c4d5e6g", false},
        {"6f1c2b9e3-d4a-4b8c-9e2f-1a2b3c4d5e6f", false},
        {"6f1c2b9e-3d4a-4b8c-9e2f-1a2b3c4d5e6", false},
    };
    for (const Case& c : cases) {
        // Expected revision 0 is itself valid, so a refusal here comes from the operation.
        auto parsed = SyncWrite::parse("DELETE", "assignments",
                                       with_precondition(R"("scope": "artist", "key": "k")", 0, c.op));
        EXPECT_EQ(std::holds_alternative<SyncWrite>(parsed), c.ok) << c.op;
    }
    auto parsed = SyncWrite::parse("DELETE", "assignments", with_precondition(R"("scope": "artist", "key": "k")"));
    // This reference points into parsed, which has to stay alive while the fields are read.
    const SyncWrite& w = std::get<SyncWrite>(parsed);
    EXPECT_EQ(w.kind, "artist");
    EXPECT_EQ(w.key, "k");
    // A delete carries no value, and its receipt later gives the preset as null.
    EXPECT_FALSE(w.value.has_value());
    EXPECT_EQ(w.expected_revision, 5u);
}

SyncWrite write_of(const char* method, const char* route, const std::string& members, std::uint64_t revision) {
    // std::get throws when the parse was refused, so a malformed body fails the test here instead
    // of yielding a half-filled write.
    return std::get<SyncWrite>(SyncWrite::parse(method, route, with_precondition(members, revision)));
}

TEST(SyncWriteCheck, PassesOnlyForTheCurrentEpochAndToken) {
    Store store = Store::fresh();
    store.sync.edit().epoch = kEpoch;
    // The write is built once against the absence revision and checked again after the token
    // moves, so the very same write goes from current to stale.
    SyncWrite w = write_of("POST", "settings", R"("field": "crossfeed.level", "value": "light")",
                           store.sync->absence_revision);
    EXPECT_EQ(w.check(store), std::nullopt) << "a never-written target takes the absence revision";

    // Once the target has a token, expected_revision is compared with that and no longer with the
    // absence revision. The epoch still matches, so the 412 comes from the token alone.
    store.sync.edit().set_token("setting", "crossfeed.level", store.revision + 3, std::nullopt);
    clear_reply_slots();
    EXPECT_EQ(w.check(store), (StatusText{412, "the epoch or the target's token moved on: nothing saved"}));
    auto body = take_reply_body();
    ASSERT_TRUE(body.has_value());
    // The body gives the token's present revision, not the one that was sent, so a client learns
    // what the target moved to.
    EXPECT_EQ(sorted(*body), json::parse(R"({"code": "stale_precondition", "epoch": ")" + kEpoch +
                                 R"(", "error": "the epoch or the target's token moved on: nothing saved",
                                 "revision": )" + std::to_string(store.revision + 3) + "}"));

    Store no_epoch = Store::fresh();
    no_epoch.sync.edit().epoch.reset();
    SyncWrite zeros = w;
    // These zeros equal what a snapshot shows for a missing epoch, and the revision is right too,
    // so the refusal proves that the zeros are not accepted as an epoch.
    zeros.epoch = std::string(32, '0');
    zeros.expected_revision = no_epoch.sync->absence_revision;
    clear_reply_slots();
    EXPECT_TRUE(zeros.check(no_epoch).has_value()) << "without an epoch every write is stale";
    EXPECT_EQ((*take_reply_body())["epoch"], std::string(32, '0'));
}

TEST(SyncWriteReceipt, NamesTheTargetAndItsValueAndRecognisesRepeats) {
    Store store = Store::fresh();
    store.sync.edit().epoch = kEpoch;
    SyncWrite set = write_of("POST", "assignments", R"("scope": "album", "key": "k", "preset": "flat")", 1);
    // Here albums holds text where an object belongs. The change replaces it with an object
    // holding the key and adds the two missing scopes as empty objects.
    json::Value settings = json::parse(R"({"albums": "x"})");
    set.change_settings(settings);
    EXPECT_EQ(sorted(settings), json::parse(R"({"albums": {"k": "flat"}, "artists": {}, "tracks": {}})"));
    store.plugins.edit()["context-eq"] = settings;
    // Set by hand as a committed write would leave it: the target's token records this write's
    // operation, next to the value stored above.
    store.sync.edit().set_token("album", "k", 42, kOp);

    // The comparison is on text, so it also fixes the form of the receipt: members in byte order
    // and no spaces.
    EXPECT_EQ(json::write(set.receipt(store, 42)),
              R"({"epoch":")" + kEpoch + R"(","key":"k","operation":")" + kOp + R"(","preset":"flat","revision":42,"scope":"album"})");
    EXPECT_TRUE(set.repeats(store));
    // Each altered copy differs from the stored write in one member, which shows that a repeat
    // needs both the same value and the same epoch.
    SyncWrite other_value = set;
    other_value.value = json::Value("p2");
    EXPECT_FALSE(other_value.repeats(store)) << "the target changed since";
    SyncWrite other_epoch = set;
    other_epoch.epoch = std::string(32, 'a');
    EXPECT_FALSE(other_epoch.repeats(store));

    // Deleting from a scope that is not stored leaves the settings untouched: no empty tracks
    // object is added, unlike the set above.
    SyncWrite remove = write_of("DELETE", "assignments", R"("scope": "track", "key": "gone")", 1);
    json::Value no_tracks = json::parse(R"({"albums": {"k": "flat"}})");
    remove.change_settings(no_tracks);
    EXPECT_EQ(no_tracks, json::parse(R"({"albums": {"k": "flat"}})"));
    EXPECT_EQ(remove.receipt(store, 43)["preset"], nullptr);
    EXPECT_EQ(remove.plugin(), std::optional<std::string_view>("context-eq"));

    // A setting's change replaces its own member and keeps its neighbours, here "other".
    SyncWrite level = write_of("POST", "settings", R"("field": "crossfeed.level", "value": "strong")", 1);
    json::Value crossfeed = json::parse(R"({"other": 1})");
    level.change_settings(crossfeed);
    EXPECT_EQ(sorted(crossfeed), json::parse(R"({"level": "strong", "other": 1})"));
    EXPECT_EQ(level.plugin(), std::optional<std::string_view>("crossfeed"));
    store.plugins.edit()["crossfeed"] = crossfeed;
    json::Value receipt = level.receipt(store, 44);
    EXPECT_EQ(receipt["field"], "crossfeed.level");
    EXPECT_EQ(receipt["value"], "strong");
    EXPECT_FALSE(receipt.contains("scope"));
}

TEST(SyncWriteAdvanced, SetsTheFlagAndResolvesPreamps) {
    Store store = Store::fresh();
    korvel::eq::Band boost;
    boost.frequency = 1000.0;
    boost.gain = 6.0;
    // With a single band the peak of the curve is known in advance, so the preamp can be checked
    // against a number.
    store.presets.edit()[0].preset.bands = {boost};
    SyncWrite w = write_of("POST", "settings", R"("field": "advanced.level_match", "value": false)", 1);
    // No plugin holds this flag, so the write goes through change_advanced, which edits the store
    // itself, and not through change_settings.
    EXPECT_EQ(w.plugin(), std::nullopt);
    // One call both sets the flag and resolves the preamps at the given rate; the test makes no
    // separate call to resolve them.
    w.change_advanced(store, 48000.0);
    EXPECT_FALSE(store.advanced.level_match);
    // A 6 dB bell peaks at 6 dB at its centre: the preamp takes it back.
    EXPECT_NEAR(store.presets[0].preset.global, -6.0, 1e-9);
}

}  // namespace sync_writes_test
}  // namespace
}  // namespace zov
