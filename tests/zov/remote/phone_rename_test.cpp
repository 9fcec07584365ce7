// The body of a phone rename.

#include <gtest/gtest.h>

#include "base/json.h"
#include "zov/remote/phone_rename.h"

namespace zov {
namespace {
namespace phone_rename_test {

namespace json = korvel::json;

TEST(PhoneRename, RenameBodyTakesOneName) {
    EXPECT_EQ(read_rename_body(R"({"name": "Kitchen"})"), "Kitchen");
    EXPECT_EQ(read_rename_body(R"(["Kitchen"])"), "Kitchen");
    struct Case {
        const char* body;
        const char* error;
    };
    // The whole message is compared, so rewording an error in the reader means changing it here.
    // The list form has one place, for the name, and two elements are refused by their count.
    const Case cases[] = {
        {R"({"name": "a", "colour": 1})", "unknown field `colour`, expected `name`"},
        {R"({})", "missing field `name`"},
        {R"({"name": "a", "name": "b"})", "duplicate field `name`"},
        {R"({"name": 5})", "invalid type: integer, expected a string for `name`"},
        {R"(["a", "b"])", "invalid length 2, expected struct Rename with 1 element"},
    };
    for (const Case& c : cases) {
        try {
            read_rename_body(c.body);
            // Without this line a body that is wrongly accepted would throw nothing and the case
            // would pass unnoticed.
            ADD_FAILURE() << c.body << " was accepted";
        } catch (const json::Error& e) {
            EXPECT_STREQ(e.what(), c.error);
        }
    }
    // The object itself is valid; the text after it must still cause a refusal.
    EXPECT_THROW(read_rename_body(R"({"name": "a"} x)"), json::Error);
}

}  // namespace phone_rename_test
}  // namespace
}  // namespace zov
