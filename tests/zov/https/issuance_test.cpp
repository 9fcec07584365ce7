// The certificate engine against a real ACME server: pebble requires an external
// account binding, validates DNS-01 through pebble-challtestsrv, where the account
// service's double publishes the answers; the engine's `dig` asks challtestsrv too.

#include <gtest/gtest.h>

#include <fstream>

#include "base/json.h"
#include "tests/support/temp_folder.h"
#include "tests/zov/https/support/broker_double.h"
#include "tests/zov/https/support/manual_clock.h"
#include "tests/zov/https/support/pebble.h"
#include "tests/zov/https/support/tls_probe.h"
#include "zov/https/encoding.h"
#include "zov/https/https.h"

namespace zov::remote_tls {
namespace {
namespace issuance_test {
namespace json = korvel::json;
using testing::ManualClock;

const std::string kHost = "mac-1.remote.test";
const std::string kMacKey = "zWNDZM6eQGHWpSRTPal5eIUYFTu7EajVIoguysqZ9wG44nMEtx3MUAsUDkMTQ12W";

// Real `dig`, sent to challtestsrv's port; the zone's name server is challtestsrv itself.
struct LoopbackDig : Runner {
    explicit LoopbackDig(std::uint16_t port) : port(port) {}
    Result<std::string> run(const std::vector<std::string>& arguments, std::chrono::milliseconds limit) override {
        for (const auto& a : arguments)
            if (a == "NS") return std::string("127.0.0.1.\n");
        std::vector<std::string> with_port = arguments;
        with_port.insert(with_port.end(), {"-p", std::to_string(port)});
        return dig.run(with_port, limit);
    }
    std::uint16_t port;
    Command dig{"/usr/bin/dig"};
};

std::string new_account_url(const testing::Pebble& pebble) {
    HttpClient client(HttpSettings{std::chrono::seconds(10), "korvel-test", 1 << 20, pebble.ca_file().string(), false});
    auto reply = std::get<HttpReply>(client.send(HttpRequest{"GET", pebble.directory(), {}, std::nullopt}));
    return json::parse(reply.body)["newAccount"].get<std::string>();
}

struct Fixture {
    zov::testing::TempFolder temp;
    testing::Pebble pebble{temp.path(), "kid-1", kMacKey};
    testing::BrokerDouble broker{pebble, new_account_url(pebble), "kid-1", kMacKey};
    // A little ahead of the wall clock: pebble's certificates begin the second they are made.
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(SystemClock().now() + 120);
    std::shared_ptr<FolderKeychain> keychain = std::make_shared<FolderKeychain>(temp / "store");

