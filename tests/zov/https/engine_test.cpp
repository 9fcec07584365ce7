// The certificate engine's passes against a scripted CA on loopback TLS: renewal
// information moves the schedule, refusals become status sentences, and a stored
// certificate that does not verify is never served.

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>

#include "base/json.h"
#include "tests/support/temp_folder.h"
#include "tests/zov/https/support/https_server.h"
#include "tests/zov/https/support/manual_clock.h"
#include "tests/zov/https/support/offline_config.h"
#include "tests/zov/https/support/pki.h"
#include "zov/https/encoding.h"
#include "zov/https/https.h"

namespace zov::remote_tls {
namespace {
namespace engine_test {
namespace json = korvel::json;
using testing::CertSpec;
using testing::make_cert;
using testing::Served_Reply;
using testing::Served_Request;
using testing::TestCert;

constexpr std::uint64_t kDay = 86400;
// The manual clock starts here, and certificate dates and renewal windows in the engine tests are
// offsets from it, so results don't depend on the real time.
constexpr std::uint64_t kT = 1'800'000'000;
const std::string kHost = "mac-1.remote.test";

// Formats in UTC, as the closing Z says; local time would shift the window. The text is 20
// characters long, so it fits the buffer with its terminator.
std::string rfc3339(std::uint64_t seconds) {
    time_t t = static_cast<time_t>(seconds);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", gmtime(&t));
    return text;
}

struct ScriptedCa {
    zov::testing::TempFolder temp;
    TestCert ca = make_cert(CertSpec{{}, {}, true, 0, 4102444800, "51", false});
    TestCert tls = make_cert(CertSpec{{"localhost"}, {"127.0.0.1"}, false, 0, 4102444800, "52", true}, &ca);
    std::mutex mutex;
    std::vector<Served_Request> seen;                  // guarded by `mutex`
    std::pair<std::uint64_t, std::uint64_t> window{};  // guarded by `mutex`
    // Comes last because answer() uses the members above, which therefore exist before the first
    // request and outlive the server.
    testing::HttpsServer server{tls.pem + ca.pem, tls.key_pem, [this](const Served_Request& r) { return answer(r); }};

    ScriptedCa() { std::ofstream(temp / "ca.pem") << ca.pem; }
    std::string url(const std::string& path) const { return server.base() + path; }

    // Holds the mutex for the whole reply. count() takes the same non-recursive mutex, so calling
    // it from here would deadlock.
    Served_Reply answer(const Served_Request& r) {
        std::lock_guard lock(mutex);
        seen.push_back(r);
        if (r.target == "/dir") {
            json::Value d = json::Value::object();
            // The directory points back at this server, so a client that starts from "/dir" stays
            // on loopback for the other steps.
            for (const char* name : {"newNonce", "newAccount", "newOrder", "renewalInfo"})
                d[name] = url(std::string("/") + name);
            return Served_Reply{200, {}, json::write(d)};
        }
        // The current request is already in `seen`, so the number grows with each request and no
        // two nonces are the same: a "/newNonce" that comes second gives "nonce-2".
        if (r.target == "/newNonce") return Served_Reply{200, {{"Replay-Nonce", "nonce-" + std::to_string(seen.size())}}, ""};
        // Accounts and orders are refused whatever is sent, so no pass against this CA can end
        // with a new certificate, and each test stops at a known step.
        if (r.target == "/newAccount")
            return Served_Reply{403, {{"Replay-Nonce", "n"}}, R"({"type":"urn:ietf:params:acme:error:unauthorized","detail":"account refused"})"};
        if (r.target == "/newOrder")
            return Served_Reply{500, {{"Replay-Nonce", "n"}}, R"({"type":"urn:ietf:params:acme:error:serverInternal","detail":"down"})"};
        // Matched by prefix, because the certificate's identifier follows in the path. The
        // Retry-After of 21600 seconds is what the schedule's ari_at is checked against.
        if (r.target.rfind("/renewalInfo/", 0) == 0) {
            json::Value w = json::Value::object();
            w["suggestedWindow"]["start"] = rfc3339(window.first);
            w["suggestedWindow"]["end"] = rfc3339(window.second);
            return Served_Reply{200, {{"Retry-After", "21600"}}, json::write(w)};
        }
        return Served_Reply{404, {}, ""};
    }
    std::size_t count(const std::string& target) {
        std::lock_guard lock(mutex);
        std::size_t n = 0;
        for (const auto& r : seen) n += r.target.rfind(target, 0) == 0;
        return n;
    }
};

struct Fixture {
    // First, because the store lies in its folder and config() needs its address.
    ScriptedCa ca;
    std::shared_ptr<testing::ManualClock> clock = std::make_shared<testing::ManualClock>(kT);
    std::shared_ptr<FolderKeychain> keychain = std::make_shared<FolderKeychain>(ca.temp / "store");
    // Issues the certificates the engine is given to serve, apart from the CA behind the loopback
    // TLS, and is valid on both sides of kT.
    TestCert root = make_cert(CertSpec{{}, {}, true, kT - 400 * kDay, kT + 400 * kDay, "60", false});
    Key account_key = std::get<Key>(generate_p256());

