// The store's shared members: copies share until one changes, and a shared JSON value
// reads as the value it holds wherever a JSON value is made from it.

#include "zov/support/copy_on_write.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "base/json.h"

namespace zov {
namespace {
namespace copy_on_write_test {

namespace json = korvel::json;

TEST(CopyOnWrite, ACopyGetsAValueOfItsOwnOnlyWhenItChangesAShared) {
    CopyOnWrite<std::vector<int>> first(std::vector<int>{1, 2});
    CopyOnWrite<std::vector<int>> second = first;
    EXPECT_TRUE(second.shares_with(first));
    // The count belongs to the type and not to one holder, so it is read here and compared as a
    // difference.
    const auto clones = CopyOnWrite<std::vector<int>>::clones();
    second.edit().push_back(3);
    EXPECT_EQ(*first, (std::vector<int>{1, 2})) << "the other holder keeps what it had";
    EXPECT_EQ(*second, (std::vector<int>{1, 2, 3}));
    EXPECT_FALSE(second.shares_with(first));
    // The first edit ended the sharing, so this one finds a sole holder and the count stays one
    // above the reading.
    second.edit().push_back(4);
    EXPECT_EQ(CopyOnWrite<std::vector<int>>::clones(), clones + 1) << "a value held alone is changed in place";
}

TEST(CopyOnWrite, ASharedJsonValueMakesTheValueItHolds) {
    const json::Value values[] = {json::Value(), json::Value::object(), json::parse(R"({"queue": [1, {"a": null}]})"),
                                  json::parse(R"([1, 2])"), json::Value("text"), json::Value(7)};
    for (const json::Value& value : values) {
        SCOPED_TRACE(json::write(value));
        const CopyOnWrite<json::Value> shared(value);
        // Copy-initialisation, assignment to a member and explicit construction can each choose
        // another constructor or conversion, so the three are checked apart, for null, objects, an
        // array, a string and a number.
        const json::Value copied = shared;
        EXPECT_EQ(copied, value);
        json::Value member;
        member["x"] = shared;
        EXPECT_EQ(member["x"], value);
        EXPECT_EQ(json::Value(shared), value);
    }
    // The wrapper also converts when it holds a map and not a JSON value: the map's keys become
    // the object's members.
    const CopyOnWrite<std::map<std::string, json::Value>> settings(
        std::map<std::string, json::Value>{{"limiter", json::parse(R"({"enabled": true})")}});
    const json::Value object = settings;
    EXPECT_EQ(object, json::parse(R"({"limiter": {"enabled": true}})"));
}

}  // namespace copy_on_write_test
}  // namespace
}  // namespace zov
