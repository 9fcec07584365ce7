// The preview's staleness as JSON decides it: numbers by kind, objects whatever the
// order of their members, and a record or member that appears or goes counts.

#include <gtest/gtest.h>

#include <memory>

#include "zov/store/sweep_invalidates.h"
#include "zov/store/sweep_preview.h"

namespace zov {
namespace {
namespace invalidates_test {

// Makes a store with a preview for the output "dac". A null argument leaves the "zov.outputs" key
// out altogether, which is a different state from an empty object stored under it.
Store previewing(json::Value outputs) {
    Store store = Store::fresh();
    auto preview = std::make_shared<sweep_tune::Preview>();
    preview->uid = "dac";
    store.preview = preview;
    if (!outputs.is_null()) store.plugins.edit()["zov.outputs"] = std::move(outputs);
    return store;
}

// Within the record of "dac" the cases show correction and kind counting, while a change of limit
// from 1 to 2 does not. Presence counts apart from value: a member that is null and then gone is a
// change, and so is an empty record that appears.
TEST(SweepInvalidatesJson, ChangesAreJudgedStructurally) {
    struct Case {
        const char* what;
        json::Value before;  // "zov.outputs", null for none
        json::Value after;
        bool invalidates;
    };
    const Case cases[] = {
        {"an integer becomes a float", json::parse(R"({"dac":{"correction":1}})"), json::parse(R"({"dac":{"correction":1.0}})"), true},
        {"the same members in another order", json::Value{{"dac", {{"correction", {{"a", 1}, {"b", 2}}}}}},
         json::Value{{"dac", {{"correction", {{"b", 2}, {"a", 1}}}}}}, false},
        {"the record appears", json::Value::object(), json::parse(R"({"dac":{}})"), true},
        {"the record goes", json::parse(R"({"dac":{}})"), json::Value::object(), true},
        {"a null kind goes", json::parse(R"({"dac":{"kind":null}})"), json::parse(R"({"dac":{}})"), true},
        {"a null correction appears", json::parse(R"({"dac":{}})"), json::parse(R"({"dac":{"correction":null}})"), true},
        {"the outputs map appears empty", nullptr, json::Value::object(), false},
        {"another member of the record", json::parse(R"({"dac":{"limit":1}})"), json::parse(R"({"dac":{"limit":2}})"), false},
        {"a record that is not an object", json::parse(R"({"dac":3})"), json::parse(R"({"dac":4})"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both stores get the same preview uid, so the outputs are the only thing that differs
        // between them.
        EXPECT_EQ(sweep_tune::invalidates(previewing(c.before), previewing(c.after), "dac"), c.invalidates);
    }
}

TEST(SweepInvalidatesJson, SameJsonComparesKindsAndIgnoresMemberOrder) {
    EXPECT_FALSE(sweep_tune::same_json(json::parse("1"), json::parse("1.0")));
    // Signed and unsigned storage of 5 are the same integer; only integer against float is a
    // difference of kind.
    EXPECT_TRUE(sweep_tune::same_json(json::Value(std::int64_t{5}), json::Value(std::uint64_t{5})));
    // Converted to 64 unsigned bits, -1 becomes 18446744073709551615, so a comparison that merely
    // cast one side would wrongly find these equal.
    EXPECT_FALSE(sweep_tune::same_json(json::Value(std::int64_t{-1}), json::Value(std::uint64_t{18446744073709551615ull})));
    EXPECT_TRUE(sweep_tune::same_json(json::Value{{"a", {1, 2}}, {"b", nullptr}}, json::Value{{"b", nullptr}, {"a", {1, 2}}}));
    // Order is ignored for the members of an object but not for the elements of an array.
    EXPECT_FALSE(sweep_tune::same_json(json::Value{{"a", {1, 2}}}, json::Value{{"a", {2, 1}}}));
    EXPECT_FALSE(sweep_tune::same_json(json::Value{{"a", nullptr}}, json::Value::object()));
}

}  // namespace invalidates_test
}  // namespace
}  // namespace zov