    Config config() {
        HttpSettings settings{std::chrono::seconds(20), "korvel-zov", 1048576, (ca.temp / "ca.pem").string(), false};
        // The 0.25 fixes the draw that places a renewal inside its window, which makes next_at
        // predictable.
        Config c = testing::offline_config(kHost, keychain, clock, 0.25);
        auto acme = std::make_shared<HttpsAcme>(std::make_shared<const HttpClient>(settings));
        // Hands out the same client whichever CA is asked for, so all ACME traffic reaches the
        // scripted server.
        c.client = [acme](Ca) { return acme; };
        c.zerossl_directory = ca.url("/dir");
        return c;
    }
    // The leaf goes in front of the tail, the order in which a TLS chain is sent. ASSERT_FALSE
    // needs a function returning void, and on failure it leaves only this helper, not the calling
    // test.
    void store_certificate(const std::string& chain_tail, const TestCert& leaf) {
        ASSERT_FALSE(keychain->put("tls", write(Generation{kHost, Ca::zerossl, leaf.pem + chain_tail, leaf.key_b64url})));
    }
    // A URL stands for an account already registered; without one the engine has to register
    // first.
    void store_account(std::optional<std::string> url, std::optional<Eab> eab = std::nullopt) {
        ASSERT_FALSE(keychain->put("acme-zerossl", write(StoredAccount{b64url(pkcs8_der(account_key.get())), eab, url, ca.url("/dir")})));
    }
    // Empty when there is no such item. A failed read holds the other alternative, so std::get
    // throws and the test fails.
    std::optional<std::string> item(const std::string& name) { return std::get<std::optional<std::string>>(keychain->get(name)); }
};

TEST(Engine, RenewalInformationMovesTheScheduleAndStartsRenewal) {
    Fixture f;
    TestCert leaf = make_cert(CertSpec{{kHost}, {}, false, kT - kDay, kT + 89 * kDay, "0a", true}, &f.root);
    f.store_certificate(f.root.pem, leaf);
    // With a registered account the renewal goes straight to the order. Without the URL this CA
    // would refuse the account, and the error checked at the end would be a different one.
    f.store_account(f.ca.url("/acct/1"));
    f.ca.window = {kT + 10 * kDay, kT + 20 * kDay};
    auto engine = Https::create(f.config());
    engine->tick(true);
    ASSERT_EQ(engine->status().state, State::ready) << engine->status().error.value_or("");
    Schedule schedule = read_schedule(*f.item("renewal"));
    EXPECT_EQ(schedule.serial, "0a");
    EXPECT_EQ(schedule.window, (std::pair{kT + 10 * kDay, kT + 20 * kDay}));
    // The window is 10 days long and the draw is 0.25, so renewal falls 2.5 days in, at kT plus
    // 12.5 days.
    EXPECT_EQ(schedule.next_at, kT + 10 * kDay + 10 * kDay / 4);  // a quarter into the window
    EXPECT_EQ(schedule.ari_at, kT + 21600);

    // Asked again before Retry-After has passed: not at all. The same window again:
    // the drawn time stays.
    f.clock->advance(3600);
    engine->tick(false);
    EXPECT_EQ(f.ca.count("/renewalInfo/"), 1u);
    // Brings the clock to exactly kT + 21600, which equals ari_at: the question is due at that
    // second, not after it.
    f.clock->advance(21600 - 3600);
    engine->tick(false);
    EXPECT_EQ(f.ca.count("/renewalInfo/"), 2u);
    EXPECT_EQ(read_schedule(*f.item("renewal")).next_at, schedule.next_at);

    // A window already over: renew now, in the same pass; the CA's failure is retried.
    f.ca.window = {kT - 2 * kDay, kT - kDay};
    // Passes the second Retry-After too; otherwise the engine would not ask and would not learn of
    // the changed window.
    f.clock->advance(21600);
    engine->tick(false);
    Status status = engine->status();
    EXPECT_EQ(status.state, State::retrying);
    EXPECT_EQ(status.error, "the CA's order: HTTP 500 Internal Server Error: urn:ietf:params:acme:error:serverInternal: down");
    // 300 seconds is the pause after a first failure, counted from the moved clock.
    EXPECT_EQ(status.next_retry_at, f.clock->now() + 300);
    EXPECT_EQ(read_generation(*f.item("tls")).chain, leaf.pem + f.root.pem);  // the current one stays
    EXPECT_EQ(engine->json(443)["state"], "retrying");
    // The old certificate is still in place, so the address is still given while renewal is being
    // retried.
    EXPECT_EQ(engine->json(443)["url_base"], "https://" + kHost + ":443");
}

TEST(Engine, RefusedAccountIsReportedAndNothingIsStored) {
    Fixture f;
    Jwk jwk = std::get<Jwk>(jwk_of(f.account_key.get()));
    // The binding carries this account's public key and the newAccount URL. Its signature is a
    // fixed text, which does no harm here because the CA answers 403 without looking at it.
    Eab eab{b64url(R"({"alg":"HS256","kid":"k","url":")" + f.ca.url("/newAccount") + "\"}"), b64url(write(jwk)), "c2ln"};
    f.store_account(std::nullopt, eab);
    auto engine = Https::create(f.config());
    engine->tick(true);
    EXPECT_EQ(engine->status().state, State::retrying);
    // Only the problem's detail is shown here, while the order failure in the test above also
    // shows its type.
    EXPECT_EQ(engine->status().error, "the CA refused the account: HTTP 403 Forbidden: account refused");
    EXPECT_FALSE(f.item("tls"));
    // The account stays stored without a URL, so a refusal is not mistaken for a registration.
    EXPECT_FALSE(read_stored_account(*f.item("acme-zerossl")).url);
    // No certificate means no address to offer, so the field is null and not a URL that can't be
    // reached.
    EXPECT_EQ(engine->json(443)["url_base"], nullptr);
}

TEST(Engine, AStoredCertificateThatDoesNotVerifyIsNeverServed) {
    Fixture f;
    // Ran out 10 days before kT, while the leaf below it is still in date, so looking at the
    // leaf's dates alone would accept the chain.
    TestCert middle = make_cert(CertSpec{{}, {}, true, kT - 900 * kDay, kT - 10 * kDay, "61", true}, &f.root);
    TestCert expired_chain = make_cert(CertSpec{{kHost}, {}, false, kT - kDay, kT + 89 * kDay, "62", true}, &middle);
    TestCert leaf = make_cert(CertSpec{{kHost}, {}, false, kT - kDay, kT + 89 * kDay, "63", true}, &f.root);
    // Same host, dates and issuer as `leaf`; only its key is used, paired with the other
    // certificate.
    TestCert stranger = make_cert(CertSpec{{kHost}, {}, false, kT - kDay, kT + 89 * kDay, "64", true}, &f.root);
    struct Row {
        std::string name;
        std::string stored;
        std::string expected;
    };
    // Expected texts are prefixes, which lets the key mismatch end at the colon before the
    // library's reason. The unreadable text is 12 characters long, so its error lies at column 12,
    // where the input stops.
    std::vector<Row> rows{
        {"an expired stored chain", write(Generation{kHost, Ca::zerossl, expired_chain.pem + middle.pem + f.root.pem, expired_chain.key_b64url}),
         "the chain doesn't verify: certificate has expired"},
        {"a key that does not match", write(Generation{kHost, Ca::zerossl, leaf.pem + f.root.pem, stranger.key_b64url}),
         "the key isn't the certificate's: "},
        {"another host", write(Generation{"other.remote.test", Ca::zerossl, leaf.pem + f.root.pem, leaf.key_b64url}),
         "the certificate is for other.remote.test, not " + kHost},
        {"unreadable", "{\"hostname\":", "tls: not JSON at line 1 column 12"},
    };
    for (const Row& row : rows) {
        ASSERT_FALSE(f.keychain->put("tls", row.stored));
        // A new engine for each row, so that nothing loaded from the previous row can hide a
        // failure to refuse this one.
        auto engine = Https::create(f.config());
        engine->tick(true);
        Status status = engine->status();
        // A stored certificate that can't be used has a state of its own: it is not reported as
        // retrying, and no renewal is scheduled to replace it.
        EXPECT_EQ(status.state, State::key_unavailable) << row.name;
        EXPECT_EQ(status.error.value_or("").rfind(row.expected, 0), 0u) << row.name << ": " << status.error.value_or("");
        EXPECT_FALSE(engine->served()->leaf()) << row.name;
        EXPECT_EQ(f.item("tls"), row.stored) << row.name;  // never repaired or removed
        EXPECT_FALSE(f.item("renewal")) << row.name;
    }
}

TEST(Engine, RetryPausesDoubleToSixHours) {
    // Zero and one failure both give 300 seconds, then each failure doubles the pause: the seventh
    // gives 300 * 64 = 19200, and the eighth would give 38400 but is held at 21600.
    std::vector<std::uint64_t> expected{300, 300, 600, 1200, 2400, 4800, 9600, 19200, 21600, 21600};
    for (std::uint32_t failures = 0; failures < expected.size(); ++failures)
        EXPECT_EQ(Https::backoff(failures), expected[failures]) << failures;
    // The largest count must still give the cap: doubling that often without a bound would
    // overflow and could come out as a short pause.
    EXPECT_EQ(Https::backoff(4294967295u), 21600u);
}

}  // namespace engine_test
}  // namespace
}  // namespace zov::remote_tls
