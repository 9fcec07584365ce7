/*
 * Builds small routing tables in memory and checks which row a method and path reach, with no
 * server or socket involved. Table cases run through answer(), which flattens the routed result
 * into one string, while naming() makes handlers that report their own name and captured
 * parameters, so one comparison proves both the choice of row and the captures. Stream rows are
 * checked through find(), because handle() gives no route for them. FROM_PHONE is state outside
 * the router that changes what handle() answers, so the local-only test sets it before each case
 * and clears it afterwards.
 */
#include "zov/http/router.h"

#include <gtest/gtest.h>

namespace zov {
namespace {
namespace router_test {

// A refusal reads like "404 no route GET /". Anything else has to hold a JSON value: std::get
// throws for another alternative, which fails the test.
std::string answer(const Router& router, std::string_view method, std::string_view path) {
    Routed routed = router.handle(method, path, "", "");
    if (auto* refusal = std::get_if<StatusText>(&routed)) return std::to_string(refusal->status) + " " + refusal->text;
    return korvel::json::write(std::get<korvel::json::Value>(routed));
}

// The name is captured by value because the handler outlives the argument. An empty capture shows
// as [""], which keeps it distinct from no capture, [].
Handler naming(std::string name) {
    return [name](const Call& call) {
        korvel::json::Value params = korvel::json::Value::array();
        for (auto p : call.params) params.push_back(std::string(p));
        return Routed(korvel::json::Value{{"route", name}, {"params", params}});
    };
}

TEST(Router, FixedSegmentsWinOverParametersAndMisfitsAreNoRoute) {
    Router router;
    // Added before the fixed row it overlaps, so "/presets/draft" reaching "end draft" shows that
    // the kind of segment decides and not the order of adding.
    router.add("DELETE", "/presets/{id}", naming("delete"));
    router.add("DELETE", "/presets/draft", naming("end draft"));
    router.add("POST", "/plugins/{id}", naming("configure"));
    router.add("POST", "/plugins/{id}/retry", naming("retry"));
    router.add("GET", "/presets/{id}/export", naming("export"));
    // A prefix row takes a method that add() refuses, such as PATCH, and whatever follows the
    // first segment, and it captures nothing.
    router.add_prefix("sweep-tune", naming("sweep"));

    struct Case {
        const char* method;
        const char* path;
        std::string expected;
    };
    // An empty segment still fills {id}. Methods and paths compare by exact case, %65 is not
    // decoded to "e", and HEAD does not fall back to the GET row.
    const Case cases[] = {
        {"DELETE", "/presets/draft", R"({"route":"end draft","params":[]})"},
        {"DELETE", "/presets/abc", R"({"route":"delete","params":["abc"]})"},
        {"POST", "/plugins/limiter/retry", R"({"route":"retry","params":["limiter"]})"},
        {"GET", "/presets/x/export", R"({"route":"export","params":["x"]})"},
        {"GET", "/presets//export", R"({"route":"export","params":[""]})"},
        {"GET", "/presets//x", "404 no route GET /presets//x"},
        {"HEAD", "/presets/x/export", "404 no route HEAD /presets/x/export"},
        {"get", "/presets/x/export", "404 no route get /presets/x/export"},
        {"GET", "/Presets/x/export", "404 no route GET /Presets/x/export"},
        {"GET", "/presets/x/%65xport", "404 no route GET /presets/x/%65xport"},
        {"PUT", "/presets/abc", "404 no route PUT /presets/abc"},
        {"POST", "/plugins", "404 no route POST /plugins"},
        {"PATCH", "/sweep-tune/any/rest", R"({"route":"sweep","params":[]})"},
        {"GET", "/", "404 no route GET /"},
    };
    for (const auto& c : cases) EXPECT_EQ(answer(router, c.method, c.path), c.expected) << c.method << " " << c.path;
}

TEST(Router, PathsAreNormalisedAndCutIntoSegments) {
    EXPECT_EQ(normalise_path("//presets/"), "/presets");
    EXPECT_EQ(normalise_path(""), "/");
    EXPECT_EQ(normalise_path("///"), "/");
    // The inner double slash gives an empty segment, but the trailing slash gives none. The root
    // below gives one empty segment, not an empty list.
    EXPECT_EQ(split_segments("/a//b/"), (std::vector<std::string_view>{"a", "", "b"}));
    EXPECT_EQ(split_segments("/"), (std::vector<std::string_view>{""}));
}

TEST(Router, RowsAreOnlyGetPostAndDelete) {
    Router router;
    // A wrong method throws while the table is being built, so it shows before a request can miss.
    EXPECT_THROW(router.add("PUT", "/presets", naming("put")), std::logic_error);
    EXPECT_THROW(router.add("HEAD", "/state", naming("head")), std::logic_error);
}

// A rest parameter takes one segment or more, slashes and empty segments included, and
// binds more weakly than a one-segment parameter. Stream rows are found, never handled.
TEST(Router, RestParametersTakeTheRestAndStreamRowsAreOnlyFound) {
    Router router;
    router.add("DELETE", "/streaming/login/{service...}", naming("sign out"));
    router.add("DELETE", "/streaming/login/{service}/now", naming("now"));
    router.add("GET", "/files/{name...}", stream([](StreamCall) {}));
    router.add("GET", "/files/index", naming("index"));
    // A rest parameter has to be the last segment, since it would swallow whatever followed it.
    EXPECT_THROW(router.add("GET", "/a/{rest...}/b", naming("bad")), std::logic_error);

    struct Case {
        const char* method;
        const char* path;
        std::string expected;
    };
    // In "/streaming/login//x" the rest is an empty segment and "x", joined again as "/x".
    // "/streaming/login" leaves the rest no segment at all, so it misses. "/files/a/b" does match
    // the stream row, yet handle() answers 404.
    const Case cases[] = {
        {"DELETE", "/streaming/login/apple", R"({"route":"sign out","params":["apple"]})"},
        {"DELETE", "/streaming/login/a/b", R"({"route":"sign out","params":["a/b"]})"},
        {"DELETE", "/streaming/login//x", R"({"route":"sign out","params":["/x"]})"},
        {"DELETE", "/streaming/login/a/now", R"({"route":"now","params":["a"]})"},
        {"DELETE", "/streaming/login", "404 no route DELETE /streaming/login"},
        {"GET", "/files/index", R"({"route":"index","params":[]})"},
        {"GET", "/files/a/b", "404 no route GET /files/a/b"},
    };
    for (const auto& c : cases) EXPECT_EQ(answer(router, c.method, c.path), c.expected) << c.method << " " << c.path;

    auto found = router.find("GET", "/files/a//b");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->action->kind, RowKind::stream);
    EXPECT_EQ(found->params, (std::vector<std::string>{"a//b"}));
    found = router.find("DELETE", "/streaming/login/tidal");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->action->kind, RowKind::reply);
    EXPECT_FALSE(router.find("POST", "/files/a"));
}

// A first segment kept for the local application: phones are refused before any row is
// looked at, and misses read with the first segment and the rest.
TEST(Router, LocalOnlyPathsRefusePhonesAndNameTheRestOnAMiss) {
    Router router;
    router.local_only("sound-check", StatusText{403, "Sound check is the computer's only"});
    router.add("GET", "/sound-check", naming("status"));
    router.add("POST", "/sound-check/tone", naming("tone"));
    router.add("DELETE", "/sound-check/session", naming("end"));
    router.add("GET", "/state", naming("state"));

    struct Case {
        bool phone;
        const char* method;
        const char* path;
        std::string expected;
    };
    // A miss prints the first segment, a slash and the rest, so a bare "/sound-check" gains a
    // trailing slash. The whole first segment must match: "/sound-checks" is not kept from phones
    // and misses in the ordinary form.
    const Case cases[] = {
        {false, "GET", "/sound-check", R"({"route":"status","params":[]})"},
        {false, "POST", "/sound-check/tone", R"({"route":"tone","params":[]})"},
        {false, "POST", "/sound-check", "404 no route POST /sound-check/"},
        {false, "PUT", "/sound-check", "404 no route PUT /sound-check/"},
        {false, "GET", "/sound-check/a//b", "404 no route GET /sound-check/a//b"},
        {false, "DELETE", "/sound-check/tone", "404 no route DELETE /sound-check/tone"},
        {true, "GET", "/sound-check", "403 Sound check is the computer's only"},
        {true, "PUT", "/sound-check/anything/else", "403 Sound check is the computer's only"},
        {true, "GET", "/state", R"({"route":"state","params":[]})"},
        {true, "GET", "/sound-checks", "404 no route GET /sound-checks"},
    };
    for (const auto& c : cases) {
        FROM_PHONE = c.phone;
        EXPECT_EQ(answer(router, c.method, c.path), c.expected) << c.phone << " " << c.method << " " << c.path;
    }
    // The flag outlives this test, so leaving it set would make later tests on this thread run as
    // a phone. EXPECT_EQ does not leave the loop early, so a mismatch still gets here.
    FROM_PHONE = false;
}

}  // namespace router_test
}  // namespace
}  // namespace zov
