/*
 * Runs `ZovClient` against a fake transport, with no daemon behind it. Replies queued in `replies`
 * answer requests in order, `sent` records what went out, and a request that finds no reply queued
 * waits in `parked` until the test resolves, fails or cancels it. `run` takes a task to its end,
 * while `spawn` with `keep` leaves it under way so that the count of writes in flight can be read
 * in between. The tests go from URLs, headers and bodies to errors and the slots that writes take
 * in `EngineHold`.
 */
#include "app/client/zov_client.h"

#include <gtest/gtest.h>

#include "tests/app/fake_transport.h"
#include "tests/app/run_task.h"

using namespace korvel::app;
using korvel::app::testing::FakeTransport;
using korvel::app::testing::run;

namespace {

// Serves both as a request body and as the reply read back.
struct Named {
    std::string name;
    double gain = 0;
};

// Members are destroyed in reverse order, so the client goes before the fake transport and the
// executor. Each test gets a new fixture, and with it empty queues.
struct ClientTest : ::testing::Test {
    VirtualExecutor main;
    FakeTransport fake;
    ZovClient client;
    ClientTest() { client.transport = fake.transport(); }
};

}  // namespace

namespace korvel::app::json {
// The same two keys serve both directions: `Named{"x", 2}` is written as {"name":"x","gain":2.0},
// and replies are read by them.
KORVEL_APP_KEYS(Named, key("name", &T::name), key("gain", &T::gain));
}  // namespace korvel::app::json

TEST_F(ClientTest, UrlsStayOnTheDaemonsOrigin) {
    struct Case {
        std::string path;
        // None means the path is refused. An absolute URL passes only if scheme, host and port all
        // match, so `localhost` is refused although it usually names the same machine, and so is a
        // URL without a port, which would mean port 80.
        std::optional<std::string> url;
    } cases[] = {
        {"/state", "http://127.0.0.1:7531/state"},
        {"/response?points=64", "http://127.0.0.1:7531/response?points=64"},
        {"/presets/a%2Fb", "http://127.0.0.1:7531/presets/a%2Fb"},
        {"http://127.0.0.1:7531/volume", "http://127.0.0.1:7531/volume"},
        {"//evil.example/state", std::nullopt},
        {"http://127.0.0.1:7532/state", std::nullopt},
        {"https://127.0.0.1:7531/state", std::nullopt},
        {"http://127.0.0.1/state", std::nullopt},
        {"http://localhost:7531/state", std::nullopt},
        {"/bad%zz", std::nullopt},
        {"/with space", std::nullopt},
    };
    for (const auto& c : cases) {
        auto url = client.url(c.path);
        // The fully encoded form keeps the escapes visible, so the row with "a%2Fb" proves that
        // the escaped slash was not turned into a separator.
        EXPECT_EQ(url ? std::optional(url->toString(QUrl::FullyEncoded).toStdString()) : std::nullopt, c.url) << c.path;
    }
}

TEST_F(ClientTest, RequestsCarryBodiesOnlyWhenGivenAndTheRevisionComesBack) {
    fake.shared->replies.push_back(FakeTransport::reply(200, R"({"name":"Flat","gain":-1.5})", {{"korvel-revision", "42"}}));
    fake.shared->replies.push_back(FakeTransport::reply(200, R"({"name":"Flat","gain":0})"));
    // The first template argument is the type of the reply, the second that of the body.
    auto posted = run(main, client.revisioned<Named, Named>("POST", "/presets/select", Named{"x", 2}));
    EXPECT_EQ(posted.reply.name, "Flat");
    EXPECT_EQ(posted.reply.gain, -1.5);
    EXPECT_EQ(posted.revision, 42);
    // Changed between the two requests to show that the time-out is read for each one: the first
    // was sent with 60 seconds, the second goes with 5.
    client.timeout = std::chrono::seconds(5);
    auto read = run(main, client.revisioned<Named>("GET", "/state"));
    EXPECT_EQ(read.revision, std::nullopt);

    const auto& sent = fake.shared->sent;
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_EQ(sent[0].body, R"({"name":"x","gain":2.0})");
    EXPECT_EQ(sent[0].headers, (Headers{{"Content-Type", "application/json"}}));
    EXPECT_EQ(sent[0].timeout, std::chrono::seconds(60));
    // No body at all, which is not the same as an empty one, and therefore no Content-Type either.
    EXPECT_EQ(sent[1].body, std::nullopt);
    EXPECT_TRUE(sent[1].headers.empty());
    EXPECT_EQ(sent[1].timeout, std::chrono::seconds(5));
}

