/*
 * Registers a handful of routes and checks which handler answers a request and which path
 * parameters it receives. The handlers echo their own name and parameters as JSON, and a helper
 * flattens either outcome of Router::handle into one string, so hits and refusals share a single
 * table. A second test covers how paths are trimmed and cut into segments.
 */
#include "zov/router.h"

#include <gtest/gtest.h>

namespace zov {
namespace {

// A Routed holds either a refusal or a JSON value. The refusal is tested first because std::get
// throws on the wrong alternative.
std::string answer(const Router& router, std::string_view method, std::string_view path) {
    Routed routed = router.handle(method, path, "", "");
    if (auto* refusal = std::get_if<StatusText>(&routed)) return std::to_string(refusal->status) + " " + refusal->text;
    return korvel::json::write(std::get<korvel::json::Value>(routed));
}

Handler naming(std::string name) {
    return [name](const Call& call) {
        korvel::json::Value params = korvel::json::Value::array();
        for (auto p : call.params) params.push_back(std::string(p));
        return Routed(korvel::json::Value{{"route", name}, {"params", params}});
    };
}

TEST(Router, FixedSegmentsWinOverParametersAndMisfitsAreNoRoute) {
    Router router;
    // Added before /presets/draft on purpose of order: the first case below then shows that a
    // fixed segment wins even when the parameter route was registered earlier.
    router.add("DELETE", "/presets/{id}", naming("delete"));
    router.add("DELETE", "/presets/draft", naming("end draft"));
    router.add("POST", "/plugins/{id}", naming("configure"));
    router.add("POST", "/plugins/{id}/retry", naming("retry"));
    router.add("GET", "/presets/{id}/export", naming("export"));
    router.add_prefix("sweep-tune", naming("sweep"));

    struct Case {
        const char* method;
        const char* path;
        std::string expected;
    };
    // An empty segment doesn't fill {id}, so /presets//export finds no route. The prefix route
    // answers PATCH without naming a method, and hands over no parameters for the segments behind
    // it.
    const Case cases[] = {
        {"DELETE", "/presets/draft", R"({"route":"end draft","params":[]})"},
        {"DELETE", "/presets/abc", R"({"route":"delete","params":["abc"]})"},
        {"POST", "/plugins/limiter/retry", R"({"route":"retry","params":["limiter"]})"},
        {"GET", "/presets/x/export", R"({"route":"export","params":["x"]})"},
        {"GET", "/presets//export", "404 no route GET /presets//export"},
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
    // An inner empty segment is kept while the trailing slash adds none; the root is one empty
    // segment, not an empty list.
    EXPECT_EQ(split_segments("/a//b/"), (std::vector<std::string_view>{"a", "", "b"}));
    EXPECT_EQ(split_segments("/"), (std::vector<std::string_view>{""}));
}

}  // namespace
}  // namespace zov
