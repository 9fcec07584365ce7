// The local server under load and under clients that misbehave: every request is
// answered, answers go back on the right connection in order, reads served beside the
// writes are whole and show a store as some write committed it, and a body that is cut
// short or too long never spills into the next request.

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.h"
#include "tests/zov/korveld/daemon_process.h"
#include "tests/zov/korveld/http_client.h"

namespace korvel::testing {
namespace {
namespace load_test {

namespace json = korvel::json;

// The text's value; null when it does not read.
json::Value parsed(const std::string& text) {
    // A body that does not parse becomes null instead of an exception. The readers call this on
    // their own threads, where an escaping exception would end the whole test process; null fails
    // their is_object() check and is recorded as an ordinary fault.
    try {
        return json::parse(text);
    } catch (const json::Error&) {
        return nullptr;
    }
}

// Gives each test its own daemon on its own data folder, so revisions and stored state do not
// carry over from one test to the next.
class KorveldServer : public ::testing::Test {
protected:
    void SetUp() override {
        // A failed assertion here is fatal to the set-up, so gtest skips the test body and daemon_
        // is not dereferenced while null.
        daemon_ = DaemonProcess::start_listening(dir_.path() / "data");
        ASSERT_TRUE(daemon_);
    }

    // Uses a connection of its own, which ends with the call. The tests send it after the rough
    // traffic to show that the daemon still takes new clients, whatever became of the earlier
    // connections.
    std::optional<HttpResponse> fresh_request(const std::string& target) {
        HttpConnection connection(daemon_->port());
        return connection.exchange("GET", target);
    }