TEST_F(ClientTest, TheRevisionIsASignedDecimalOrNothing) {
    struct Case {
        std::optional<std::string> header;
        std::optional<std::int64_t> revision;
    } cases[] = {
        {"42", 42}, {"-3", -3}, {"+7", 7}, {"9223372036854775807", INT64_MAX}, {"-9223372036854775808", INT64_MIN},
        {" 42", std::nullopt}, {"42 ", std::nullopt}, {"4a2", std::nullopt}, {"", std::nullopt}, {"+", std::nullopt},
        {"+-1", std::nullopt}, {"9223372036854775808", std::nullopt}, {std::nullopt, std::nullopt},
    };
    // The numbers just past the largest value are refused, not wrapped or cut to the limit.
    for (const auto& c : cases) EXPECT_EQ(parseRevision(c.header), c.revision) << c.header.value_or("(absent)");
}

TEST_F(ClientTest, OnlyStatus200WithAReadableBodyIsAReply) {
    // Used up in the order of the calls below, so a reply added here needs its call at the same
    // place. The first "null" goes to an optional type and reads as none; the second goes to a
    // plain `Named` and throws.
    fake.shared->replies.push_back(FakeTransport::reply(201, R"({"name":"Flat","gain":0})"));
    fake.shared->replies.push_back(FakeTransport::reply(204, ""));
    fake.shared->replies.push_back(FakeTransport::reply(404, R"({"error":"no preset \"x\""})"));
    fake.shared->replies.push_back(FakeTransport::reply(200, ""));
    fake.shared->replies.push_back(FakeTransport::reply(200, "null"));
    fake.shared->replies.push_back(FakeTransport::reply(200, "null"));
    fake.shared->replies.push_back(FakeTransport::reply(200, "[]"));
    HttpExchange notHttp;
    // The status is a good 200, so the 0 expected at the end can come only from this flag.
    notHttp.response.isHttp = false;
    notHttp.response.status = 200;
    fake.shared->replies.push_back(notHttp);

    auto statusOf = [&](auto task) -> int {
        try {
            run(main, std::move(task));
        } catch (const ZovError& e) {
            return e.status;
        }
        // Nothing was thrown. It can't be 0, which is the status expected for the exchange that
        // isn't HTTP.
        return -1;
    };
    EXPECT_EQ(statusOf(client.revisioned<Named>("POST", "/presets/select")), 201);
    EXPECT_EQ(statusOf(client.revisioned<Named>("DELETE", "/presets/x")), 204);
    try {
        run(main, client.revisioned<Named>("GET", "/presets/x"));
        // Without this the test would also pass if the call returned a reply.
        ADD_FAILURE();
    } catch (const ZovError& e) {
        EXPECT_EQ(e.status, 404);
        EXPECT_STREQ(e.what(), "no preset \"x\"");
    }
    EXPECT_THROW(run(main, client.revisioned<EmptyReply>("GET", "/state")), json::CodingError);  // empty body
    EXPECT_EQ(run(main, client.revisioned<std::optional<Named>>("GET", "/now-playing")).reply, std::nullopt);
    EXPECT_THROW(run(main, client.revisioned<Named>("GET", "/state")), json::CodingError);
    run(main, client.revisioned<EmptyReply>("GET", "/state"));  // any one JSON value will do
    EXPECT_EQ(statusOf(client.revisioned<Named>("GET", "/state")), 0);
    EXPECT_EQ(client.hold->writesInFlight(), 0);
}

