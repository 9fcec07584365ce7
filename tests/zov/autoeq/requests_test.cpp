// The fit route's body and the message it becomes.

#include "base/json.h"
#include "zov/autoeq/requests.h"

#include <gtest/gtest.h>

namespace zov::import {
namespace {
namespace requests_test {

namespace json = korvel::json;

// Gives the message of the json::Error that parsing or reading the body throws, or "(read)" when
// the body is accepted, so a test can compare strings in both cases.
std::string refusal(std::string_view body) {
    try {
        read_fit_request(json::parse(body));
        return "(read)";
    } catch (const json::Error& e) {
        return e.what();
    }
}

// Members are written in alphabetical order, and whole numbers for bass and tilt become floating
// point: 2 is sent as 2.0. A null for bands counts as not given and leaves the member out, but 0
// is a given value and is passed on.
TEST(FitRequest, BecomesTheMessageWithBandsOnlyWhenGiven) {
    Measurement curve{{20.0, 21.5}, {-1.0, 0.25}};
    EXPECT_EQ(json::write(fit_message(curve, read_fit_request(json::parse(R"({"path":"p","bass":2,"tilt":-0.5})")))),
              R"({"bass":2.0,"equalization":[-1.0,0.25],"frequencies":[20.0,21.5],"tilt":-0.5,"type":"fit"})");
    EXPECT_EQ(json::write(fit_message(curve, read_fit_request(json::parse(R"({"path":"p","bass":0,"tilt":0,"bands":null})")))),
              R"({"bass":0.0,"equalization":[-1.0,0.25],"frequencies":[20.0,21.5],"tilt":0.0,"type":"fit"})");
    EXPECT_EQ(json::write(fit_message(curve, read_fit_request(json::parse(R"({"bands":0,"path":"p","bass":0,"tilt":0})")))),
              R"({"bands":0,"bass":0.0,"equalization":[-1.0,0.25],"frequencies":[20.0,21.5],"tilt":0.0,"type":"fit"})");
}

TEST(FitRequest, RefusesOtherMembersAndMissingOnes) {
    EXPECT_EQ(refusal(R"({"path":"p","bass":0,"tilt":0,"name":"x"})"),
              "unknown field `name`, expected one of `path`, `bass`, `tilt`, `bands`");
    EXPECT_EQ(refusal(R"({"path":"p","bass":0})"), "missing field `tilt`");
    // Only the refusal is checked here, not its wording.
    EXPECT_NE(refusal(R"({"path":"p","bass":0,"tilt":0,"bands":-1})"), "(read)");
    // The import body ignores what it does not know.
    EXPECT_EQ(read_import_request(json::parse(R"({"path":"a/b","name":"n","source":"s"})")).path, "a/b");
}

}  // namespace requests_test
}  // namespace
}  // namespace zov::import
