// The phone remote inside a daemon object: phones are clients on loopback talking to
// real listeners, over TLS with a certificate authority made by the test.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "tests/support/temp_folder.h"
#include "tests/zov/korveld/stream_reader.h"
#include "tests/zov/remote/test_tls.h"
#include "tests/zov/sweep_tune/open_session.h"
#include "zov/services/remote/remote.h"
#include "zov/routes/table.h"

namespace {
namespace daemon_remote_test {
namespace json = korvel::json;
using namespace zov;
using namespace zov::remote;
using remote_test::Client;
using remote_test::Response;

const std::string kHost = std::string(26, 'm') + "." + std::string(zov::remote_tls::kRemoteZone);

// Reports no interfaces, so no interface name a test asks for can be found, and a fixed host name,
// so the addresses the remote hands out begin with studio.local on whatever machine the tests run.
struct NoNetwork : Network {
    std::vector<InterfaceAddress> addresses() const override { return {}; }
    std::optional<std::string> primary_address() const override { return std::nullopt; }
    std::optional<std::string> local_host_name() const override { return std::string("studio"); }
};
// At namespace scope, so it outlasts each Remote built with it.
const NoNetwork kNoNetwork;

// The certificate engine of one host name, ready from the start with a certificate of
// the test's CA.
struct TestEngine : HttpsEngine {
    explicit TestEngine(std::string name = kHost) : name_(std::move(name)) {}
    std::string name_;
    // Declared after `name_`, which its initialiser reads. It starts without a certificate;
    // certify() puts one in through this same shared object.
    std::shared_ptr<remote_http::PemServed> served_ = std::make_shared<remote_http::PemServed>(name_);
    std::string hostname() const override { return name_; }
    std::shared_ptr<const remote_http::Served> served() const override { return served_; }
    json::Value json(std::uint16_t port) const override {
        return {{"state", "ready"}, {"hostname", name_}, {"url_base", "https://" + name_ + ":" + std::to_string(port)}};
    }
    // Nothing is ordered or renewed in these tests, so the engine has no work to be woken for or
    // stopped from.
    void listener_failed(const std::string&) override {}
    void wake() override {}
    void stop() override {}
};

class DaemonRemote : public ::testing::Test {
protected:
    // The phone page's place; no page lies there unless a test writes one.
    DaemonRemote() : daemon(DaemonConfig{7531, folder.path(), folder.path() / "Resources" / "remote.html", std::nullopt}) {
        *daemon.store.lock() = Store::fresh();
        install_routes(daemon);
        // The authority has to exist before certify(), which signs with it.
        ca = remote_test::make_ca();
        // Done before the Remote exists, so the engine it is given for kHost already has a
        // certificate to offer.
        certify(*engine);
        remote = std::make_unique<Remote>(daemon.store, daemon.hub, daemon.playback, FixedAddress{"127.0.0.1", 0},
                                          std::nullopt, kNoNetwork,
                                          [this](const std::string& name, std::function<void()>) -> std::shared_ptr<HttpsEngine> {
                                              // kHost gets the engine the fixture holds. Another
                                              // name gets an engine of its own with a certificate
                                              // from the same authority, so a client that trusts
                                              // `ca` can check either.
                                              if (name == kHost) return engine;
                                              auto other = std::make_shared<TestEngine>(name);
                                              certify(*other);
                                              return other;
                                          });
        // The remote's own routes come after the general ones because they need the Remote built
        // just above.
        install_remote_routes(daemon, *remote);
        publish_members(*remote);
    }
    ~DaemonRemote() override {
        // The remote is stopped before the streams are counted, so that the count can only fall
        // while the loop waits.
        stop_remote(*remote);
        // A case's event streams run on threads of their own, which read the daemon until
        // they find their client gone; the daemon may go only once all have ended. A
        // frame makes each of them write, and so look, now; the hub forgets each one that
        // ended at the send after it.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // With no stream open the first round ends the loop. Otherwise rounds are 10 ms apart for
        // up to 60 s.
        for (;;) {
            daemon.hub.send(std::string(kKeepAlive));
            if (daemon.hub.subscribers() == 0) break;
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << daemon.hub.subscribers() << " event streams still read the daemon";
                std::abort();  // the daemon would go under them
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    // The certificate is valid from a minute ago, so a small difference in clock readings cannot
    // make it not yet valid, until an hour ahead, far longer than a test runs.
    void certify(TestEngine& https) {
        const auto now = remote_test::now_seconds();
        auto leaf = remote_test::make_leaf(ca, https.name_, now - 60, now + 3600);
        EXPECT_TRUE(https.served_->set({leaf.certificate, leaf.key, now - 60, now + 3600}));
    }
    // Stores the name first and then has the remote follow the settings, which is how a running
    // listener comes to be replaced. The callback returns an empty value to accept the change; a
    // StatusText there would be a refusal.
    void rename_host(const std::string& name) {
        ASSERT_FALSE(refused(write_settings(*remote, [&](Settings& next, Store&) -> Routed {
            next.hostname = name;
            return json::Value();
        })));
        follow_remote(daemon, *remote);
    }

    // The host name is set before the remote is enabled, so that an HTTPS listener starts with its
    // engine. A fatal assertion in here leaves this helper only: the calling test goes on.
    void turn_on(bool https) {
        if (https) rename_host(kHost);
        Routed on = set_remote(daemon, *remote, R"({"enabled": true})");
        ASSERT_FALSE(refused(on));
        ASSERT_NE(remote->listener_port.load(), 0);
    }
    // Read anew at each use, because a rename or a restarted remote may listen on a different
    // port.
    std::uint16_t port() const { return remote->listener_port.load(); }
    // The Host value the listener expects: the certificate's name over HTTPS, the loopback address
    // over plain HTTP, each with the current port.
    std::string authority(bool https) const { return (https ? kHost : std::string("127.0.0.1")) + ":" + std::to_string(port()); }
    // Each call opens pairing again and returns that opening's code, which also clears an earlier
    // lock after wrong codes. If opening is refused, std::get throws and the test fails.
    std::string code() {
        Routed opened = open_pairing(*remote);
        return std::get<json::Value>(opened)["code"].get<std::string>();
    }

    // A phone's browser: its cookie jar holds the remote cookie once it has one.
    struct Phone {
        // Points back at the fixture, so a Phone must not outlive its test. Copies share the
        // fixture but each has its own cookie.
        DaemonRemote* test;
        bool https;
        // Just `name=value`, as sent back to the server; empty until a reply sets it.
        std::string cookie;
        std::string agent = "Mozilla/5.0 (iPhone; CPU iPhone OS 17_0)";
        // Opens a new connection for every call, so what carries over between calls is the cookie
        // and not the socket. Methods other than GET also send the Origin and JSON content type
        // that the request guard demands of them; a GET sends neither.
        Response call(const std::string& method, const std::string& path, const std::string& body = {}) {
            // Over HTTPS the client trusts the test's authority and asks for kHost. A test of
            // another host name therefore has to use Client directly.
            auto client = https ? Client(test->port(), &test->ca.certificate, kHost) : Client(test->port());
            std::vector<std::pair<std::string, std::string>> headers = {{"User-Agent", agent}};
            if (method != "GET")
                headers.insert(headers.end(), {{"Origin", (https ? "https://" : "http://") + test->authority(https)},
                                               {"Content-Type", "application/json"}});
            // Another cookie goes first, so the server must pick its own out of several.
            if (!cookie.empty()) headers.push_back({"Cookie", "theme=dark; " + cookie});
            Response response = client.request(method, path, test->authority(https), headers, body);
            // Keeps what stands before the first semicolon: `a=1; Secure` becomes `a=1`. A reply
            // that sets no cookie leaves the old one in place.
            if (auto set = response.header("Set-Cookie")) cookie = set->substr(0, set->find(';'));
            return response;
        }
    };
    Phone phone(bool https = false) { return Phone{this, https, {}}; }
    // Opens pairing afresh for each phone, so several can be paired in turn. All send the same
    // iPhone agent, and the second is listed as "iPhone 2".
    Phone paired(bool https = false) {
        Phone p = phone(https);
        EXPECT_EQ(p.call("POST", "/pair", R"({"code": ")" + code() + R"("})").status, 200);
        return p;
    }
    // Goes the whole way: the member asks for an invite, and a new phone with another browser's
    // agent redeems it. The guest uses the inviter's scheme, so both talk to the same listener.
    Phone guest(Phone& inviter, const std::string& level) {
        Response invited = inviter.call("POST", "/remote/invite", R"({"level": ")" + level + R"("})");
        EXPECT_EQ(invited.status, 200) << invited.body;
        std::string url = json::parse(invited.body)["url"].get<std::string>();
        Phone p = phone(inviter.https);
        p.agent = "Mozilla/5.0 (Linux; Android 14) Mobile";
        // The token follows the three characters `#g=` in the invite's address. A browser does not
        // send that fragment to the server, which is why the token is posted in the body.
        EXPECT_EQ(p.call("POST", "/pair/guest", R"({"invite": ")" + url.substr(url.find("#g=") + 3) + R"("})").status, 200);
        return p;
    }
    // A member's new invite, as the body a guest's phone joins with.
    std::string invitation(Phone& member) {
        Response invited = member.call("POST", "/remote/invite", R"({"level": "music"})");
        EXPECT_EQ(invited.status, 200) << invited.body;
        const std::string url = json::parse(invited.body)["url"].get<std::string>();
        return R"({"invite": ")" + url.substr(url.find("#g=") + 3) + R"("})";
    }
    // A new phone joining as a guest with it.
    Phone joining(const std::string& invitation, Response* reply = nullptr) {
        // Expects nothing of the answer, unlike guest(), so it also serves for joins that should
        // be refused; the caller checks the status through `reply`.
        Phone p = phone();
        p.agent = "Mozilla/5.0 (Linux; Android 14) Mobile";
        Response r = p.call("POST", "/pair/guest", invitation);
        if (reply) *reply = r;
        return p;
    }
    // Gives an empty string when the body is JSON without an `error` member, so a wrong kind of
    // reply shows up as a mismatch and not as an exception.
    static std::string error(const Response& response) {
        json::Value body = json::parse(response.body);
        return body.is_object() && body.contains("error") ? body["error"].get<std::string>() : std::string();
    }

    // Declared first because the daemon's configuration is built from its path. Members are
    // destroyed in reverse order, so the Remote goes before the daemon whose store, hub and
    // playback it was built on, and the folder goes last.
    zov::testing::TempFolder folder;
    Daemon daemon;
    remote_test::Pem ca;
    std::shared_ptr<TestEngine> engine = std::make_shared<TestEngine>();
    std::unique_ptr<Remote> remote;
};

// Follows one phone from its first refusal to a working session, then looks at what the pairing
// left on disk.
TEST_F(DaemonRemote, PairingOverHttpsThenThePhonesView) {
    turn_on(true);
    Phone p = phone(true);
    Response state_before = p.call("GET", "/state");
    EXPECT_EQ(state_before.status, 401);
    EXPECT_EQ(error(state_before), kNotPaired);

    Response pair = p.call("POST", "/pair", R"({"code": ")" + code() + R"("})");
    ASSERT_EQ(pair.status, 200) << pair.body;
    EXPECT_EQ(pair.header("Cache-Control"), "no-store");
    // A search that may match at position 0 only, which makes it a test for the prefix. Browsers
    // accept a `__Host-` cookie only with Secure, with Path=/ and without a Domain, so the
    // attributes checked next belong together with this name.
    EXPECT_EQ(p.cookie.rfind("__Host-korvel_remote=", 0), 0u);
    // Max-Age is in seconds: 315360000 is 3650 days. The record in the body has no expiry, since a
    // member stays until removed.
    EXPECT_NE(pair.header("Set-Cookie")->find("; Secure; HttpOnly; SameSite=Strict; Path=/; Max-Age=315360000"), std::string::npos);
    json::Value record = json::parse(pair.body);
    EXPECT_EQ(record["role"], "member");
    EXPECT_EQ(record["name"], "iPhone");
    EXPECT_TRUE(record["expires_at"].is_null());

    Response state = p.call("GET", "/state");
    ASSERT_EQ(state.status, 200) << state.body;
    EXPECT_TRUE(json::parse(state.body).contains("revision"));
    // The store keeps only the secret's hash.
    std::string file = zov::testing::read_bytes(folder / "zov.json");
    // What follows the equals sign is the secret the phone holds.
    EXPECT_EQ(file.find(p.cookie.substr(p.cookie.find('=') + 1)), std::string::npos);
    // Finding the phone's id shows that the file was written after the pairing; without this the
    // check above could pass on an old file.
    EXPECT_NE(file.find(json::parse(pair.body)["id"].get<std::string>()), std::string::npos);
    // Plain HTTP on the HTTPS port is closed unanswered.
    EXPECT_EQ(Client(port()).request("GET", "/state", authority(true), {{"Cookie", p.cookie}}).status, 0);
}

TEST_F(DaemonRemote, ANewHostNameIsServedByANewListener) {
    turn_on(true);
    const std::string renamed = std::string(26, 'n') + "." + std::string(zov::remote_tls::kRemoteZone);
    // The remote is already running under kHost here, so this exercises the change of a live
    // listener and not a first start.
    rename_host(renamed);
    ASSERT_NE(port(), 0);
    // The listener offers the new name's certificate and wants it in every Host; the
    // old name's handshake fails.
    Client client(port(), &ca.certificate, renamed);
    ASSERT_TRUE(client.connected());
    Response page = client.request("GET", "/", renamed + ":" + std::to_string(port()));
    // A 404 about the missing page means that the TLS handshake and the Host check both passed,
    // and the request got as far as the page.
    EXPECT_EQ(page.status, 404);
    EXPECT_EQ(error(page), "the phone page isn't installed");
    EXPECT_FALSE(Client(port(), &ca.certificate, kHost).connected());
}

TEST_F(DaemonRemote, AStreamingSignInComesBackToThePhonePageAndNowhereElse) {
    const std::string page = "<!doctype html><title>remote</title>";
    std::filesystem::create_directories(folder.path() / "Resources");
    zov::testing::write_bytes(folder.path() / "Resources" / "remote.html", page);
    turn_on(false);
    // Coming back from the service's own page, the browser holds back the remote cookie.
    Phone returning = phone();
    struct Row {
        const char* method;
        std::string target;
        int status;
        const char* sentence;  // none: the page
    };
    // The first three rows return the page whatever the query says. A query with 5000 characters
    // of code gets 414. The service that phones don't sign in to, and a POST to a valid return
    // path, are not sign-in returns, so the usual demand for pairing applies to them.
    const std::vector<Row> rows = {
        {"GET", "/remote/tidal/callback?code=c0de&state=Zm9vYmFy.aHR0cA", 200, nullptr},
        {"GET", "/remote/apple/callback", 200, nullptr},
        // Nothing of the address steers the answer: no redirect, no echo.
        {"GET", "/remote/tidal/callback?next=https%3A%2F%2Fevil.example%2F&code=%3Cscript%3E", 200, nullptr},
        {"GET", "/remote/tidal/callback?code=" + std::string(5000, 'c'), 414, "That sign-in came back too long. Sign in again."},
        {"GET", "/remote/spotify/callback?code=c0de", 401, "this phone isn't paired: enter the code from Settings > Remote on the computer"},
        {"POST", "/remote/tidal/callback", 401, "this phone isn't paired: enter the code from Settings > Remote on the computer"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.target);
        // `row.method` is a plain character pointer; comparing it with a std::string compares the
        // text and not the addresses.
        Response answer = returning.call(row.method, row.target, row.method == std::string("POST") ? "{}" : "");
        EXPECT_EQ(answer.status, row.status) << answer.body;
        EXPECT_FALSE(answer.header("Location"));
        if (row.sentence) {
            EXPECT_EQ(error(answer), row.sentence);
        } else {
            EXPECT_EQ(answer.body, page);
            // The address may hold a sign-in code. These two headers keep the answer out of caches
            // and the address out of the Referer of later requests.
            EXPECT_EQ(answer.header("Cache-Control").value_or(""), "no-store");
            EXPECT_EQ(answer.header("Referrer-Policy").value_or(""), "no-referrer");
        }
    }
    // Serving the page pairs nobody: no cookie was handed out on the way.
    EXPECT_TRUE(returning.cookie.empty());
}

TEST_F(DaemonRemote, FiveWrongCodesLockPairing) {
    turn_on(false);
    const std::string right = code();
    // Chosen so that the wrong code cannot happen to equal the right one.
    const std::string wrong = right == "0000" ? "1111" : "0000";
    Phone p = phone();
    // The first four wrong codes count down from 4 to 1, with the singular "try" for the last.
    for (int left = 4; left >= 1; --left) {
        Response response = p.call("POST", "/pair", R"({"code": ")" + wrong + R"("})");
        EXPECT_EQ(response.status, 401);
        EXPECT_EQ(json::parse(response.body)["remaining"], left);
        EXPECT_EQ(error(response), "That code isn't right: " + std::to_string(left) + (left == 1 ? " try" : " tries") + " left.");
    }
    // The fifth wrong code closes pairing, and after that even the right code gets the same 429.
    for (const std::string& attempt : {wrong, right}) {
        Response locked = p.call("POST", "/pair", R"({"code": ")" + attempt + R"("})");
        EXPECT_EQ(locked.status, 429);
        EXPECT_EQ(error(locked), "Too many wrong codes. Pairing is closed: open Settings > Remote on the computer for a new code.");
    }
    // Text that is not a code at all gets 400, even with pairing closed, and is not counted: the
    // failures checked next are still five.
    EXPECT_EQ(p.call("POST", "/pair", R"({"code": "12a4"})").status, 400);
    json::Value info = remote_info(*remote);
    EXPECT_EQ(info["pairing"]["failures"], 5);
    EXPECT_TRUE(info["pairing"]["open_until"].is_null());
    // Opening again starts afresh.
    EXPECT_EQ(paired().call("GET", "/remote/me").status, 200);
}

// A paired phone that lacks a right is told there is no such route, with 404, while one that isn't
// paired or has been revoked gets 401.
TEST_F(DaemonRemote, AccessByRoleAndLevel) {
    turn_on(false);
    Phone member = paired();
    Phone music = guest(member, "music");
    Phone controls = guest(member, "music_controls");
    Phone full = guest(member, "full");
    Phone revoked = paired();
    {
        json::Value info = remote_info(*remote);
        ASSERT_EQ(info["phones"].size(), 2u);
        ASSERT_EQ(info["guests"].size(), 3u);
        // The second phone with the same agent gets a number after its name. It is the one paired
        // as `revoked`, which is why index 1 is removed next.
        EXPECT_EQ(info["phones"][1]["name"], "iPhone 2");
        EXPECT_FALSE(refused(revoke(*remote, info["phones"][1]["id"].get<std::string>())));
    }
    Phone unpaired = phone();

    const std::string none;
    const std::string not_paired(kNotPaired);
    // An empty sentence means that only the status is compared. The two /media rows show two
    // layers: the music level has no such route, while music_controls has it but may not send the
    // `volume` command.
    struct Case {
        Phone* who;
        std::string method, path, body;
        int status;
        std::string sentence;
    } cases[] = {
        {&member, "GET", "/state", none, 200, none},
        {&music, "GET", "/state", none, 404, "no route GET /state"},
        {&controls, "GET", "/state", none, 404, "no route GET /state"},
        {&full, "GET", "/state", none, 200, none},
        {&unpaired, "GET", "/state", none, 401, not_paired},
        {&revoked, "GET", "/state", none, 401, not_paired},
        {&member, "GET", "/presets", none, 200, none},
        {&music, "GET", "/presets", none, 404, "no route GET /presets"},
        {&full, "GET", "/presets", none, 200, none},
        {&member, "POST", "/enabled", R"({"enabled": true})", 200, none},
        {&controls, "POST", "/enabled", R"({"enabled": true})", 404, "no route POST /enabled"},
        {&full, "POST", "/enabled", R"({"enabled": false})", 200, none},
        {&member, "GET", "/sync/state", none, 404, "no route GET /sync/state"},
        {&full, "GET", "/sync/state", none, 404, "no route GET /sync/state"},
        {&music, "POST", "/remote/invite", "{}", 404, "no route POST /remote/invite"},
        {&full, "POST", "/pair/link", "{}", 404, "no route POST /pair/link"},
        {&member, "POST", "/pair/link", "{}", 200, none},
        {&music, "POST", "/media", R"({"command": "volume"})", 404, "no route POST /media"},
        {&controls, "POST", "/media", R"({"command": "volume"})", 404, "guests can't send \"volume\""},
        {&music, "GET", "/remote/me", none, 200, none},
        {&revoked, "GET", "/remote/me", none, 401, not_paired},
        {&unpaired, "POST", "/remote/analytics", R"({"event":"phone_tab","properties":{"tab":"eq"}})", 401, not_paired},
        {&music, "POST", "/remote/analytics", R"({"event":"phone_tab","properties":{"tab":"eq"}})", 204, none},
        {&music, "POST", "/remote/analytics", R"({"event":"phone_tab"})", 400, none},
    };
    for (Case& c : cases) {
        Response response = c.who->call(c.method, c.path, c.body);
        EXPECT_EQ(response.status, c.status) << c.method << " " << c.path << " " << response.body;
        // Also keeps error() from parsing the reply with status 204, which has no body.
        if (!c.sentence.empty()) {
            EXPECT_EQ(error(response), c.sentence) << c.method << " " << c.path;
        }
    }
    EXPECT_EQ(json::parse(music.call("GET", "/remote/me").body)["level"], "music");
}

// The connection goes to loopback in both requests; only the Host header differs. A foreign name
// is refused with 400, while the computer's own .local name gets through to the page lookup, whose
// 404 is a different answer.
TEST_F(DaemonRemote, PlainListenerRefusesForeignHosts) {
    turn_on(false);
    Response foreign = Client(port()).request("GET", "/", "evil.example:" + std::to_string(port()));
    EXPECT_EQ(foreign.status, 400);
    EXPECT_EQ(error(foreign), "this remote answers only to this computer's own names, not evil.example:" + std::to_string(port()));
    EXPECT_EQ(Client(port()).request("GET", "/", "studio.local:" + std::to_string(port())).status, 404);  // no page here
}

TEST_F(DaemonRemote, AGuestCannotTakeEveryStream) {
    // Set before turn_on, so the listener starts with the small bound and eight streams would be
    // enough to fill it.
    remote->limits.stream_slots = 8;
    turn_on(false);
    Phone member = paired();
    Phone g = guest(member, "music");
    std::vector<std::unique_ptr<Client>> streams;
    int opened = 0;
    // The guest asks for as many streams as there are slots, but gets no more than one phone may
    // hold.
    for (int i = 0; i < 8; ++i) {
        auto client = std::make_unique<Client>(port());
        client->send("GET /events HTTP/1.1\r\nHost: " + authority(false) + "\r\nCookie: " + g.cookie + "\r\nConnection: close\r\n\r\n");
        // The music level does not hear `state`, so the guest's stream is recognised by
        // `now_playing`. Its arrival proves that the stream opened.
        if (client->read_until("event: now_playing")) {
            ++opened;
            // Keeping the client keeps its connection and so its slot. Clients that were refused
            // are dropped at the end of each round.
            streams.push_back(std::move(client));
        }
    }
    EXPECT_EQ(opened, static_cast<int>(remote->limits.streams_per_phone));
    Response refused_stream = g.call("GET", "/events");
    EXPECT_EQ(refused_stream.status, 503);
    EXPECT_EQ(error(refused_stream), "too many phone streams open");
    // The member still gets a stream while the guest holds its full share.
    Client other(port());
    other.send("GET /events HTTP/1.1\r\nHost: " + authority(false) + "\r\nCookie: " + member.cookie + "\r\n\r\n");
    EXPECT_TRUE(other.read_until("event: state"));
}

// A phone's requests mark it seen in memory: the state file is not written again for
// each of them (it is, at most every few minutes and on the way out).
TEST_F(DaemonRemote, APhonesRequestsDoNotRewriteTheStateFile) {
    turn_on(false);
    Phone p = paired();
    Phone visitor = guest(p, "full");
    struct stat before {};
    // Taken after the pairing and the invite, which do write the file, so a later change could
    // only come from the requests in the loop.
    ASSERT_EQ(::stat((folder / "zov.json").c_str(), &before), 0);
    const std::uint64_t revision = daemon.store.lock()->revision;
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(p.call("GET", "/state").status, 200);
        EXPECT_EQ(visitor.call("GET", "/state").status, 200);
    }
    struct stat after {};
    ASSERT_EQ(::stat((folder / "zov.json").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "the whole-file writer replaces the file: it was written again";
    EXPECT_EQ(daemon.store.lock()->revision, revision);
}

// The remote is never enabled here: the settings are checked and stored without a listener.
TEST_F(DaemonRemote, SettingsRoute) {
    struct Case {
        std::string body;
        int status;
        std::string sentence;
    } cases[] = {
        {R"({"port": 1023})", 400, "port must be 1024-65535 and not zov's own 7531"},
        {R"({"port": 7531})", 400, "port must be 1024-65535 and not zov's own 7531"},
        {R"({"port": 8000, "fallback_port": 8000})", 400, "the unencrypted fallback needs a port of its own"},
        {R"({"interface": "en9"})", 400, "no network \"en9\" with a private address on this computer"},
        {R"({"Port": 8000})", 400, ""},
    };
    // Compared again after the loop: five refusals must leave the revision where it was. The row
    // with the capitalised `Port` is refused as well, so key names are matched with their case.
    const std::uint64_t revision = daemon.store.lock()->revision;
    for (const Case& c : cases) {
        Routed routed = set_remote(daemon, *remote, c.body);
        ASSERT_TRUE(refused(routed)) << c.body;
        EXPECT_EQ(std::get<StatusText>(routed).status, c.status);
        if (!c.sentence.empty()) {
            EXPECT_EQ(std::get<StatusText>(routed).text, c.sentence);
        }
    }
    EXPECT_EQ(daemon.store.lock()->revision, revision);  // a refused request writes nothing
    ASSERT_FALSE(refused(set_remote(daemon, *remote, R"({"fallback_port": 9000})")));
    // Asks for the port that the fallback was just given. When both stand in one request that is
    // refused, as in the table, but here the fallback gives way and moves up to 9001.
    ASSERT_FALSE(refused(set_remote(daemon, *remote, R"({"port": 9000})")));
    json::Value stored = json::parse(zov::testing::read_bytes(folder / "zov.json"))["remote"];
    EXPECT_EQ(stored["port"], 9000);
    EXPECT_EQ(stored["fallback_port"], 9001);
    json::Value info = remote_info(*remote);
    // The name comes from NoNetwork and the scheme is http because no host name with a certificate
    // was set.
    EXPECT_EQ(info["url_base"], "http://studio.local:9000");
    EXPECT_EQ(info["running"], false);
}

TEST_F(DaemonRemote, LinksPairFurtherBrowsersOfOnePhone) {
    turn_on(false);
    Phone maker = paired();
    Response link = maker.call("POST", "/pair/link", "{}");
    ASSERT_EQ(link.status, 200);
    const std::string token = json::parse(link.body)["token"].get<std::string>();
    const std::string body = R"({"token": ")" + token + R"("})";

    Response own = maker.call("POST", "/pair", body);  // the maker opening its own link
    // Opening one's own link succeeds but changes nothing: no new cookie comes, and the link is
    // not used up, since the laptop redeems the same token next.
    EXPECT_EQ(own.status, 200);
    EXPECT_FALSE(own.header("Set-Cookie"));
    Phone laptop = phone();
    laptop.agent = "Mozilla/5.0 (Macintosh)";
    Response linked = laptop.call("POST", "/pair", body);
    ASSERT_EQ(linked.status, 200) << linked.body;
    // The same id in both replies: the laptop became another browser of the existing phone and not
    // a second phone.
    EXPECT_EQ(json::parse(linked.body)["id"], json::parse(own.body)["id"]);
    EXPECT_EQ(laptop.call("GET", "/state").status, 200);
    EXPECT_EQ(maker.call("GET", "/state").status, 200);  // both browsers act as the phone
    Response again = phone().call("POST", "/pair", body);
    // The laptop's use spent the link, so a third browser is turned away.
    EXPECT_EQ(again.status, 401);
    EXPECT_EQ(error(again), "that link has expired or was already used: make a new one");
    EXPECT_EQ(remote_info(*remote)["phones"].size(), 1u);
}

TEST_F(DaemonRemote, GuestsRejoinAndRunOut) {
    turn_on(false);
    Phone member = paired();
    Phone g = guest(member, "music");
    const json::Value first = json::parse(g.call("GET", "/remote/me").body);
    // Copied now because the rejoin below makes call() overwrite the cookie in `g`.
    const std::string old_cookie = g.cookie;
    Response invited = member.call("POST", "/remote/invite", R"({"level": "full"})");
    std::string url = json::parse(invited.body)["url"].get<std::string>();
    EXPECT_EQ(url.rfind("http://" + authority(false) + "/#g=", 0), 0u);
    // Sent with the guest's current cookie, which is how it is recognised: it keeps its name,
    // takes the new invite's level and gets a new cookie. The old cookie stops working.
    Response rejoined = g.call("POST", "/pair/guest", R"({"invite": ")" + url.substr(url.find("#g=") + 3) + R"("})");
    ASSERT_EQ(rejoined.status, 200);
    EXPECT_EQ(json::parse(rejoined.body)["level"], "full");
    EXPECT_EQ(json::parse(rejoined.body)["name"], first["name"]);
    // 43200 seconds is 12 hours, in contrast to the member's ten years or so.
    EXPECT_NE(rejoined.header("Set-Cookie")->find("Max-Age=43200"), std::string::npos);
    Phone stale = phone();
    stale.cookie = old_cookie;
    EXPECT_EQ(stale.call("GET", "/remote/me").status, 401);

    // A stay that is over: refused with its own sentence, and the guest is gone.
    ASSERT_FALSE(refused(write_settings(*remote, [](Settings& next, Store&) -> Routed {
        for (auto& p : next.phones)
            if (p.role == Role::Guest) p.expires_at = 1;
        return json::Value();
    })));
    // The first request after the end gets the sentence about the stay being over, and the same
    // request removes the guest, as the two counts after it show.
    Response over = g.call("GET", "/remote/me");
    EXPECT_EQ(over.status, 401);
    EXPECT_EQ(error(over), kGuestOver);
    EXPECT_EQ(remote_info(*remote)["guests"].size(), 0u);
    // Members and guests share this list, so the one left is the member.
    EXPECT_EQ(settings_of(*daemon.store.lock()).phones.size(), 1u);
}

// Two bounds hold together: how many guests one invite admits, and how many the remote admits in
// all.
TEST_F(DaemonRemote, GuestsJoinUpToTheBoundsOfTheirInviteAndOfAll) {
    turn_on(false);
    Phone member = paired();
    auto invite = [&] {
        Response invited = member.call("POST", "/remote/invite", R"({"level": "music"})");
        EXPECT_EQ(invited.status, 200) << invited.body;
        const std::string url = json::parse(invited.body)["url"].get<std::string>();
        return R"({"invite": ")" + url.substr(url.find("#g=") + 3) + R"("})";
    };
    auto join = [&](const std::string& with) {
        Phone p = phone();
        p.agent = "Mozilla/5.0 (Linux; Android 14) Mobile";
        return p.call("POST", "/pair/guest", with);
    };
    std::size_t joined = 0;
    // Fills one invite after another until the total is reached. The inner loop does not look at
    // the total, so it relies on kMaxGuests being a multiple of kMaxGuestsPerInvite; otherwise its
    // assertion would fail in the last round.
    while (joined < kMaxGuests) {
        const std::string with = invite();
        for (std::size_t i = 0; i < kMaxGuestsPerInvite; ++i, ++joined) ASSERT_EQ(join(with).status, 200) << joined;
        Response full = join(with);
        EXPECT_EQ(full.status, 409);
        // One guest more on a used-up invite. While there is room elsewhere the invite is named as
        // the reason; once the total is reached, that is the reason given, although the invite is
        // full too.
        EXPECT_EQ(error(full), joined < kMaxGuests ? kInviteFull : kGuestsFull) << joined;
    }
    // A member can still make an invite when no more guests fit: the refusal comes at joining.
    Response all_taken = join(invite());
    EXPECT_EQ(all_taken.status, 409);
    EXPECT_EQ(error(all_taken), kGuestsFull);
    EXPECT_EQ(remote_info(*remote)["guests"].size(), kMaxGuests);

    // A guest who goes makes room for the next.
    const std::string gone = remote_info(*remote)["guests"][0]["id"].get<std::string>();
    ASSERT_FALSE(refused(remove_guests(*remote, gone)));
    EXPECT_EQ(join(invite()).status, 200);
}

TEST_F(DaemonRemote, GuestsOfAFullInviteNeverTakeTheMembersStreams) {
    turn_on(false);
    Phone member = paired();
    // An invite's every guest, each opening every stream a phone may hold: 32 asked for.
    const std::string with = invitation(member);
    // Keeps each guest's cookie for the streams opened below.
    std::vector<Phone> guests;
    for (std::size_t i = 0; i < kMaxGuestsPerInvite; ++i) {
        Response joined;
        guests.push_back(joining(with, &joined));
        ASSERT_EQ(joined.status, 200) << i;
    }
    std::vector<std::unique_ptr<Client>> streams;
    std::size_t asked = 0;
    // Refused clients are not kept, so `streams` holds exactly those that opened while `asked`
    // counts every attempt.
    for (Phone& g : guests)
        for (std::uint64_t i = 0; i < remote->limits.streams_per_phone; ++i, ++asked) {
            auto client = std::make_unique<Client>(port());
            client->send("GET /events HTTP/1.1\r\nHost: " + authority(false) + "\r\nCookie: " + g.cookie + "\r\nConnection: close\r\n\r\n");
            if (client->read_until("event: now_playing")) streams.push_back(std::move(client));
        }
    // Makes sure the limits still fit the scenario: the guests must ask for every slot, or the
    // next check would prove nothing.
    EXPECT_EQ(asked, remote->limits.stream_slots);
    // The guests together stop short of the slots by the share held back for members.
    EXPECT_EQ(streams.size(), remote->limits.stream_slots - remote->limits.member_streams());
    // The member's live updates still open (events come only after a 200 head).
    Client live(port());
    live.send("GET /events HTTP/1.1\r\nHost: " + authority(false) + "\r\nCookie: " + member.cookie + "\r\n\r\n");
    EXPECT_TRUE(live.read_until("event: state"));
    EXPECT_EQ(member.call("GET", "/remote/me").status, 200);
}

TEST_F(DaemonRemote, AnInvitesGuestCountIsKeptWithItSoARestartAdmitsNoMore) {
    turn_on(false);
    Phone member = paired();
    const std::string with = invitation(member);
    auto join = [&] {
        Response reply;
        // A new phone each time, so every join counts as a new guest. The port is read at each
        // call, so the lambda works for the listener before the restart and the one after it.
        joining(with, &reply);
        return reply;
    };
    // Half before the restart, so that both sides of it have guests to admit.
    const std::size_t before = kMaxGuestsPerInvite / 2;
    for (std::size_t i = 0; i < before; ++i) ASSERT_EQ(join().status, 200) << i;
    // The count is in what the daemon saves.
    const auto invites = settings_of(*daemon.store.lock()).invites;
    ASSERT_EQ(invites.size(), 1u);
    EXPECT_EQ(invites[0].joined, before);

    // It reads back from the file's text; the daemon's remote starts again over it (nothing
    // of the last one's memory left): the invite lets in only the rest.
    const Store saved = Store::from_json(json::parse(daemon.store.lock()->encode()));
    ASSERT_EQ(settings_of(saved).invites.size(), 1u);
    EXPECT_EQ(settings_of(saved).invites[0].joined, before);
    // Must come before the assignment below, which builds the new Remote while the old one still
    // exists; both use the same store and hub.
    stop_remote(*remote);
    remote = std::make_unique<Remote>(daemon.store, daemon.hub, daemon.playback, FixedAddress{"127.0.0.1", 0}, std::nullopt, kNoNetwork,
                                      [this](const std::string&, std::function<void()>) -> std::shared_ptr<HttpsEngine> { return engine; });
    // The routes were installed for the old object, so they are installed again for the new one.
    install_remote_routes(daemon, *remote);
    publish_members(*remote);
    turn_on(false);
    // Goes on from `before` and not from zero: had the count been lost, the join after this loop
    // would still find room.
    for (std::size_t i = before; i < kMaxGuestsPerInvite; ++i) ASSERT_EQ(join().status, 200) << i;
    Response full = join();
    EXPECT_EQ(full.status, 409);
    EXPECT_EQ(error(full), kInviteFull);
}

TEST_F(DaemonRemote, ManagementRoutesOfTheLocalInterface) {
    turn_on(false);
    Phone member = paired();
    Phone g = guest(member, "music_controls");
    json::Value info = remote_info(*remote);
    const std::string member_id = info["phones"][0]["id"].get<std::string>();
    const std::string guest_id = info["guests"][0]["id"].get<std::string>();
    // Calls the router directly, as the computer's own interface does, without the listener and
    // its checks on phones. Requests made through a Phone in this test do pass those checks.
    auto call = [&](const char* method, const std::string& path, const std::string& body = {}) {
        return daemon.router.handle(method, path, "", body);
    };
    // Spaces around the name are trimmed before it is stored.
    Routed renamed = call("POST", "/remote/phones/" + member_id, R"({"name": "  Kitchen  "})");
    ASSERT_FALSE(refused(renamed));
    EXPECT_EQ(std::get<json::Value>(renamed)["phones"][0]["name"], "Kitchen");
    // Names are compared without regard to case, and across members and guests: the guest may not
    // take the name the member has just been given.
    Routed taken = call("POST", "/remote/phones/" + guest_id, R"({"name": "KITCHEN"})");
    EXPECT_EQ(std::get<StatusText>(taken), (StatusText{409, "Another phone is called that."}));
    // Deletion keeps the two roles apart: a member's id is unknown under guests and a guest's
    // under phones, and a guest can't be given a link either. The member's phone must survive this
    // call, since it is used below.
    EXPECT_EQ(std::get<StatusText>(call("DELETE", "/remote/guests/" + member_id)),
              (StatusText{404, "no guest \"" + member_id + "\""}));
    EXPECT_EQ(std::get<StatusText>(call("DELETE", "/remote/phones/" + guest_id)),
              (StatusText{404, "no phone \"" + guest_id + "\""}));
    EXPECT_EQ(std::get<StatusText>(call("POST", "/remote/phones/" + guest_id + "/link")),
              (StatusText{404, "no phone \"" + guest_id + "\""}));
    Routed link = call("POST", "/remote/phones/" + member_id + "/link");
    ASSERT_FALSE(refused(link));
    EXPECT_EQ(std::get<json::Value>(link)["url"].get<std::string>().rfind("http://studio.local:", 0), 0u);
    // Without an id this removes every guest at once.
    Routed gone = call("DELETE", "/remote/guests");
    ASSERT_FALSE(refused(gone));
    EXPECT_EQ(std::get<json::Value>(gone)["guests"].size(), 0u);
    EXPECT_EQ(g.call("GET", "/remote/me").status, 401);  // the gate knows at once
    EXPECT_FALSE(refused(call("DELETE", "/remote/phones/" + member_id)));
    EXPECT_EQ(member.call("GET", "/state").status, 401);
    EXPECT_EQ(std::get<StatusText>(call("PUT", "/remote")).status, 404);
}

// The session passes from the computer to one phone while a second phone tries to interfere at
// each stage.
TEST_F(DaemonRemote, APairedPhoneDrivesSweepTuneThroughTheListener) {
    turn_on(false);
    Phone ana = paired();
    Phone bo = paired();
    // Ana's phone was paired first, so it is first in the list.
    const std::string ana_id = remote_info(*remote)["phones"][0]["id"].get<std::string>();
    // Gives the daemon a known output under the id that the requests below name as their device.
    daemon.store.lock()->plugins.edit()["zov.outputs"] =
        json::Value{{"spk", {{"name", "Speakers"}, {"kind", "speakers"}, {"correction", nullptr}}}};
    *daemon.engine.current_output.lock() = "spk";
    // An owner left at its defaults stands for the computer.
    const std::uint64_t id = zov::testing::open_session(daemon, sweep_tune::Owner{}, daemon.sweep.sweep_clock());
    const std::string session = std::to_string(id);
    const std::string beat = R"({"device": "spk", "session": )" + session + R"(, "sustain": true})";

    // While the computer holds the session a phone can neither drive it nor start another.
    Response refused_beat = bo.call("POST", "/sweep-tune/heartbeat", beat);
    EXPECT_EQ(refused_beat.status, 403);
    EXPECT_EQ(error(refused_beat), "the computer owns this Sweep Tune session");
    // Starting gets 409 because a session is open at all, while the heartbeat got 403 because of
    // who owns it.
    Response refused_start = bo.call("POST", "/sweep-tune/session",
                                     R"({"device": "spk", "baseline": "flat", "expected_revision": 0, "nonce": "0123456789abcdef"})");
    EXPECT_EQ(refused_start.status, 409);
    EXPECT_EQ(error(refused_start), "another Sweep Tune session is open");
    // Approving is the computer's: the phones' gate has no such route.
    EXPECT_EQ(error(ana.call("POST", "/sweep-tune/approve", "{}")), "no route POST /sweep-tune/approve");
    EXPECT_EQ(ana.call("GET", "/sound-check").status, 404);

    // The computer hands the session to Ana's phone, which keeps it from then on.
    const Routed handed = daemon.handle("POST", "/sweep-tune/approve", "",
                                        R"({"device": "spk", "session": )" + session +
                                            R"(, "kind": "speakers", "level_db": -30, "confirmed": true, "phone": ")" + ana_id + "\"}");
    ASSERT_FALSE(refused(handed));
    Response kept = ana.call("POST", "/sweep-tune/heartbeat", beat);
    ASSERT_EQ(kept.status, 200) << kept.body;
    const json::Value document = json::parse(kept.body);
    // `mine` depends on who asks: Ana's phone sees true both in the reply to its heartbeat and
    // when it reads the session.
    EXPECT_EQ(document["mine"], true);
    EXPECT_EQ(document["owner"]["id"], ana_id);
    EXPECT_EQ(document["owner"]["present"], true);
    EXPECT_EQ(json::parse(ana.call("GET", "/sweep-tune").body)["mine"], true);
    // The refusal now names the new owner by the phone's listed name.
    EXPECT_EQ(error(bo.call("POST", "/sweep-tune/heartbeat", beat)), "iPhone owns this Sweep Tune session");

    // Anyone's stop silences the session's tone; a stop whose body was never read is
    // answered, then its connection closes.
    const std::uint64_t epoch = daemon.engine.stop_epoch.load();
    // Phone would open a new connection for each call. This case needs two requests on one
    // connection, so it holds a Client itself.
    Client client(port());
    Response stopped = client.request("POST", "/sweep-tune/stop", authority(false),
                                      {{"User-Agent", bo.agent},
                                       {"Origin", "http://" + authority(false)},
                                       {"Content-Type", "application/json"},
                                       {"Cookie", bo.cookie}},
                                      R"({"session": )" + session + "}");
    ASSERT_EQ(stopped.status, 200) << stopped.body;
    // The stop is counted: the number rises in the reply and in the engine, although the phone
    // asking is not the owner.
    EXPECT_GT(json::parse(stopped.body)["stop_epoch"].get<std::uint64_t>(), epoch);
    EXPECT_GT(daemon.engine.stop_epoch.load(), epoch);
    // Status 0 is what Client gives when no answer comes, here because the connection was closed
    // after the stop.
    EXPECT_EQ(client.request("GET", "/sweep-tune", authority(false), {{"Cookie", bo.cookie}}).status, 0);
    // A stop ends the tone and not the session, which is still open.
    EXPECT_TRUE(daemon.sweep.sessions.slot.lock()->has_value());
}

// A member phone's event stream opens with the volume the computer last published.
TEST_F(DaemonRemote, AMemberPhonesEventsOpenWithThePublishedVolume) {
    turn_on(false);
    // Published before the stream opens, so the event seen below can only be the stream's opening
    // state and not a later change.
    VolumeState published;
    published.db = -12.5;
    published.settable = true;
    published.device = "Desk speakers";
    *daemon.volume.last_volume.lock() = published;
    Phone member = paired();
    korvel::testing::StreamReader events(port(), "/events", {{"Host", authority(false)}, {"Cookie", member.cookie}});
    // Waits for the event's name before the device, so the device text is looked for once the
    // volume event has begun.
    ASSERT_TRUE(events.wait_for("event: volume\ndata: "));
    EXPECT_TRUE(events.wait_for("\"device\":\"Desk speakers\"")) << events.received();
}

// Whether a phone may browse this computer's own music library: a member may, a guest only
// when the settings let guests, and an id that is no longer paired never may.
TEST_F(DaemonRemote, OnlyPairedMembersOrGuestsLetInBrowseTheComputersLibrary) {
    turn_on(false);
    Phone member = paired();
    Phone g = guest(member, "full");
    std::string member_id, guest_id;
    // One member and one guest are paired, so each id is assigned once. The checks after this
    // catch a missing role, which would otherwise make the rows pass or fail for the wrong reason.
    for (const auto& p : settings_of(*daemon.store.lock()).phones) (p.role == Role::Guest ? guest_id : member_id) = p.id;
    ASSERT_FALSE(member_id.empty());
    ASSERT_FALSE(guest_id.empty());
    // A failed assertion inside returns from this lambda and not from the test.
    auto let_guests = [&](bool browse) {
        ASSERT_FALSE(refused(write_settings(*remote, [browse](Settings& next, Store&) -> Routed {
            next.guests_browse_library = browse;
            return json::Value();
        })));
    };
    struct Row {
        bool guests_browse;
        std::string id;
        bool may;
    };
    // The guest's answer changes with the setting. A member's does not, and neither does that of
    // an id that belongs to nobody.
    const std::vector<Row> rows = {
        {false, member_id, true},  {false, guest_id, false}, {false, "0123456789abcdef", false},
        {true, member_id, true},   {true, guest_id, true},   {true, "0123456789abcdef", false},
    };
    for (const Row& row : rows) {
        let_guests(row.guests_browse);
        EXPECT_EQ(daemon.playback.mac_library(row.id), row.may) << row.id << " guests browse " << row.guests_browse;
    }

    // Through the listener: the guest is refused the library before the player is asked.
    let_guests(false);
    // The guest has the full level and the route is open to it, so the 403 comes from the library
    // setting and not from the route rules.
    Response library = g.call("GET", "/streaming/browse?service=apple&kind=library-songs");
    EXPECT_EQ(library.status, 403);
    EXPECT_EQ(error(library), "The host's library is private.");

    // A guest whose stay ran out no longer may, even when guests may.
    let_guests(true);
    ASSERT_FALSE(refused(write_settings(*remote, [](Settings& next, Store&) -> Routed {
        for (auto& p : next.phones)
            if (p.role == Role::Guest) p.expires_at = 1;
        return json::Value();
    })));
    // No request came from the guest in between to have it removed, so the expiry is judged when
    // the question is asked.
    EXPECT_FALSE(daemon.playback.mac_library(guest_id));
}

}  // namespace daemon_remote_test
}  // namespace
