// The gate of the local interface (Host, Origin, Content-Type), the answers of requests
// that match no route, and the phone page, all through the real daemon on loopback.

#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "tests/zov/korveld/daemon_process.h"
#include "tests/zov/korveld/http_client.h"

namespace korvel::testing {
namespace {
namespace gate_test {

namespace fs = std::filesystem;
using Headers = std::vector<std::pair<std::string, std::string>>;

// Starts a real korveld for each test and compares the status, body and headers of its HTTP
// answers with literal expected ones. The fixture gives the gate table and the HEAD test a new
// daemon each, with its own data folder and an adapter folder that holds no page, so the page
// route can be tested in its missing state. The phone page test needs a page it can change while
// korveld runs, so it stands outside the fixture and builds its own folder and daemon. Each test
// sends its requests in turn over one connection and reads every answer before it asks again.
class KorveldGate : public ::testing::Test {
protected:
    void SetUp() override {
        // An adapter folder without the phone page: the build tree's own would be found.
        const auto no_page = dir_.path() / "no-page";
        std::filesystem::create_directories(no_page);
        daemon_ = DaemonProcess::start_listening(dir_.path() / "data", {"--adapter", no_page.string()});
        // A fatal failure here keeps the test body from running, so the tests use daemon_ and
        // port_ without a check of their own; the next line already dereferences daemon_.
        ASSERT_TRUE(daemon_);
        port_ = std::to_string(daemon_->port());
    }

