// How the real daemon's router reads paths and what it answers when nothing matches:
// the sentences a client sees.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.h"
#include "tests/zov/korveld/daemon_process.h"
#include "tests/zov/korveld/http_client.h"

namespace korvel::testing {
namespace {
namespace router_test {

// One daemon serves every case, so each case must leave it as the next expects: the only 200
// answers here are reads of `/state`, and both selects name a preset that does not exist.
TEST(Router, PathsAreNormalisedAndMissesNameMethodAndPath) {
    TempFolder dir;
    auto daemon = DaemonProcess::start_listening(dir.path() / "data");
    ASSERT_TRUE(daemon);
    const std::vector<std::pair<std::string, std::string>> json_type = {{"Content-Type", "application/json"}};

    struct Case {
        const char* method;
        const char* target;
        const char* body;
        int status;
        std::string error;  // empty: a 200 answer
    };
    const Case cases[] = {
        {"GET", "//state/", "", 200, ""},
        {"GET", "/state?anything=at&all", "", 200, ""},
        {"GET", "/state", "ignored body", 200, ""},
        {"GET", "/st%61te", "", 404, "no route GET /st%61te"},
        {"GET", "/State", "", 404, "no route GET /State"},
        {"PUT", "/state/", "", 404, "no route PUT /state"},
        {"GET", "/presets//x", "", 404, "no route GET /presets//x"},
        {"POST", "/events", "{}", 404, "no route POST /events"},
        {"DELETE", "/spectrum", "", 404, "no route DELETE /spectrum"},
        {"PUT", "/sound-check", "", 404, "no route PUT /sound-check/"},
        {"GET", "/sound-check/a/b", "", 404, "no route GET /sound-check/a/b"},
        {"POST", "/presets/select", R"({"id":"tab\there \"q\""})", 404, R"(no preset "tab\there \"q\"")"},
        {"POST", "/presets/select", R"({"id":"\u202eevil"})", 404, R"(no preset "\u{202e}evil")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.target);
        HttpConnection connection(daemon->port());
        // Both arms need one type, hence the empty list spelled through `decltype`; the GET with a
        // body therefore goes out without a content type.
        auto headers = std::string(c.method) == "POST" ? json_type : decltype(json_type){};
        auto reply = connection.exchange(c.method, c.target, headers, c.body);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, c.status) << reply->body;
        EXPECT_EQ(reply->header("Content-Type"), "application/json");
        json::Value body = json::parse(reply->body);
        if (c.error.empty()) {
            EXPECT_TRUE(body.contains("revision")) << reply->body;
        } else {
            // Comparing the whole object also fails on an extra field beside `error`. The inner
            // parentheses keep the macro from splitting its arguments at the comma within the
            // braces.
            EXPECT_EQ(body, (json::Value{{"error", c.error}}));
            EXPECT_EQ(reply->count("Korvel-Revision"), 0);
        }
    }
}

// Signing out of a streaming service is answered before the router: the service is
// matched exactly and echoed in quoted form when it is neither of the two.
TEST(Router, StreamingSignOutNamesTheTwoServices) {
    TempFolder dir;
    auto daemon = DaemonProcess::start_listening(dir.path() / "data");
    ASSERT_TRUE(daemon);
    // An empty error stands for a 204 without a body. One trailing slash is dropped, so `tidal/`
    // passes, while `tidal/x` is taken whole as the service's name.
    const std::pair<const char*, std::string> cases[] = {
        {"/streaming/login/apple", ""},
        {"/streaming/login/tidal/", ""},
        {"/streaming/login/Apple", R"(no service "Apple": apple or tidal)"},
        {"/streaming/login/tidal/x", R"(no service "tidal/x": apple or tidal)"},
        {"/streaming/login/a%20b", R"(no service "a%20b": apple or tidal)"},
    };
    for (const auto& [target, error] : cases) {
        SCOPED_TRACE(target);
        HttpConnection connection(daemon->port());
        auto reply = connection.exchange("DELETE", target);
        ASSERT_TRUE(reply);
        if (error.empty()) {
            EXPECT_EQ(reply->status, 204);
            EXPECT_EQ(reply->body, "");
        } else {
            EXPECT_EQ(reply->status, 400);
            EXPECT_EQ(json::parse(reply->body), (json::Value{{"error", error}}));
        }
    }
    // With no service segment at all the answer is a 404, not the 400 that an unknown name gets.
    HttpConnection connection(daemon->port());
    EXPECT_EQ(connection.exchange("DELETE", "/streaming/login")->status, 404);
}

}  // namespace router_test
}  // namespace
}  // namespace korvel::testing