TEST_F(ClientTest, WritesWaitForTheHoldAndAlwaysGiveTheirSlotBack) {
    // A write that passed the gate counts until its reply is read.
    auto first = client.revisioned<Named>("POST", "/presets/select");
    korvel::app::testing::Outcome<Revisioned<Named>> outcome;
    spawn(main, korvel::app::testing::keep(std::move(first), outcome));
    // No reply is queued, so the write passes the gate and then stays parked with its slot taken.
    main.runUntilIdle();
    EXPECT_EQ(client.hold->writesInFlight(), 1);
    client.hold->startHolding();
    // While held: writes are refused without reaching the transport; reads go through.
    EXPECT_THROW(run(main, client.revisioned<Named>("POST", "/volume")), EngineHold::Held);
    EXPECT_THROW(run(main, client.revisioned<Named>("get", "/state")), EngineHold::Held);  // not "GET": a write
    fake.shared->replies.push_back(FakeTransport::reply(200, R"({"name":"a","gain":1})"));
    EXPECT_EQ(run(main, client.revisioned<Named>("GET", "/state")).reply.name, "a");
    // Refused before the gate: an unsupported URL and a body that cannot be written.
    EXPECT_THROW(run(main, client.revisioned<Named>("POST", "//elsewhere/x")), UnsupportedUrl);
    // The parked POST and the GET. The two held requests and the unsupported URL never got this
    // far.
    EXPECT_EQ(fake.shared->sent.size(), 2u);

    // The hold stops new writes only: this one passed the gate earlier and may still finish, here
    // with an error status.
    fake.shared->parked.front().resolve(FakeTransport::reply(500, "{}"));
    // Taken out so that `parked[0]` further down is the request to "/b".
    fake.shared->parked.pop_front();
    main.runUntilIdle();
    ASSERT_TRUE(outcome.done);
    EXPECT_EQ(client.hold->writesInFlight(), 0);
    // Otherwise the writes below would be refused with `Held` and never take a slot to give back.
    client.hold->stopHolding();

    // Every way out of a write gives its slot back: bad status, bad body, transport
    // failure, cancellation; a body that cannot be written never takes one.
    fake.shared->replies.push_back(FakeTransport::reply(409, R"({"error":"stale","code":"stale_precondition"})"));
    fake.shared->replies.push_back(FakeTransport::reply(200, "{"));
    EXPECT_THROW(run(main, client.revisioned<Named>("POST", "/a")), ZovError);
    EXPECT_THROW(run(main, client.revisioned<Named>("POST", "/a")), json::CodingError);
    // JSON has no way to write NaN, so the body fails before anything is sent.
    EXPECT_THROW(run(main, client.revisioned<Named, std::vector<double>>("POST", "/a", std::vector<double>{NAN})),
                 json::CodingError);
    EXPECT_EQ(client.hold->writesInFlight(), 0);

    korvel::app::testing::Outcome<Revisioned<Named>> failing, cancelled;
    spawn(main, korvel::app::testing::keep(client.revisioned<Named>("POST", "/b"), failing));
    // Spawned second, so "/b" is the first in `parked`. The job is kept to cancel this one, which
    // gets no reply.
    Job job = spawn(main, korvel::app::testing::keep(client.revisioned<Named>("DELETE", "/c"), cancelled));
    main.runUntilIdle();
    EXPECT_EQ(client.hold->writesInFlight(), 2);
    fake.shared->parked[0].fail(std::make_exception_ptr(TransportError("connection refused")));
    job.cancel();
    // Both tasks need a turn on the executor to end before the count is read.
    main.runUntilIdle();
    EXPECT_EQ(client.hold->writesInFlight(), 0);
    EXPECT_TRUE(failing.error);
    EXPECT_TRUE(cancelled.error);
}
