// The broker client against a fake account service on loopback TLS, and the ACME
// exchange's handling of replies, against the same kind of server.

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>

#include "base/json.h"
#include "tests/support/temp_folder.h"
#include "tests/zov/https/support/https_server.h"
#include "tests/zov/https/support/pki.h"
#include "zov/https/acme_http.h"
#include "zov/https/broker.h"

namespace zov::remote_tls {
namespace {
namespace broker_test {
using testing::HttpsServer;
using testing::Served_Reply;
using testing::Served_Request;

// A loopback TLS server with its own CA, and a store holding the enrolment.
struct Fixture {
    // Member order matters throughout this struct: the folder comes first so that it exists before
    // the store inside it and is destroyed after it.
    zov::testing::TempFolder temp;
    testing::TestCert ca = testing::make_cert(testing::CertSpec{{}, {}, true, 0, 4102444800, "31", false});
    testing::TestCert tls = testing::make_cert(testing::CertSpec{{"localhost"}, {"127.0.0.1"}, false, 0, 4102444800, "32", true}, &ca);
    std::mutex mutex;
    std::vector<Served_Request> seen;
    std::function<Served_Reply(const Served_Request&)> answer;
    // Declared after the mutex, the list and the handler that its callback uses, so it is
    // destroyed before them. The request is recorded before it is answered. A test has to set
    // `answer` before the first request, because calling an empty std::function throws.
    HttpsServer server{tls.pem + ca.pem, tls.key_pem, [this](const Served_Request& r) {
                           std::lock_guard lock(mutex);
                           seen.push_back(r);
                           return answer(r);
                       }};
    std::shared_ptr<FolderKeychain> keychain = std::make_shared<FolderKeychain>(temp / "store");

