// Deleting a user preset and every reference that names it from a copy of the store.

#include <gtest/gtest.h>

#include <string>

#include "zov/store/preset_delete.h"

namespace zov {
namespace {
namespace preset_delete_test {

// Checks `delete_preset_from`, which edits the store it is given and returns a variant: a
// `PresetDeletion` when something was removed, or a `StatusText` when the request is refused. The
// presets made here carry their id as their name too, and go into a shared fixture that each test
// rebuilds or replaces with a fresh store, so one deletion can't affect another check. The tests
// cover the references taken off, where the selection lands, refusals, leftover references and the
// revision comparison.
NamedPreset user_preset(const std::string& id, Kind kind) {
    NamedPreset p;
    p.id = id;
    p.name = id;
    p.kind = kind;
    return p;
}

// User presets g1 (graphic), p1 (parametric), g2 (graphic) after the default "flat";
// references to p1 in every place that can hold one, and look-alikes that are not.
Store fixture() {
    Store store = Store::fresh();
    store.presets.edit().push_back(user_preset("g1", Kind::Graphic));
    store.presets.edit().push_back(user_preset("p1", Kind::Parametric));
    store.presets.edit().push_back(user_preset("g2", Kind::Graphic));
    store.plugins.edit()["zov.outputs"] = json::parse(R"({
        "dac": {"name": "DAC", "kind": "headphones", "correction": "p1"},
        "hdmi": {"name": null, "kind": null, "correction": "g1"},
        "odd": 5})");
    // "P1" differs in case, 5-like numbers and the string under "albums" have the wrong shape, and
    // "other" is not a map that is searched, so these must survive deleting p1.
    store.plugins.edit()["context-eq"] = json::parse(R"({
        "tracks": {"t1": "p1", "t2": "p1", "t3": "g1", "t4": "P1", "t5": 1},
        "albums": "not a map",
        "artists": {"a1": "p1"},
        "other": {"x": "p1"}})");
    store.plugins.edit()["per-device"] = json::parse(R"({"presets": {"dac": "p1", "hdmi": "g2"}, "memory": "p1"})");
    return store;
}

TEST(PresetDelete, TakesOffExactlyTheReferencesThatNameThePreset) {
    Store next = fixture();
    auto outcome = delete_preset_from(next, "p1");
    // Must come before `std::get`, which throws if the variant holds the refusal instead.
    ASSERT_TRUE(std::holds_alternative<PresetDeletion>(outcome));
    const auto& deletion = std::get<PresetDeletion>(outcome);
    EXPECT_TRUE(deletion.found);
    // "zov.outputs" is not in the expected list even though its content changes below.
    EXPECT_EQ(deletion.changed_plugins, (std::vector<std::string>{"context-eq", "per-device"}));

    // A correction keeps its key and becomes null, whereas the assignments in the two other
    // plugins lose their whole entry; "artists" stays as an empty map.
    EXPECT_EQ(next.plugins.edit()["zov.outputs"], json::parse(R"({
        "dac": {"name": "DAC", "kind": "headphones", "correction": null},
        "hdmi": {"name": null, "kind": null, "correction": "g1"},
        "odd": 5})"));
    EXPECT_EQ(next.plugins.edit()["context-eq"], json::parse(R"({
        "tracks": {"t3": "g1", "t4": "P1", "t5": 1},
        "albums": "not a map",
        "artists": {},
        "other": {"x": "p1"}})"));
    EXPECT_EQ(next.plugins.edit()["per-device"], json::parse(R"({"presets": {"hdmi": "g2"}, "memory": "p1"})"));
    // Four presets less p1 leaves flat, g1 and g2; stopping here on a mismatch keeps the indexing
    // below in range.
    ASSERT_EQ(next.presets.size(), 3u);
    EXPECT_EQ(next.presets[1].id, "g1");
    EXPECT_EQ(next.presets[2].id, "g2");
    EXPECT_EQ(next.selected, "flat") << "an unselected preset leaves the selection";
}

TEST(PresetDelete, SelectionMovesToTheFirstPresetOfTheSameKind) {
    struct Case {
        const char* what;
        std::vector<std::string> deleted;  // in order, the last one selected before its deletion
        std::string selected_after;
    };
    Store store = fixture();
    auto first_builtin = [&](Kind kind) {
        for (const NamedPreset& p : store.builtins)
            if (p.kind == kind) return p.id;
        return std::string();
    };
    // Second row traced: g2 is selected and deleted, then g1, and with no user graphic left the
    // selection falls to the first graphic built-in. The third row ends on "flat" because that
    // default is itself parametric.
    const Case cases[] = {
        {"graphic with user graphics left", {"g2"}, "g1"},
        {"graphic, none left", {"g2", "g1"}, first_builtin(Kind::Graphic)},
        {"parametric with a user parametric left", {"p1"}, "flat"},
        {"parametric, none left", {"flat", "p1"}, first_builtin(Kind::Parametric)},
    };
    for (const Case& c : cases) {
        Store next = fixture();
        for (const std::string& id : c.deleted) {
            next.selected = id;
            ASSERT_TRUE(std::holds_alternative<PresetDeletion>(delete_preset_from(next, id))) << c.what;
        }
        EXPECT_EQ(next.selected, c.selected_after) << c.what;
        EXPECT_NE(next.get(next.selected), nullptr) << c.what;
    }
    // With equal ids, a fallback that ignored the kind could pass both "none left" rows.
    EXPECT_NE(first_builtin(Kind::Graphic), first_builtin(Kind::Parametric));
}

TEST(PresetDelete, RefusalsAndPresetsAlreadyGone) {
    Store next = fixture();
    auto builtin = delete_preset_from(next, next.builtins.front().id);
    EXPECT_EQ(std::get<StatusText>(builtin), (StatusText{409, "built-in presets are read-only; save a copy instead"}));
    auto unknown = delete_preset_from(next, "nobody");
    EXPECT_EQ(std::get<StatusText>(unknown), (StatusText{404, R"(no preset "nobody")"}));

    // Only an album assignment still names a preset that is gone.
    Store gone = Store::fresh();
    gone.plugins.edit()["context-eq"] = json::parse(R"({"albums": {"a": "lost", "b": "flat"}})");
    auto cleaned = delete_preset_from(gone, "lost");
    ASSERT_TRUE(std::holds_alternative<PresetDeletion>(cleaned));
    // A leftover reference is enough for success, with `found` false; "nobody" had neither a
    // preset nor a reference, hence its 404.
    EXPECT_FALSE(std::get<PresetDeletion>(cleaned).found);
    EXPECT_EQ(gone.plugins.edit()["context-eq"], json::parse(R"({"albums": {"b": "flat"}})"));
    EXPECT_EQ(references_taken_off("lost"), R"(no preset "lost"; what named it is taken off)");

    // Two records under one id both go.
    Store twice = Store::fresh();
    twice.presets.edit().push_back(user_preset("dup", Kind::Parametric));
    twice.presets.edit().push_back(user_preset("dup", Kind::Graphic));
    ASSERT_TRUE(std::holds_alternative<PresetDeletion>(delete_preset_from(twice, "dup")));
    // Only the default preset remains; the two records differ in kind, so the id alone decides.
    EXPECT_EQ(twice.presets.size(), 1u);

    // No expected revision accepts the current one; a given revision has to equal it, so 9 against
    // 10 is refused.
    EXPECT_TRUE(revision_expected(std::nullopt, 10));
    EXPECT_TRUE(revision_expected(10, 10));
    EXPECT_FALSE(revision_expected(9, 10));
}

}  // namespace preset_delete_test
}  // namespace
}  // namespace zov
