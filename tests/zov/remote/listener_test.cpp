// Phone listeners on loopback: plain and TLS with a certificate authority made here,
// the Host rules, body limits, the gate, the worker threads and event streams.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include <unistd.h>

#include <set>

#include "base/json.h"
#include "tests/zov/remote/test_tls.h"
#include "zov/http/reply.h"
#include "zov/http/reply_slots.h"
#include "zov/remote/listener.h"
#include "zov/remote/network.h"

namespace {
namespace listener_test {
using namespace zov::remote_http;
using remote_test::Client;
using zov::request::Request;

const std::string kHost = std::string(26, 'q') + "." + std::string(zov::remote_tls::kRemoteZone);

// The gate: "/gated" is answered at once; a request with the cookie of a guest gets the
// music class; everyone else is a member.
Gated test_gate(Request request) {
    if (request.target() == "/gated") {
        std::move(request).respond({401, {{"Content-Type", "application/json"}}, std::string(R"({"error":"gated"})")});
        return Answered{};
    }
    const std::string* cookie = request.header("Cookie");
    auto access = cookie && cookie->find("guest") != std::string::npos ? zov::remote::AccessClass::Music
                                                                       : zov::remote::AccessClass::Member;
    return Admitted{std::move(request), access};
}

// Set at the end of a test: the quiet streams end (cleared at its start).
std::atomic<bool> quiet_over{false};

// What "/offers" offered and saw taken, and whether an offer found no room yet.
struct Offers {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> taken;
    bool dropped = false;
} offers;

// Offers frames far larger than a socket takes at once, without waiting, until one finds
// no room and five more are taken after it; then the stream ends.
void offer_frames(zov::request::Stream& stream) {
    int taken_after_drop = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (int i = 0; taken_after_drop < 5 && std::chrono::steady_clock::now() < until; ++i) {
        const std::string frame = "event: frame\ndata: " + std::to_string(i) + " " +
                                  std::string(40000 + static_cast<std::size_t>(i % 7) * 1111, static_cast<char>('a' + i % 26)) +
                                  "\n\n";
        const auto offered = stream.offer(frame);
        if (offered == zov::request::Offer::gone) return;
        std::lock_guard guard(offers.lock);
        if (offered == zov::request::Offer::taken) {
            offers.taken.push_back(frame);
            if (offers.dropped) ++taken_after_drop;
        } else if (!offers.dropped) {
            offers.dropped = true;
            offers.changed.notify_all();
        }
        if (offered == zov::request::Offer::dropped) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void test_handler(Request request) {
    const std::string target = request.target();
    if (target == "/offers") {
        auto stream = std::move(request).take_over();
        if (!stream || !stream->write("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n\r\n")) return;
        offer_frames(*stream);
        return;
    }
    if (target == "/quiet-events") {
        // Writes nothing after its first event, as a phone stream between its events.
        auto stream = std::move(request).take_over();
        if (!stream) return;
        if (!stream->write("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n\r\n")) return;
        if (!stream->write("event: hello\ndata: 1\n\n")) return;
        while (!quiet_over.load()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return;
    }
    if (target == "/thread") {
        // The thread it runs on, and whether an earlier request left a phone's mark or
        // a reply's revision on it; it leaves both for the next.
        const bool left = zov::FROM_PHONE || zov::take_reply_revision().has_value();
        zov::FROM_PHONE = true;
        zov::reply_revision(7);
        std::move(request).respond({200, {}, std::to_string(::gettid()) + (left ? " left" : " clean")});
        return;
    }
    if (target == "/throw") throw std::runtime_error("a fault in a route");
    if (target == "/silent") return;
    if (target == "/events") {
        auto stream = std::move(request).take_over();
        if (!stream) return;
        if (!stream->write("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n\r\n")) return;
        if (!stream->write("event: hello\ndata: 1\n\n")) return;
        // Runs until the phone or the listener goes.
        while (stream->write(": keep-alive\n\n")) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return;
    }
    auto body = request.read_body(1 << 20);
    std::move(request).respond({200, {{"Content-Type", "text/plain"}, {"X-Bad", "line\nbreak"}}, target + ":" + body.bytes});
}

std::unique_ptr<Listener> start(Limits limits = {}, std::shared_ptr<const Served> served = nullptr, bool fallback = false,
                                AllowedHosts allowed = {}) {
    auto started = Listener::start_inner("127.0.0.1", 0, limits, std::move(served), fallback, test_gate, test_handler,
                                         std::move(allowed));
    if (auto* failure = std::get_if<std::string>(&started)) ADD_FAILURE() << *failure;
    return std::get<std::unique_ptr<Listener>>(std::move(started));
}

std::string at(const Listener& listener) { return "127.0.0.1:" + std::to_string(listener.bound_port()); }

// A certificate for kHost from `ca`, served from a minute ago for an hour; none when it
// does not read.
std::shared_ptr<PemServed> served_for_an_hour(const remote_test::Pem& ca) {
    const std::int64_t now = remote_test::now_seconds();
    auto leaf = remote_test::make_leaf(ca, kHost, now - 60, now + 3600);
    auto served = std::make_shared<PemServed>(kHost);
    if (!served->set({leaf.certificate, leaf.key, now - 60, now + 3600})) return nullptr;
    return served;
}

TEST(PhoneListener, PlainListenerServesThroughGateAndWorkers) {
    auto listener = start();
    ASSERT_NE(listener->bound_port(), 0);
    Client client(listener->bound_port());
    auto echo = client.request("POST", "/echo", at(*listener), {}, "hello");
    EXPECT_EQ(echo.status, 200);
    EXPECT_EQ(echo.body, "/echo:hello");
    EXPECT_FALSE(echo.header("X-Bad"));  // a header with a line break is left out

    auto gated = client.request("GET", "/gated", at(*listener));  // the same connection, kept alive
    EXPECT_EQ(gated.status, 401);
    EXPECT_EQ(gated.body, R"({"error":"gated"})");

    auto thrown = client.request("GET", "/throw", at(*listener));
    EXPECT_EQ(thrown.status, 500);
    EXPECT_EQ(thrown.body, R"({"error":"the daemon failed on this request"})");
    auto silent = client.request("GET", "/silent", at(*listener));
    EXPECT_EQ(silent.status, 500);
    EXPECT_EQ(silent.body, R"({"error":"no reply"})");
    // The listener lives on after a fault in a worker.
    EXPECT_EQ(Client(listener->bound_port()).request("GET", "/echo", at(*listener)).status, 200);
    Listener::stop(std::move(listener));
}

TEST(PhoneListener, RequestsOneAfterAnotherRunOnAFewKeptThreadsThatStartClean) {
    auto listener = start();
    Client client(listener->bound_port());
    std::set<std::string> threads;
    for (int i = 0; i < 100; ++i) {
        auto reply = client.request("GET", "/thread", at(*listener));
        ASSERT_EQ(reply.status, 200) << i;
        const std::size_t space = reply.body.find(' ');
        threads.insert(reply.body.substr(0, space));
        EXPECT_EQ(reply.body.substr(space + 1), "clean") << "request " << i << " found what an earlier one left";
    }
    // A few threads kept for the next request, not one for each: a thread still on its
    // way back from the last request when the next one comes may make one more, and
    // only a burst of such could make many.
    EXPECT_LE(threads.size(), 10u);
    Listener::stop(std::move(listener));
}

TEST(PhoneListener, AFaultInAWorkerIsLoggedOnce) {
    Limits limits;
    limits.request_slots = 1;
    auto listener = start(limits);
    ::testing::internal::CaptureStderr();
    Client client(listener->bound_port());
    EXPECT_EQ(client.request("GET", "/throw", at(*listener)).status, 500);
    // The lane's one permit comes back once the worker has logged and returned.
    int status = 503;
    while (status == 503) status = Client(listener->bound_port()).request("GET", "/echo", at(*listener)).status;
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 200);
    const std::string line = "zov: remote: a phone request failed: a fault in a route\n";
    EXPECT_EQ(log.find(line), log.rfind(line)) << log;
    EXPECT_NE(log.find(line), std::string::npos) << log;
    Listener::stop(std::move(listener));
}

TEST(PhoneListener, PlainListenerAnswersOnlyToTheMacsOwnNames) {
    auto listener = start({}, nullptr, false, [](std::uint16_t port) {
        return std::vector<std::string>{"studio.local:" + std::to_string(port), "127.0.0.1:" + std::to_string(port)};
    });
    const std::string port = std::to_string(listener->bound_port());
    struct Case {
        std::string host;
        int status;
        std::string body;
    } cases[] = {
        {"studio.local:" + port, 200, "/echo:"},
        {"STUDIO.local:" + port, 200, "/echo:"},
        {"evil.example:" + port, 400, R"({"error":"this remote answers only to this computer's own names, not evil.example:)" + port + R"("})"},
        {"studio.local", 400, R"({"error":"this remote answers only to this computer's own names, not studio.local"})"},
        {"user@studio.local:" + port, 400, R"({"error":"not a host: user@studio.local:)" + port + R"("})"},
    };
    for (const Case& c : cases) {
        auto response = Client(listener->bound_port()).request("GET", "/echo", c.host);
        EXPECT_EQ(response.status, c.status) << c.host;
        EXPECT_EQ(response.body, c.body) << c.host;
    }
    Client twice(listener->bound_port());
    twice.send("GET /echo HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\nHost: 127.0.0.1:" + port + "\r\n\r\n");
    EXPECT_EQ(twice.read().body, R"({"error":"more than one Host"})");
    Client absolute(listener->bound_port());
    absolute.send("GET http://evil.example/echo HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\n\r\n");
    EXPECT_EQ(absolute.read().body, R"({"error":"the request is for evil.example, its Host 127.0.0.1:)" + port + R"("})");
}

TEST(PhoneListener, FallbackListenerWantsItsOwnAuthority) {
    auto listener = start({}, nullptr, true);
    EXPECT_EQ(Client(listener->bound_port()).request("GET", "/echo", at(*listener)).status, 200);
    auto other = Client(listener->bound_port()).request("GET", "/echo", "localhost:" + std::to_string(listener->bound_port()));
    EXPECT_EQ(other.body, R"({"error":"this is )" + at(*listener) + ", not localhost:" + std::to_string(listener->bound_port()) + R"("})");
    Client none(listener->bound_port());
    none.send("GET /echo HTTP/1.0\r\n\r\n");
    EXPECT_EQ(none.read().body, R"({"error":"no Host"})");
}

TEST(PhoneListener, BodyLimitsByCallerClass) {
    auto listener = start();
    const std::string big(16385, 'x');
    auto guest = Client(listener->bound_port()).request("POST", "/echo", at(*listener), {{"Cookie", "guest"}}, big);
    EXPECT_EQ(guest.status, 413);
    EXPECT_EQ(guest.body, R"({"error":"the body is over 16384 bytes"})");
    auto member = Client(listener->bound_port()).request("POST", "/echo", at(*listener), {}, big);
    EXPECT_EQ(member.status, 200);
    EXPECT_EQ(member.body.size(), big.size() + 6);

    // A length over a member's limit, declared before any of the body is sent.
    Client declared(listener->bound_port());
    declared.send("POST /echo HTTP/1.1\r\nHost: " + at(*listener) + "\r\nContent-Length: 1048577\r\n\r\n");
    auto refused = declared.read();
    EXPECT_EQ(refused.status, 413);
    EXPECT_EQ(refused.body, R"({"error":"the body is over 1048576 bytes"})");

    // A chunked body that grows past the limit.
    Client chunked(listener->bound_port());
    std::string text = "POST /echo HTTP/1.1\r\nHost: " + at(*listener) + "\r\nCookie: guest\r\nTransfer-Encoding: chunked\r\n\r\n";
    for (int i = 0; i < 5; ++i) text += "1000\r\n" + std::string(4096, 'y') + "\r\n";
    text += "0\r\n\r\n";
    chunked.send(text);
    auto over = chunked.read();
    EXPECT_EQ(over.status, 413);
}

TEST(PhoneListener, ABodyTricklingInKeepsItsConnection) {
    Limits limits;
    limits.idle_timeout = std::chrono::milliseconds(600);
    auto listener = start(limits);
    // Every byte that arrives counts as activity, so a body that takes longer than the
    // idle limit, a little at a time, is not cut off by the reaper.
    Client slow(listener->bound_port());
    const std::string body = "a slow phone's body";
    slow.send("POST /echo HTTP/1.1\r\nHost: " + at(*listener) + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n");
    for (char c : body) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        slow.send(std::string(1, c));
    }
    auto reply = slow.read();
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "/echo:" + body);
}

TEST(PhoneListener, StopRoutesSkipTheirBodies) {
    Limits limits;
    limits.max_large_body = 100;
    auto listener = start(limits);
    // A member's stop declaring far more than its limit still reaches the handler.
    Client stop(listener->bound_port());
    stop.send("POST /measure/controller/stop/ HTTP/1.1\r\nHost: " + at(*listener) + "\r\nContent-Length: 5000\r\n\r\n");
    auto reply = stop.read();
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "/measure/controller/stop/:");
    // The unread body is never taken for a request of its own: the connection closes
    // after the reply.
    const std::string inner = "GET /echo HTTP/1.1\r\nHost: " + at(*listener) + "\r\n\r\n";
    Client smuggler(listener->bound_port());
    smuggler.send("POST /sweep-tune/stop HTTP/1.1\r\nHost: " + at(*listener) + "\r\nContent-Length: " +
                  std::to_string(inner.size()) + "\r\n\r\n" + inner);
    auto stopped = smuggler.read();
    EXPECT_EQ(stopped.status, 200);
    EXPECT_EQ(stopped.header("Connection"), "close");
    EXPECT_EQ(smuggler.read().status, 0);
}

TEST(PhoneListener, HttpsServesTheCertificateForItsNameOnly) {
    auto ca = remote_test::make_ca();
    auto served = served_for_an_hour(ca);
    ASSERT_TRUE(served);
    auto listener = start({}, served);
    ASSERT_TRUE(listener->secure());
    const std::string authority = kHost + ":" + std::to_string(listener->bound_port());

    Client client(listener->bound_port(), &ca.certificate, kHost);
    ASSERT_TRUE(client.connected());
    auto ok = client.request("GET", "/echo", authority);
    EXPECT_EQ(ok.status, 200);
    auto upper = std::string(kHost);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(client.request("GET", "/echo", upper + ":" + std::to_string(listener->bound_port())).status, 200);
    auto bare = client.request("GET", "/echo", kHost);
    EXPECT_EQ(bare.body, R"({"error":"this is )" + authority + ", not " + kHost + R"("})");

    EXPECT_FALSE(Client(listener->bound_port(), &ca.certificate, std::string("other.example")).connected());
    EXPECT_FALSE(Client(listener->bound_port(), &ca.certificate, std::nullopt).connected());

    // Plain HTTP on the HTTPS port is closed without a word.
    Client plain(listener->bound_port());
    EXPECT_EQ(plain.request("GET", "/echo", authority).status, 0);

    // A renewed certificate serves from the next handshake; an expired one serves none.
    auto renewed = remote_test::make_leaf(ca, kHost, remote_test::now_seconds() - 60, remote_test::now_seconds() + 7200);
    ASSERT_TRUE(served->set({renewed.certificate, renewed.key, 0, remote_test::now_seconds() + 7200}));
    EXPECT_TRUE(Client(listener->bound_port(), &ca.certificate, kHost).connected());
    ASSERT_TRUE(served->set({renewed.certificate, renewed.key, 0, remote_test::now_seconds() - 1}));
    EXPECT_FALSE(Client(listener->bound_port(), &ca.certificate, kHost).connected());
}

// Over TLS a body and a reply far larger than one TLS record cross whole, on a
// connection kept alive, and an event stream's chunks follow its head.
TEST(PhoneListener, HttpsCarriesWholeBodiesAndEventStreams) {
    auto ca = remote_test::make_ca();
    auto served = served_for_an_hour(ca);
    ASSERT_TRUE(served);
    auto listener = start({}, served);
    const std::string authority = kHost + ":" + std::to_string(listener->bound_port());

    Client client(listener->bound_port(), &ca.certificate, kHost);
    ASSERT_TRUE(client.connected());
    std::string body(200000, ' ');
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i * 7 % 26);
    auto echo = client.request("POST", "/echo", authority, {}, body);
    EXPECT_EQ(echo.status, 200);
    EXPECT_TRUE(echo.body == "/echo:" + body) << echo.body.size();
    EXPECT_EQ(client.request("GET", "/gated", authority).status, 401);

    Client events(listener->bound_port(), &ca.certificate, kHost);
    ASSERT_TRUE(events.connected());
    events.send("GET /events HTTP/1.1\r\nHost: " + authority + "\r\n\r\n");
    EXPECT_TRUE(events.read_until("Transfer-Encoding: chunked\r\n"));
    EXPECT_TRUE(events.read_until("event: hello\ndata: 1\n\n\r\n"));
    EXPECT_TRUE(events.read_until(": keep-alive\n\n\r\n"));
    Listener::stop(std::move(listener));
}

// The chunks of a chunked body (RFC 9112, 7.1), each checked to carry its size as
// lowercase hexadecimal digits; none when the body is not framed so.
std::optional<std::vector<std::string>> chunks_of(std::string_view body) {
    std::vector<std::string> chunks;
    while (true) {
        const std::size_t line_end = body.find("\r\n");
        if (line_end == std::string_view::npos || line_end == 0) return std::nullopt;
        const std::string size_line(body.substr(0, line_end));
        if (size_line.find_first_not_of("0123456789abcdef") != std::string::npos) return std::nullopt;
        const std::size_t size = std::stoul(size_line, nullptr, 16);
        body.remove_prefix(line_end + 2);
        if (size == 0) return body == "\r\n" ? std::optional(chunks) : std::nullopt;
        if (body.size() < size + 2 || body.substr(size, 2) != "\r\n") return std::nullopt;
        chunks.emplace_back(body.substr(0, size));
        body.remove_prefix(size + 2);
    }
}

// Frames offered faster than the phone reads: those taken arrive whole, in order, each
// in a chunk of its own, whether the listener writes them at once or waits for room,
// plain or through TLS.
TEST(PhoneListener, EveryFrameTakenArrivesWholeInItsOwnChunk) {
    auto ca = remote_test::make_ca();
    auto served = served_for_an_hour(ca);
    ASSERT_TRUE(served);
    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "TLS" : "plain");
        {
            std::lock_guard guard(offers.lock);
            offers.taken.clear();
            offers.dropped = false;
        }
        Limits limits;
        limits.stream_send_timeout = std::chrono::seconds(60);
        auto listener = start(limits, tls ? served : nullptr);
        const std::string authority = (tls ? kHost : std::string("127.0.0.1")) + ":" + std::to_string(listener->bound_port());
        Client phone(listener->bound_port(), tls ? &ca.certificate : nullptr,
                     tls ? std::optional<std::string>(kHost) : std::nullopt);
        ASSERT_TRUE(phone.connected());
        phone.send("GET /offers HTTP/1.1\r\nHost: " + authority + "\r\n\r\n");
        {
            // The phone reads nothing until the listener has no room for a frame.
            std::unique_lock hold(offers.lock);
            ASSERT_TRUE(offers.changed.wait_for(hold, std::chrono::seconds(60), [] { return offers.dropped; }));
        }
        const std::string received = phone.read_to_end();
        const std::size_t head_end = received.find("\r\n\r\n");
        ASSERT_NE(head_end, std::string::npos);
        EXPECT_NE(received.substr(0, head_end).find("Transfer-Encoding: chunked"), std::string::npos);
        const auto chunks = chunks_of(std::string_view(received).substr(head_end + 4));
        ASSERT_TRUE(chunks) << "not chunked as HTTP/1.1 frames it";
        std::lock_guard guard(offers.lock);
        EXPECT_GT(offers.taken.size(), 10u);
        EXPECT_TRUE(*chunks == offers.taken) << chunks->size() << " chunks against " << offers.taken.size() << " taken";
        Listener::stop(std::move(listener));
    }
}

TEST(PhoneListener, OnePhoneCannotTakeEveryStreamSlot) {
    Limits limits;
    limits.stream_slots = 6;
    auto listener = start(limits);
    const std::string guest = "korvel_remote=guest-secret";
    std::vector<std::unique_ptr<Client>> open;
    for (int i = 0; i < 4; ++i) {
        open.push_back(std::make_unique<Client>(listener->bound_port()));
        open.back()->send("GET /events HTTP/1.1\r\nHost: " + at(*listener) + "\r\nCookie: " + guest + "\r\n\r\n");
        ASSERT_TRUE(open.back()->read_until("event: hello")) << i;
    }
    for (int i = 0; i < 3; ++i) {
        auto refused = Client(listener->bound_port()).request("GET", "/events", at(*listener), {{"Cookie", guest}});
        EXPECT_EQ(refused.status, 503);
        EXPECT_EQ(refused.body, R"({"error":"too many phone streams open"})");
    }
    Client other(listener->bound_port());
    other.send("GET /events HTTP/1.1\r\nHost: " + at(*listener) + "\r\nCookie: korvel_remote=member-secret\r\n\r\n");
    EXPECT_TRUE(other.read_until("event: hello"));
    // A slot the guest gives back is its own again.
    open.pop_back();
    bool reopened = false;
    for (int attempt = 0; attempt < 200 && !reopened; ++attempt) {
        Client again(listener->bound_port());
        again.send("GET /events HTTP/1.1\r\nHost: " + at(*listener) + "\r\nCookie: " + guest + "\r\nConnection: close\r\n\r\n");
        reopened = again.read_until("event: hello");
        if (!reopened) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(reopened);
    Listener::stop(std::move(listener));
}

TEST(PhoneListener, APhoneThatClosesAQuietStreamGetsItsSlotBack) {
    quiet_over = false;  // a run of this case before ended its streams
    auto listener = start();
    const std::string guest = "korvel_remote=guest-secret";
    auto open_stream = [&] {
        auto client = std::make_unique<Client>(listener->bound_port());
        client->send("GET /quiet-events HTTP/1.1\r\nHost: " + at(*listener) + "\r\nCookie: " + guest +
                     "\r\nConnection: close\r\n\r\n");
        return client->read_until("event: hello") ? std::move(client) : nullptr;
    };
    std::vector<std::unique_ptr<Client>> open;
    for (std::uint64_t i = 0; i < Limits{}.streams_per_phone; ++i) {
        open.push_back(open_stream());
        ASSERT_TRUE(open.back()) << i;
    }
    EXPECT_FALSE(open_stream());
    // Nothing is written to the closed streams, so only the phone's close frees them.
    for (int closed = 0; closed < 2; ++closed) {
        open.pop_back();
        std::unique_ptr<Client> again;
        for (int attempt = 0; attempt < 100 && !again; ++attempt) {
            again = open_stream();
            if (!again) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_TRUE(again) << closed;
        open.push_back(std::move(again));
    }
    quiet_over = true;
    open.clear();
    Listener::stop(std::move(listener));
}

TEST(PhoneListener, StreamPieces) {
    const std::string big = "event: state\r\ndata: " + std::string(300, 'x') + "\n\n";
    auto pieces = stream_pieces(big + "event: small\ndata: 1\n\n" + std::string(300, 'y') + "\n\ntail", 100);
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_EQ(pieces[0], "event: refetch\ndata: {\"event\":\"state\"}\n\n");
    EXPECT_EQ(pieces[1], "event: small\ndata: 1\n\n");
    EXPECT_EQ(pieces[2], "tail");
}

}  // namespace listener_test
}  // namespace