    Config config() {
        HttpSettings settings{std::chrono::seconds(60), "korvel-zov", 1048576, pebble.ca_file().string(), false};
        Config c;
        c.hostname = "Mac-1.remote.test";
        c.retry = RetryPolicy{std::chrono::milliseconds(250), 2.0F, std::chrono::milliseconds(120000)};
        c.keychain = keychain;
        c.broker = std::make_shared<EnrolledBroker>(kHost, std::make_shared<HttpsTransport>(broker.base(), settings), keychain);
        auto acme = std::make_shared<HttpsAcme>(std::make_shared<const HttpClient>(settings));
        c.client = [acme](Ca) { return acme; };
        c.dns = std::make_shared<PublicDns>(std::make_shared<LoopbackDig>(pebble.dns_port()), std::chrono::seconds(60),
                                            std::chrono::milliseconds(200), Zones{"remote.test", "test"});
        c.clock = clock;
        c.random = [] { return 0.5; };
        c.zerossl_directory = pebble.directory();
        return c;
    }
    std::optional<std::string> item(const std::string& name) { return std::get<std::optional<std::string>>(keychain->get(name)); }
    void enrol() { ASSERT_FALSE(keychain->put("broker", R"({"hostname":"mac-1.remote.test","credential":"enrolled-secret"})")); }
};

TEST(Issuance, IssuesServesAndRenewsOnSchedule) {
    Fixture f;
    f.enrol();
    auto engine = Https::create(f.config());
    int changes = 0;
    engine->on_change([&] { ++changes; });
    EXPECT_EQ(engine->json(8443)["state"], "provisioning");

    engine->tick(true);
    Status status = engine->status();
    ASSERT_EQ(status.state, State::ready) << status.error.value_or("");
    EXPECT_FALSE(status.error);
    EXPECT_GT(changes, 0);
    EXPECT_EQ(f.broker.presented(), 1);
    EXPECT_EQ(f.broker.removed(), 1);

    // The account was bound and registered, and every record is in the store.
    StoredAccount account = read_stored_account(*f.item("acme-zerossl"));
    EXPECT_TRUE(account.eab);
    EXPECT_TRUE(account.url);
    EXPECT_EQ(account.directory, f.pebble.directory());
    Generation stored = read_generation(*f.item("tls"));
    EXPECT_EQ(stored.hostname, kHost);
    EXPECT_FALSE(f.item("tls-pending"));
    Schedule schedule = read_schedule(*f.item("renewal"));
    auto first = std::get<Verified>(verify(stored, kHost, f.clock->now()));
    EXPECT_EQ(schedule.serial, hex(first.info.serial));
    EXPECT_EQ(schedule.failures, 0u);

    json::Value report = engine->json(8443);
    EXPECT_EQ(report["state"], "ready");
    EXPECT_EQ(report["ca"], "zerossl");
    EXPECT_EQ(report["hostname"], "Mac-1.remote.test");
    EXPECT_EQ(report["url_base"], "https://Mac-1.remote.test:8443");
    EXPECT_EQ(report["certificate_expires_at"], first.info.not_after);

    // A client trusting only pebble's root accepts the served certificate for the host.
    std::string root = f.pebble.issuing_root();
    EXPECT_TRUE(testing::handshake_accepted(engine->served(), root, kHost, kHost));
    EXPECT_TRUE(testing::handshake_accepted(engine->served(), root, "MAC-1.remote.test", kHost));
    EXPECT_FALSE(testing::handshake_accepted(engine->served(), root, "other.remote.test", "other.remote.test"));
    EXPECT_FALSE(testing::handshake_accepted(engine->served(), root, "", kHost));

    // Before the renewal point nothing is ordered; at it, a new certificate replaces the first.
    f.clock->set_now(schedule.next_at - 1);
    engine->tick(false);
    EXPECT_EQ(engine->status().state, State::ready);
    EXPECT_EQ(f.broker.presented(), 1);
    f.clock->set_now(read_schedule(*f.item("renewal")).next_at);
    engine->tick(false);
    ASSERT_EQ(engine->status().state, State::ready) << engine->status().error.value_or("");
    // pebble may reuse the valid authorization, and then no answer is presented.
    EXPECT_EQ(f.broker.removed(), f.broker.presented());
    const int presented = f.broker.presented();
    Generation renewed = read_generation(*f.item("tls"));
    auto second = std::get<Verified>(verify(renewed, kHost, f.clock->now()));
    EXPECT_NE(second.info.serial, first.info.serial);
    EXPECT_EQ(read_schedule(*f.item("renewal")).serial, hex(second.info.serial));
    EXPECT_TRUE(testing::handshake_accepted(engine->served(), root, kHost, kHost));

    // A new engine for the same host finds everything in the store and serves at once.
    f.clock->set_now(SystemClock().now() + 120);
    auto restarted = Https::create(f.config());
    restarted->tick(true);
    EXPECT_EQ(restarted->status().state, State::ready);
    EXPECT_TRUE(testing::handshake_accepted(restarted->served(), root, kHost, kHost));
    EXPECT_EQ(f.broker.presented(), presented);
    EXPECT_EQ(read_generation(*f.item("tls")), renewed);
}

TEST(Issuance, FailuresRetryAtTheirIntervalsAndStoreNoCertificate) {
    Fixture f;
    f.enrol();
    f.broker.refuse("POST /remote/eab", testing::Served_Reply{401, {}, R"({"error":"unauthorized"})"});
    auto engine = Https::create(f.config());
    const std::uint64_t start = f.clock->now();
    engine->tick(true);
    const std::string refusal = "the broker answered POST /remote/eab with HTTP 401 Unauthorized: unauthorized";
    Status status = engine->status();
    EXPECT_EQ(status.state, State::retrying);
    EXPECT_EQ(status.error, refusal);
    EXPECT_EQ(status.next_retry_at, start + 300);
    EXPECT_EQ(engine->json(8443)["next_retry_at"], start + 300);
    EXPECT_EQ(engine->json(8443)["error"], refusal);
    EXPECT_FALSE(f.item("tls"));
    EXPECT_EQ(read_schedule(*f.item("renewal")).failures, 1u);

    // Within the pause nothing is tried; after it, the second failure waits twice as long.
    f.clock->advance(299);
    engine->tick(false);
    EXPECT_EQ(engine->status().next_retry_at, start + 300);
    EXPECT_EQ(engine->status().error, refusal);
    f.clock->advance(1);
    engine->tick(false);
    EXPECT_EQ(engine->status().next_retry_at, start + 300 + 600);
    EXPECT_EQ(read_schedule(*f.item("renewal")).failures, 2u);

    // The CA refuses the account: its own sentence, still nothing stored.
    f.broker.refuse("POST /remote/eab", testing::Served_Reply{200, {}, R"({"directory":"https://elsewhere/dir","external_account_binding":{"protected":"e30","payload":"e30","signature":"AA"}})"});
    f.clock->advance(600);
    engine->tick(false);
    EXPECT_EQ(engine->status().error, "the broker bound the key for https://elsewhere/dir");
    EXPECT_EQ(engine->status().next_retry_at, f.clock->now() + 1200);
    EXPECT_FALSE(f.item("tls"));
}

}  // namespace issuance_test
}  // namespace
}  // namespace zov::remote_tls