    // Declared before daemon_ on purpose: members are destroyed in reverse order, so the daemon
    // object goes before the folder it works in.
    TempFolder dir_;
    std::unique_ptr<DaemonProcess> daemon_;
};

TEST_F(KorveldServer, SixteenConnectionsSendingTenThousandRequestsLoseNone) {
    constexpr int kConnections = 16;
    constexpr int kPerConnection = 625;
    std::atomic<int> answered{0};
    // One slot per client, sized before the threads start and not resized after. Each thread
    // writes its own slot alone, so no lock is needed, and the main thread reads them after the
    // joins.
    std::vector<std::string> faults(kConnections);
    std::vector<std::thread> clients;
    for (int c = 0; c < kConnections; ++c) {
        // The index is captured by value because the loop changes it while the threads run. The
        // rest is captured by reference and outlives them, since they are joined below.
        clients.emplace_back([&, c] {
            HttpConnection connection(daemon_->port());
            if (!connection.connected()) {
                faults[c] = "no connection";
                return;
            }
            for (int i = 0; i < kPerConnection; ++i) {
                // The path is unique to the connection and request, and the 404 body repeats it,
                // so an answer that is swapped, late or sent to another connection fails the
                // comparison. Connection 2 with i = 3 expects "no route POST /load/2/3".
                const std::string path = "/load/" + std::to_string(c) + "/" + std::to_string(i);
                // Mixes requests with and without a body on one connection: of the 625, the 209
                // with i = 0, 3, ... 624 are POSTs and the other 416 are GETs.
                const bool post = i % 3 == 0;
                auto response = post ? connection.exchange("POST", path, {{"Content-Type", "application/json"}},
                                                           R"({"n":)" + std::to_string(i) + "}")
                                     : connection.exchange("GET", path);
                const std::string expected =
                    R"({"error":"no route )" + std::string(post ? "POST " : "GET ") + path + R"("})";
                if (!response || response->status != 404 || response->body != expected) {
                    faults[c] = "request " + std::to_string(i) + " got " +
                                (response ? std::to_string(response->status) + " " + response->body : "nothing");
                    return;
                }
                ++answered;
            }
        });
    }
    for (auto& client : clients) client.join();
    for (int c = 0; c < kConnections; ++c) EXPECT_EQ(faults[c], "") << "connection " << c;
    // A client returns at its first fault, so its remaining requests go uncounted and the total
    // falls short of 10,000.
    EXPECT_EQ(answered.load(), kConnections * kPerConnection);

    auto after = fresh_request("/after-load");
    ASSERT_TRUE(after);
    EXPECT_EQ(after->body, R"({"error":"no route GET /after-load"})");
}

// Sixteen connections read the state while a seventeenth turns the equaliser off and
// on. Every read must be one whole body whose revision is the one its header names,
// never older than the connection's previous read, and whose "enabled" is what the
// write of that revision set.
TEST_F(KorveldServer, ReadsFromSixteenConnectionsBesideWritesAreWholeAndShowCommittedStores) {
    constexpr int kReaders = 16;
    constexpr int kReads = 200;
    constexpr int kWrites = 60;
    auto first = fresh_request("/state");
    ASSERT_TRUE(first);
    ASSERT_EQ(first->status, 200);
    const json::Value initial = json::parse(first->body);
    // Seeded with the state before any write, because a reader may get in ahead of the first one
    // and its revision must be known too.
    std::map<std::uint64_t, bool> written{{initial["revision"].get<std::uint64_t>(), initial["enabled"].get<bool>()}};
    std::mutex seen_lock;
    std::map<std::uint64_t, bool> seen;  // guarded by seen_lock
    // The extra last slot, faults[kReaders], belongs to the writer.
    std::vector<std::string> faults(kReaders + 1);

    std::vector<std::thread> clients;
    clients.emplace_back([&] {
        HttpConnection connection(daemon_->port());
        for (int i = 0; i < kWrites; ++i) {
            // Write 0 turns it off, write 1 on, and so on to write 59, which leaves it on.
            // Neighbouring writes differ, so a body pairing one revision with the next one's value
            // shows up.
            const bool on = i % 2 == 1;
            auto reply = connection.exchange("POST", "/enabled", {{"Content-Type", "application/json"}},
                                             on ? R"({"enabled":true})" : R"({"enabled":false})");
            if (!reply || reply->status != 200 || reply->header("Korvel-Revision").empty()) {
                faults[kReaders] = "write " + std::to_string(i) + " got " + (reply ? reply->body : "nothing");
                return;
            }
            // Needs no lock: while the threads run only the writer touches this map, and the main
            // thread reads it after the joins.
            written[std::stoull(reply->header("Korvel-Revision"))] = on;
        }
    });
    for (int c = 0; c < kReaders; ++c) {
        clients.emplace_back([&, c] {
            HttpConnection connection(daemon_->port());
            std::uint64_t last = 0;
            for (int i = 0; i < kReads; ++i) {
                auto reply = connection.exchange("GET", "/state");
                const json::Value body = reply && reply->status == 200 ? parsed(reply->body) : json::Value();
                if (!body.is_object() || !body.contains("revision") || !body.contains("enabled")) {
                    faults[c] = "read " + std::to_string(i) + " got " +
                                (reply ? std::to_string(reply->status) + " " + reply->body : "nothing");
                    return;
                }
                const auto revision = body["revision"].get<std::uint64_t>();
                // An equal revision is accepted, as two reads may fall between the same two
                // writes; only a step back is a fault. Starting from 0, the first read passes with
                // any revision.
                if (reply->header("Korvel-Revision") != std::to_string(revision) || revision < last) {
                    faults[c] = "read " + std::to_string(i) + " has revision " + std::to_string(revision) +
                                " under the header \"" + reply->header("Korvel-Revision") + "\" after " +
                                std::to_string(last);
                    return;
                }
                last = revision;
                // Taken after the exchange, so readers wait for one another only to note a result
                // and their requests still overlap.
                std::lock_guard guard(seen_lock);
                seen[revision] = body["enabled"].get<bool>();
            }
        });
    }
    for (auto& client : clients) client.join();
    for (int c = 0; c <= kReaders; ++c) EXPECT_EQ(faults[c], "") << "client " << c;
    // Sixty writes and the initial state make 61 entries only if every write got a revision of its
    // own; a repeated one would overwrite an entry and leave fewer.
    ASSERT_EQ(written.size(), static_cast<std::size_t>(kWrites + 1));
    for (const auto& [revision, enabled] : seen) {
        auto write = written.find(revision);
        ASSERT_NE(write, written.end()) << "revision " << revision << " was read but never written";
        EXPECT_EQ(enabled, write->second) << "revision " << revision;
    }
}

TEST_F(KorveldServer, AClientThatSendsHalfABodyAndLeavesDisturbsNothing) {
    {
        HttpConnection quitter(daemon_->port());
        std::string head = "POST /half HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(daemon_->port()) +
                           "\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n";
        // Sends 19 of the 100 bytes announced, then the block ends and takes the connection with
        // it, leaving the daemon waiting for 81 that do not come.
        ASSERT_TRUE(quitter.send(head + R"({"only":"half of it)"));
    }
    // Another one leaves in the middle of its header.
    {
        HttpConnection quitter(daemon_->port());
        ASSERT_TRUE(quitter.send("GET /cut HTTP/1.1\r\nHo"));
    }
    auto response = fresh_request("/next");
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 404);
    EXPECT_EQ(response->body, R"({"error":"no route GET /next"})");
}

TEST_F(KorveldServer, ABodyOverOneMebibyteIsCutAndItsConnectionClosed) {
    HttpConnection connection(daemon_->port());
    // Past the limit the body holds what would read as a request of its own.
    const std::string smuggled =
        "GET /smuggled HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(daemon_->port()) + "\r\n\r\n";
    // The bracket and 1,048,575 spaces fill exactly one mebibyte, so the inner request starts at
    // the first byte past the limit.
    std::string body = "[" + std::string(1024 * 1024 - 1, ' ') + smuggled;
    ASSERT_TRUE(connection.send(request_text("POST", "/big", daemon_->port(),
                                              {{"Content-Type", "application/json"}}, body)));
    auto response = connection.read();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 404);
    EXPECT_EQ(response->body, R"({"error":"no route POST /big"})");
    // The close matters as much as the answer: on a connection kept open, the unread tail could be
    // taken for the next request.
    EXPECT_TRUE(connection.closed_by_peer());