    // Declared before daemon_ and therefore destroyed after it: the daemon's handle goes while the
    // folder it was given still exists.
    TempFolder dir_;
    std::unique_ptr<DaemonProcess> daemon_;
    std::string port_;
};

TEST_F(KorveldGate, RefusesWhatTheGateKeepsOutAndPassesTheRest) {
    const std::string json = "application/json";
    struct Case {
        std::string name;
        std::string method;
        std::string target;
        Headers headers;
        // Has the request sent with no Host at all. Cases with empty headers and false here still
        // count on request_text for an accepted Host, or "outer slashes" would get 403 instead of
        // its 404.
        bool no_host;
        int status;
        std::string body;
    };
    const std::string host_sentence = R"({"error":"Host must be 127.0.0.1 or localhost"})";
    const std::string type_sentence = R"({"error":"Content-Type must be application/json"})";
    // No route serves /x, so its 404 proves that a request passed the gate, while 403 or 415 shows
    // it was stopped before any route was looked up. The 404 body also shows the path as the
    // router sees it: the query is cut ("/y?z=1" becomes "/y"), outer slashes shrink ("//nowhere/"
    // becomes "/nowhere", "///" becomes "/"), and an empty inner segment stays ("/presets//x").
    const std::vector<Case> cases = {
        {"no Host", "GET", "/x", {}, true, 403, host_sentence},
        {"Host in capitals", "GET", "/x", {{"Host", "LOCALHOST:" + port_}}, false, 403, host_sentence},
        {"Host without port", "GET", "/x", {{"Host", "127.0.0.1"}}, false, 403, host_sentence},
        {"Host of another port", "GET", "/x", {{"Host", "127.0.0.1:1"}}, false, 403, host_sentence},
        {"first Host wrong", "GET", "/x", {{"Host", "evil.example"}, {"Host", "127.0.0.1:" + port_}}, false, 403,
         host_sentence},
        {"header name in lower case", "GET", "/x", {{"host", "127.0.0.1:" + port_}}, false, 404,
         R"({"error":"no route GET /x"})"},
        {"localhost", "GET", "/x", {{"Host", "localhost:" + port_}}, false, 404, R"({"error":"no route GET /x"})"},
        {"Origin of localhost", "GET", "/x", {{"Origin", "http://localhost:" + port_}}, false, 404,
         R"({"error":"no route GET /x"})"},
        {"Origin null", "GET", "/x", {{"Origin", "null"}}, false, 403, R"({"error":"origin null not allowed"})"},
        {"Origin without port", "GET", "/x", {{"Origin", "http://127.0.0.1"}}, false, 403,
         R"({"error":"origin http://127.0.0.1 not allowed"})"},
        {"Origin over https", "GET", "/x", {{"Origin", "https://127.0.0.1:" + port_}}, false, 403,
         R"({"error":"origin https://127.0.0.1:)" + port_ + R"( not allowed"})"},
        {"POST without Content-Type", "POST", "/x", {}, false, 415, type_sentence},
        {"POST of text", "POST", "/x", {{"Content-Type", "text/plain"}}, false, 415, type_sentence},
        {"POST to /remote as text", "POST", "/remote", {{"Content-Type", "text/plain"}}, false, 415, type_sentence},
        {"POST to /autoeq as text", "POST", "/autoeq/import", {{"Content-Type", "text/plain"}}, false, 415,
         type_sentence},
        {"JSON with a charset", "POST", "/x", {{"Content-Type", json + "; charset=utf-8"}}, false, 404,
         R"({"error":"no route POST /x"})"},
        {"GET needs no Content-Type", "GET", "/y?z=1", {}, false, 404, R"({"error":"no route GET /y"})"},
        {"outer slashes", "GET", "//nowhere/", {}, false, 404, R"({"error":"no route GET /nowhere"})"},
        {"inner empty segment", "GET", "/presets//x", {}, false, 404, R"({"error":"no route GET /presets//x"})"},
        {"only slashes", "DELETE", "///", {}, false, 404, R"({"error":"no route DELETE /"})"},
        {"POST on /", "POST", "/", {{"Content-Type", json}}, false, 404, R"({"error":"no route POST /"})"},
        {"remote with a slash", "DELETE", "/remote/", {}, false, 404, R"({"error":"no route DELETE /remote"})"},
        {"PUT on remote", "PUT", "/remote", {}, false, 404, R"({"error":"no route PUT /remote"})"},
        {"autoeq alone", "GET", "/autoeq", {}, false, 404, R"({"error":"no route GET /autoeq"})"},
        {"autoeq download", "GET", "/autoeq/search?limit=1", {}, false, 400,
         R"({"error":"q must contain a headphone name"})"},
        {"phone page without a page", "GET", "/?from=phone", {}, false, 404,
         R"({"error":"the phone page isn't installed"})"},
        {"other method", "PATCH", "/state", {}, false, 404, R"({"error":"no route PATCH /state"})"},
    };
    HttpConnection connection(daemon_->port());
    for (const auto& c : cases) {
        ASSERT_TRUE(connection.send(request_text(c.method, c.target, daemon_->port(), c.headers, "", c.no_host)))
            << c.name;
        auto response = connection.read();
        // Without an answer there is nothing to dereference, so this ends the test; the checks
        // below only record a failure, and the remaining cases still run.
        ASSERT_TRUE(response) << c.name;
        EXPECT_EQ(response->status, c.status) << c.name;
        EXPECT_EQ(response->body, c.body) << c.name;
        // Counted as well as compared, since looking up one value would not reveal a header sent
        // twice.
        EXPECT_EQ(response->count("Content-Type"), 1) << c.name;
        EXPECT_EQ(response->header("Content-Type"), "application/json") << c.name;
        EXPECT_EQ(response->count("Korvel-Revision"), 0) << c.name;
    }
}

TEST_F(KorveldGate, HeadIsAnsweredWithoutABodySoTheConnectionStaysUsable) {
    HttpConnection connection(daemon_->port());
    ASSERT_TRUE(connection.send(request_text("HEAD", "/state", daemon_->port())));
    // A HEAD answer carries no body; the client reads the head only.
    auto head = connection.read(kDeadline, true);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 404);
    // The length is that of the JSON error a body would have held, 32 bytes here, though none of
    // them follow the head.
    EXPECT_EQ(head->header("Content-Length"),
              std::to_string(std::string(R"({"error":"no route HEAD /state"})").size()));
    // Had those 32 bytes been sent, they would stand in front of this answer and spoil its
    // parsing. The path in the body ties the answer to this request.
    auto next = connection.exchange("GET", "/after-head");
    ASSERT_TRUE(next);
    EXPECT_EQ(next->body, R"({"error":"no route GET /after-head"})");
}

TEST(KorveldPhonePage, ServesThePageFreshWithItsHeadersOr404) {
    TempFolder dir;
    const fs::path adapter = dir.path() / "adapter";
    fs::create_directories(adapter / "Resources");
    const fs::path page = adapter / "Resources/remote.html";
    write_file(page, "<!doctype html><title>remote</title>\n");

    auto daemon = DaemonProcess::start_listening(dir.path() / "data", {"--adapter", adapter.string()});
    ASSERT_TRUE(daemon);
    // No adapter script lies in the folder: now playing is off, and it says so.
    EXPECT_NE(daemon->stderr_text().find("zov: now playing unavailable: no adapter in " + adapter.string()),
              std::string::npos);

    HttpConnection connection(daemon->port());
    auto response = connection.exchange("GET", "/?utm=1");
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body, "<!doctype html><title>remote</title>\n");
    // Date follows the clock and Content-Length the page, so both are left out. The rest is
    // compared as an ordered list: an extra, repeated or reordered header fails too.
    std::vector<std::pair<std::string, std::string>> own;
    for (const auto& [name, value] : response->headers) {
        if (name != "Date" && name != "Content-Length") own.emplace_back(name, value);
    }
    // default-src 'none' blocks every kind of resource not listed after it, so a page that starts
    // to load a new kind needs the policy and this text changed together.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"Content-Type", "text/html; charset=utf-8"},
        {"Content-Security-Policy",
         "default-src 'none'; script-src 'self'; style-src 'unsafe-inline'; img-src 'self' blob:; connect-src 'self'; "
         "manifest-src 'self'; worker-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'"},
        {"Cache-Control", "no-store"},
        {"X-Content-Type-Options", "nosniff"},
        {"X-Frame-Options", "DENY"},
        {"Referrer-Policy", "no-referrer"},
    };
    EXPECT_EQ(own, expected);

    // Same daemon, same connection: the new text has to come with the next request, so a copy kept
    // from the first answer would fail here.
    write_file(page, "changed");
    response = connection.exchange("GET", "/");
    ASSERT_TRUE(response);
    EXPECT_EQ(response->body, "changed");

    fs::remove(page);
    response = connection.exchange("GET", "/");
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 404);
    EXPECT_EQ(response->body, R"({"error":"the phone page isn't installed"})");

    // A FIFO in the page's place is never waited on, and a page past the bound (sparse:
    // it costs no disk) is not read: both are not installed, and korveld answers on.
    ASSERT_EQ(::mkfifo(page.c_str(), 0600), 0);
    // Opening a FIFO to read blocks until a writer comes, and none ever does here, so a plain open
    // would hang this request.
    response = connection.exchange("GET", "/");
    ASSERT_TRUE(response) << "the FIFO held the request";
    EXPECT_EQ(response->status, 404);
    // The FIFO goes first, because opening it to write would block as well with no reader.
    fs::remove(page);
    write_file(page, "");
    // resize_file needs an existing file, hence the empty one above; it then grows to 64 MiB
    // without any data being written.
    fs::resize_file(page, std::uintmax_t(64) << 20);
    response = connection.exchange("GET", "/");
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 404);
    EXPECT_EQ(response->body, R"({"error":"the phone page isn't installed"})");
}

}  // namespace gate_test
}  // namespace
}  // namespace korvel::testing