    // The constructor body runs once the members exist, so the CA is already made. settings()
    // names this file, which is how clients come to accept the server's certificate.
    Fixture() { std::ofstream(temp / "ca.pem") << ca.pem; }
    // The 1048576 is the reply size limit in bytes that the oversized bodies in the tests below go
    // past.
    HttpSettings settings() { return HttpSettings{std::chrono::seconds(20), "korvel-zov", 1048576, (temp / "ca.pem").string(), false}; }
    EnrolledBroker broker(const std::string& host = "mac-1.remote.test") {
        // The extra slashes check that a base ending in "/" is trimmed: the server still sees
        // "/remote/device", not "///remote/device".
        return EnrolledBroker(host, std::make_shared<HttpsTransport>(server.base() + "//", settings()), keychain);
    }
};

// Walks through an empty store, an unreadable credential, one for another name and a malformed
// attempt. Each is refused locally, which the empty `seen` list confirms before the one good call.
TEST(Broker, EnrolmentIsCheckedBeforeAnyRequest) {
    Fixture f;
    f.answer = [](const Served_Request&) { return Served_Reply{200, {}, R"({"published":true})"}; };
    EXPECT_EQ(sentence(f.broker().address(std::nullopt)), "not enrolled: the certificate store has no broker credential");
    ASSERT_FALSE(f.keychain->put("broker", "{\"hostname\":"));
    EXPECT_EQ(sentence(f.broker().address(std::nullopt)), "the broker's credential can't be read");
    // The stored name differs from the default host only in its capital M, and that is enough for
    // a refusal: names compare by exact case.
    ASSERT_FALSE(f.keychain->put("broker", R"({"hostname":"Mac-1.remote.test","credential":"s3cret"})"));
    EXPECT_EQ(sentence(f.broker().present("v")), "the broker's credential is for another name than mac-1.remote.test");
    // The host matches here, so the attempt itself is what gets refused. It becomes the last part
    // of the request path, where "/../" would point the DELETE at another resource.
    EXPECT_EQ(sentence(f.broker("Mac-1.remote.test").cleanup("ab/../x")), "not an attempt: \"ab/../x\"");
    EXPECT_TRUE(f.seen.empty());

    auto device = f.broker("Mac-1.remote.test").address(std::nullopt);
    ASSERT_FALSE(failed(device)) << sentence(device);
    // The reply carries no address, and that is a valid answer: the field stays empty and the call
    // does not fail.
    EXPECT_FALSE(std::get<Device>(device).address);
    ASSERT_EQ(f.seen.size(), 1u);
    EXPECT_EQ(f.seen[0].method, "GET");
    EXPECT_EQ(f.seen[0].target, "/remote/device");
    EXPECT_EQ(f.seen[0].header("Authorization"), "Bearer s3cret");
    EXPECT_EQ(f.seen[0].header("Content-Type"), "application/json");
    EXPECT_EQ(f.seen[0].header("User-Agent"), "korvel-zov");
}

TEST(Broker, RepliesAndRefusals) {
    Fixture f;
    ASSERT_FALSE(f.keychain->put("broker", R"({"hostname":"mac-1.remote.test","credential":"c"})"));
    struct Row {
        std::string name;
        Served_Reply reply;
        std::function<std::string(EnrolledBroker&)> call;
        std::string expected;
    };
    // Generic because the broker's calls return different result types; success is reduced to "ok"
    // so that one table can hold them all.
    auto fault = [](auto result) { return failed(result) ? sentence(result) : std::string("ok"); };
    // Each row makes exactly one request, and the checks after the loop index `seen` by row, so
    // inserting or moving a row shifts them. A JSON `error` is appended to the status sentence,
    // while a body such as "oops" leaves the status alone. The body of 1048577 spaces is one byte
    // over the limit and counts as a reply that didn't arrive.
    std::vector<Row> rows{
        {"404 with a reason", {404, {}, R"({"error":"no such device"})"}, [&](EnrolledBroker& b) { return fault(b.address(std::nullopt)); },
         "the broker answered GET /remote/device with HTTP 404 Not Found: no such device"},
        {"401", {401, {}, R"({"error":"unauthorized"})"}, [&](EnrolledBroker& b) { return fault(b.binding(Jwk{"EC", "P-256", "x", "y"})); },
         "the broker answered POST /remote/eab with HTTP 401 Unauthorized: unauthorized"},
        {"500 without JSON", {500, {}, "oops"}, [&](EnrolledBroker& b) { return fault(b.present("v")); },
         "the broker answered PUT /remote/challenge with HTTP 500 Internal Server Error"},
        {"200 without attempt", {200, {}, R"({"name":"n"})"}, [&](EnrolledBroker& b) { return fault(b.present("v")); },
         "the broker's /remote/challenge reply: missing field `attempt`"},
        {"a body over 1 MiB", {200, {}, std::string(1048577, ' ')}, [&](EnrolledBroker& b) { return fault(b.address(std::nullopt)); },
         "the broker's reply didn't arrive"},
        {"removed", {200, {}, R"({"removed":true})"}, [&](EnrolledBroker& b) { return fault(b.cleanup("0aF9")); }, "ok"},
        {"address published", {200, {}, R"({"address":"10.0.0.2","published":true})"},
         [&](EnrolledBroker& b) { return fault(b.address(std::string("10.0.0.2"))); }, "ok"},
    };
    for (const Row& row : rows) {
        // Holds the row by reference, so it is good only for this pass of the loop. The brokers
        // made after the loop use other addresses and don't call it.
        f.answer = [&](const Served_Request&) { return row.reply; };
        EnrolledBroker broker = f.broker();
        EXPECT_EQ(row.call(broker), row.expected) << row.name;
    }
    EXPECT_EQ(f.seen[5].method, "DELETE");
    EXPECT_EQ(f.seen[5].target, "/remote/challenge/0aF9");
    EXPECT_EQ(f.seen[6].body, R"({"address":"10.0.0.2"})");

    // Nothing listens: unreachable. A plain-http base is refused outright.
    EnrolledBroker nowhere("mac-1.remote.test", std::make_shared<HttpsTransport>("https://127.0.0.1:1", f.settings()), f.keychain);
    EXPECT_EQ(sentence(nowhere.address(std::nullopt)), "the broker isn't reachable");
    EnrolledBroker plain("mac-1.remote.test", std::make_shared<HttpsTransport>("http://192.0.2.1", f.settings()), f.keychain);
    // rfind with position 0 tests for a prefix; the rest of the sentence is left open.
    EXPECT_EQ(sentence(plain.address(std::nullopt)).rfind("only https addresses are requested", 0), 0u);
}

// An HTTP error status is a reply for the caller to interpret, since ACME puts its problem
// document in the body. Only a reply that can't be delivered whole is a failure.
TEST(AcmeExchange, EveryStatusIsAReplyRedirectsAreNotFollowed) {
    Fixture f;
    f.answer = [](const Served_Request& r) {
        if (r.target == "/problem") return Served_Reply{400, {{"Content-Type", "application/problem+json"}}, R"({"type":"urn:x"})"};
        if (r.target == "/moved") return Served_Reply{302, {{"Location", "/elsewhere"}}, ""};
        if (r.target == "/huge") return Served_Reply{200, {}, std::string(2 * 1048576, 'x')};
        return Served_Reply{200, {{"Replay-Nonce", "n1"}}, ""};
    };
    HttpsAcme acme(std::make_shared<const HttpClient>(f.settings()));
    auto problem = exchange(acme, "POST", f.server.base() + "/problem", std::string("{}"));
    ASSERT_FALSE(failed(problem));
    EXPECT_EQ(std::get<HttpReply>(problem).status, 400);
    EXPECT_EQ(std::get<HttpReply>(problem).body, R"({"type":"urn:x"})");
    EXPECT_EQ(f.seen.back().header("Content-Type"), "application/jose+json");
    EXPECT_EQ(f.seen.back().header("User-Agent"), "korvel-zov");

    auto moved = exchange(acme, "GET", f.server.base() + "/moved", std::nullopt);
    ASSERT_FALSE(failed(moved));
    // The redirect itself comes back to the caller, and its Location is not requested.
    EXPECT_EQ(std::get<HttpReply>(moved).status, 302);

    auto nonce = exchange(acme, "HEAD", f.server.base() + "/nonce", std::nullopt);
    ASSERT_FALSE(failed(nonce));
    // Stored as "Replay-Nonce" and looked up in lower case: header names match whatever their
    // case.
    EXPECT_EQ(header(std::get<HttpReply>(nonce).headers, "replay-nonce"), "n1");
    EXPECT_EQ(f.seen.back().header("Content-Type"), "");
    // Three exchanges, three requests: following the redirect to "/elsewhere" would have made a
    // fourth.
    EXPECT_EQ(f.seen.size(), 3u);

    auto huge = exchange(acme, "GET", f.server.base() + "/huge", std::nullopt);
    // 2 MiB against a limit of 1 MiB gives a failure, not a shortened body that the caller might
    // take for complete.
    ASSERT_TRUE(failed(huge));
    EXPECT_EQ(sentence(huge).rfind("the CA: ", 0), 0u);
}

}  // namespace broker_test
}  // namespace
}  // namespace zov::remote_tls