    auto after = fresh_request("/after-big");
    ASSERT_TRUE(after);
    EXPECT_EQ(after->body, R"({"error":"no route GET /after-big"})");
}

TEST_F(KorveldServer, AClientWaitingForAGoAheadGetsItAtOnceAndItsBodyIsReadOffTheLoop) {
    HttpConnection connection(daemon_->port());
    const std::string port = std::to_string(daemon_->port());
    ASSERT_TRUE(connection.send("POST /ahead HTTP/1.1\r\nHost: 127.0.0.1:" + port +
                                "\r\nContent-Type: application/json\r\nExpect: 100-continue\r\n"
                                "Content-Length: 2\r\n\r\n"));
    // Read before any body is sent, so the go-ahead has to come on the header alone; a daemon that
    // waited for the two bytes first would leave both sides waiting.
    auto go_ahead = connection.read();
    ASSERT_TRUE(go_ahead);
    EXPECT_EQ(go_ahead->status, 100);
    ASSERT_TRUE(connection.send("{}"));
    auto response = connection.read();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->body, R"({"error":"no route POST /ahead"})");
    // The body was read whole, so the connection carries on.
    auto next = connection.exchange("GET", "/again");
    ASSERT_TRUE(next);
    EXPECT_EQ(next->body, R"({"error":"no route GET /again"})");

    // Refused at the gate, the body read whole is simply dropped and the connection
    // carries on.
    HttpConnection refused(daemon_->port());
    ASSERT_TRUE(refused.send("POST /ahead HTTP/1.1\r\nHost: 127.0.0.1:" + port +
                             "\r\nContent-Type: text/plain\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\n"));
    auto interim = refused.read();
    ASSERT_TRUE(interim);
    EXPECT_EQ(interim->status, 100);
    ASSERT_TRUE(refused.send("{}"));
    auto answer = refused.read();
    ASSERT_TRUE(answer);
    // Only the content type differs from the first exchange, which reached routing and got "no
    // route"; text/plain is turned away with 415 before that.
    EXPECT_EQ(answer->status, 415);
    auto after = refused.exchange("GET", "/again");
    ASSERT_TRUE(after);
    EXPECT_EQ(after->status, 404);
}

TEST_F(KorveldServer, AnOversizedHeaderIsRefusedAndTheDaemonGoesOn) {
    HttpConnection connection(daemon_->port());
    // A single header value of 71,680 bytes.
    ASSERT_TRUE(connection.send(request_text("GET", "/x", daemon_->port(),
                                             {{"X-Filler", std::string(70 * 1024, 'a')}})));
    auto response = connection.read();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 431);
    // Asked on a new connection, so the test demands nothing of the refused one.
    auto after = fresh_request("/after-header");
    ASSERT_TRUE(after);
    EXPECT_EQ(after->status, 404);
}

}  // namespace load_test
}  // namespace
}  // namespace korvel::testing
