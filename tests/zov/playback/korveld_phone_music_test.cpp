// A paired phone's music requests on the real korveld: through the phone listener they
// reach the scripted application's player bridge, checked on the way, and the bridge's
// answers come back to the phone.
#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "tests/zov/korveld/route_fixture.h"
#include "tests/zov/playback/scripted_bridge.h"

namespace korvel::testing {
namespace {
namespace korveld_phone_music_test {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Shared state for the tests that act as a phone: pair_phone() fills in the port, host, cookie and
// id, and phone() sends them. Until pairing has run the port is 0 and the cookie is empty, so
// phone() may only follow it. Requests made with call() or get_json() carry none of this and go to
// the daemon's local interface.
class KorveldPhoneMusic : public DaemonRoutes {
protected:
    // Starts korveld with the remote on and pairs one member phone on the plain listener,
    // reached by the machine's .local name.
    void pair_phone(const EnvChanges& env = {}) {
        // Port 0 lets the system pick a free port, so the number is known only from the answer to
        // POST /remote below.
        daemon_ = DaemonProcess::start_listening(data_, {"--remote", "127.0.0.1:0"}, env);
        ASSERT_TRUE(daemon_);
        auto on = call("POST", "/remote", R"({"enabled": true})");
        ASSERT_TRUE(on);
        ASSERT_EQ(on->status, 200) << on->body;
        phone_port_ = json::parse(on->body)["port"].get<std::uint16_t>();
        // The buffer starts zeroed and its last byte is held back from gethostname, so the name
        // stays terminated even if it had to be cut short.
        char name[256] = {};
        ASSERT_EQ(gethostname(name, sizeof name - 1), 0);
        // The port is part of the host, since this one string serves as the Host header, as the
        // tail of the Origin header, and in the sign-in origin the bridge is expected to hear.
        host_ = std::string(name) + ".local:" + std::to_string(phone_port_);
        const std::string code = json::parse(call("POST", "/remote/pairing/open", "{}")->body)["code"].get<std::string>();
        HttpConnection phone(phone_port_);
        // The qualified name is needed: inside this class a plain pair_phone would find the member
        // itself, which takes environment changes and not a connection.
        auto paired = korvel::testing::pair_phone(phone, host_, code);
        ASSERT_TRUE(paired);
        ASSERT_EQ(paired->status, 200) << paired->body;
        const std::string set_cookie = paired->header("Set-Cookie");
        // Only the name and value go back in a Cookie header, so everything from the first
        // semicolon is cut: "a=b; Path=/" becomes "a=b". With no semicolon find gives npos and the
        // whole text is kept.
        cookie_ = set_cookie.substr(0, set_cookie.find(';'));
        phone_id_ = json::parse(paired->body)["id"].get<std::string>();
    }
    // The frames' names of an event stream's text, in order (a phone's stream comes in
    // chunks, whose lines never hold a frame's head).
    static std::vector<std::string> frame_names(const std::string& text) {
        std::vector<std::string> names;
        // Seven is the length of "event: ". For "event: volume\n" at position 0 the newline is at
        // 13, and 13 - 0 - 7 leaves the six letters of "volume". A head whose newline hasn't
        // arrived yields whatever is there so far, because substr stops at the end of the text.
        for (std::size_t at = text.find("event: "); at != std::string::npos; at = text.find("event: ", at + 1))
            names.push_back(text.substr(at + 7, text.find('\n', at) - at - 7));
        return names;
    }
    // The data line of a stream's first frame named `name`.
    static std::string frame_data(const std::string& text, const std::string& name) {
        // The newline after the name makes the match exact, so a name that only begins another
        // frame's name doesn't find that frame. Only a frame whose data line directly follows its
        // event line is found.
        const std::string head = "event: " + name + "\ndata: ";
        const std::size_t at = text.find(head);
        if (at == std::string::npos) return "";
        return text.substr(at + head.size(), text.find('\n', at + head.size()) - at - head.size());
    }
    // Each request opens its own connection, so no row of a table depends on the connection the
    // last one used. The Origin agrees with the Host, as it would from the remote's own page, and
    // a Content-Type is sent only along with a body. An empty result means that no reply was read.
    std::optional<HttpResponse> phone(const std::string& method, const std::string& target, const std::string& body = {}) {
        HttpConnection connection(phone_port_);
        Headers headers = {{"Host", host_}, {"Origin", "http://" + host_}, {"Cookie", cookie_}};
        if (!body.empty()) headers.emplace_back("Content-Type", "application/json");
        return connection.exchange(method, target, headers, body);
    }

    std::uint16_t phone_port_ = 0;
    std::string host_;
    std::string cookie_;
    std::string phone_id_;
};

// Serves both as the bridge's answer to a browse and as the answer the phone must get, so a change
// made to the page on its way through the daemon would show.
const json::Value kPage = {{"title", "An Album"},
                           {"sections", json::Value::array({{{"id", "songs"},
                                                             {"more", nullptr},
                                                             {"items", json::Value::array({{{"kind", "song"},
                                                                                            {"id", "101"},
                                                                                            {"title", "One"},
                                                                                            {"playable", true}}})}}})}};

// Each row is one request from the phone, sent in order to one bridge. A row checks both ends:
// what the phone is answered, and the exact command that reached the bridge, or that none did
// because the daemon refused the request itself.
TEST_F(KorveldPhoneMusic, APairedPhoneBrowsesSearchesAndSignsInThroughTheBridge) {
    pair_phone();
    // A failed ASSERT inside pair_phone() leaves only that helper, so the test has to look for it
    // and stop here itself.
    ASSERT_FALSE(HasFatalFailure());
    // The scripted answers are keyed by command name. The accounts answer holds a stray "other"
    // member on purpose: the first row expects a reply without it, with tidal filled in as null.
    ScriptedBridge bridge(daemon_->port(), kPage,
                          {{"search", {{"search", {{"sections", json::Value::array()}}}}},
                           {"accounts", {{"accounts", {{"apple", {{"name", "Ann"}}}, {"other", 1}}}}},
                           {"login", {{"login", {{"url", "https://sign-in.test/start"}}}}},
                           {"login_finish", {{"account", {{"name", "Ann"}}}}}});
    ASSERT_TRUE(bridge.attached());
    // A state of this form is passed on to the bridge, while the "short.x" of a later row is
    // answered 422 and the bridge hears nothing.
    const std::string state_id = std::string(22, 'a') + ".origin";
    struct Row {
        std::string method, target, body;
        int status;
        std::string answer;  // the reply body, or its "error"
        std::string told;    // what the bridge was told last, "" for nothing new
    };
    // The query strings test decoding as well: "blue+sky" reaches the bridge as "blue sky", "+++"
    // is three spaces and counts as empty, and "%2B25" is "+25", which arrives as the number 25.
    // The expected commands are compared as text, so their members must stand in alphabetical
    // order, as the bridge records them.
    const std::vector<Row> rows = {
        {"GET", "/streaming/me", "", 200, R"({"apple":{"name":"Ann"},"mac_library":true,"tidal":null})",
         R"(accounts {"phone":")" + phone_id_ + R"("})"},
        {"GET", "/streaming/search?service=apple&q=blue+sky", "", 200, R"({"sections":[]})",
         R"(search {"q":"blue sky","service":"apple"})"},
        {"GET", "/streaming/search?service=apple&q=+++", "", 400, "q must be 1 to 100 characters", ""},
        {"GET", "/streaming/browse?service=apple&kind=album&id=123&offset=%2B25", "", 200, json::write(kPage),
         R"(browse {"id":"123","kind":"album","offset":25,"service":"apple"})"},
        {"GET", "/streaming/browse?service=apple&kind=album&id=123&offset=10001", "", 400, "offset must be 0 to 10000", ""},
        {"GET", "/streaming/browse?service=tidal&kind=charts", "", 400,
         "no kind \"charts\": one of search, suggest, link, artist, album, playlist, library-playlists, library-albums, "
         "library-songs, library-artists, recommendations",
         ""},
        {"GET", "/streaming/browse?service=apple&kind=search&q=x&as=me", "", 400,
         "search browses the computer's catalog, not as=me", ""},
        {"POST", "/streaming/login", R"({"service":"apple"})", 200, R"({"url":"https://sign-in.test/start"})",
         R"(login {"guest":false,"origin":"http://)" + host_ + R"(","phone":")" + phone_id_ + R"(","service":"apple"})"},
        {"POST", "/streaming/login", R"({"service":"Apple"})", 400, "no service \"Apple\": apple or tidal", ""},
        {"POST", "/streaming/login/finish", R"({"service":"tidal","state":")" + state_id + R"(","code":"c0de"})", 200,
         R"({"account":{"name":"Ann"}})",
         R"(login_finish {"finish":{"code":"c0de","service":"tidal","state":")" + state_id + R"("},"guest":false,"phone":")" +
             phone_id_ + R"("})"},
        {"POST", "/streaming/login/finish", R"({"service":"tidal","state":"short.x","code":"c"})", 422,
         "That sign-in isn't one this computer started. Try signing in again.", ""},
        {"POST", "/streaming/login/finish", R"({"service":"apple","state":"x","code":"c"})", 400,
         "a Apple Music sign-in needs exactly its own fields", ""},
        {"DELETE", "/streaming/login/tidal", "", 204, "", R"(logout {"phone":")" + phone_id_ + R"(","service":"tidal"})"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.method + " " + row.target + " " + row.body);
        // Counted before the request goes out, so that the command it causes is told apart from
        // those of earlier rows.
        const std::size_t before = bridge.told().size();
        auto reply = phone(row.method, row.target, row.body);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, row.status) << reply->body;
        if (row.status == 200) {
            // Parsed on both sides, so the order of members and the spacing don't matter here,
            // unlike in the told commands.
            EXPECT_EQ(json::parse(reply->body), json::parse(row.answer));
        } else if (row.status != 204) {
            EXPECT_EQ(error_of(*reply), row.answer);
        }
        if (row.told.empty()) {
            // The reply is already in, so a refused request that had still been passed on would
            // have raised the count.
            EXPECT_EQ(bridge.told().size(), before);
        } else {
            ASSERT_TRUE(bridge.wait_told(before + 1));
            EXPECT_EQ(bridge.told().back(), row.told);
        }
    }
}

// No phone is paired here. The requests go to the local interface with a bridge attached, so the
// refusals can't be put down to a missing application.
TEST_F(KorveldPhoneMusic, SignInsComeOnlyFromAPairedPhoneOnTheMachinesOwnName) {
    start();
    ScriptedBridge bridge(daemon_->port(), kPage);
    ASSERT_TRUE(bridge.attached());
    // The local interface is reached by a loopback address: a sign-in couldn't come back there.
    auto login = call("POST", "/streaming/login", R"({"service":"apple"})");
    ASSERT_TRUE(login);
    EXPECT_EQ(login->status, 400);
    EXPECT_EQ(error_of(*login), "Open the remote by the computer's name or address to sign in.");
    auto finish = call("POST", "/streaming/login/finish", R"({"service":"apple"})");
    ASSERT_TRUE(finish);
    EXPECT_EQ(error_of(*finish), "Sign in from a paired phone.");
    // Without a phone's accounts the reply keeps its shape: both services are named, each as null.
    EXPECT_EQ(get_json("/streaming/me"), json::parse(R"({"apple":null,"mac_library":true,"tidal":null})"));
}

TEST_F(KorveldPhoneMusic, TheOpeningPlayingFrameIsWhatTheQueuePlays) {
    start();
    // Read before the stream opens. The two can be compared because this test queues nothing that
    // would change what plays in between.
    const json::Value playing = get_json("/playing");
    ASSERT_FALSE(playing.is_null());
    StreamReader events(daemon_->port(), "/events");
    ASSERT_TRUE(events.wait_for("event: playing\ndata: "));
    // Seeing the head of the playing frame doesn't mean its data line is complete. The clipping
    // frame comes after it, so once that has arrived the line can be cut out whole.
    ASSERT_TRUE(events.wait_for("event: clipping"));
    const std::string& all = events.received();
    // 21 is the length of "event: playing\ndata: ": 14 for the event line, 1 for the newline and 6
    // for "data: ".
    const std::size_t at = all.find("event: playing\ndata: ") + 21;
    EXPECT_EQ(json::parse(all.substr(at, all.find('\n', at) - at)), playing);
}

TEST_F(KorveldPhoneMusic, AMemberPhonesStreamsOpenWithWhatTheComputerSeesAndStayOpen) {
    // A keep-alive every 300 ms gives the spectrum check at the end something to receive even if
    // no spectrum frame comes.
    pair_phone({{"ZOV_KEEP_ALIVE_MS", "300"}});
    ASSERT_FALSE(HasFatalFailure());
    StreamReader local(daemon_->port(), "/events");
    ASSERT_TRUE(local.wait_for("event: volume\ndata: "));
    // The search starts at the volume frame, so the blank line found is the one that ends it and
    // not an earlier frame's.
    ASSERT_TRUE(local.wait_for("\n\n", local.received().find("event: volume\n")));
    const Headers as_phone = {{"Host", host_}, {"Cookie", cookie_}};
    StreamReader events(phone_port_, "/events", as_phone);
    ASSERT_TRUE(events.wait_for("event: volume\ndata: "));
    ASSERT_TRUE(events.wait_for("\n\n", events.received().find("event: volume\n")));
    const std::vector<std::string> opening{"state", "status", "now_playing", "playing", "clipping", "volume"};
    const std::vector<std::string> names = frame_names(events.received());
    // Must be an ASSERT: the next line steps opening.size() names forward, which would run past
    // the end of a shorter list.
    ASSERT_GE(names.size(), opening.size()) << events.received();
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + opening.size()), opening);
    // The phone's frames say what the computer's own say.
    for (const char* name : {"playing", "volume"}) {
        EXPECT_EQ(json::parse(frame_data(events.received(), name)), json::parse(frame_data(local.received(), name))) << name;
    }
    // The engine's status and the clipping watch, as they stand (their levels move).
    for (const char* name : {"status", "clipping"}) {
        EXPECT_TRUE(json::parse(frame_data(events.received(), name)).is_object()) << name;
    }

    // The spectrum goes on past its head while the phone is paired: a frame or the
    // keep-alive comes.
    StreamReader spectrum(phone_port_, "/spectrum", as_phone);
    ASSERT_TRUE(spectrum.wait_for("\r\n\r\n"));
    // The four characters of the blank line are skipped, so the wait below is met only by
    // something in the body.
    const std::size_t head = spectrum.received().find("\r\n\r\n") + 4;
    EXPECT_EQ(spectrum.received().rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << spectrum.received();
    EXPECT_TRUE(spectrum.wait_for("\n\n", head)) << spectrum.received();
}

TEST_F(KorveldPhoneMusic, AtMostEightPlayerRequestsWaitAtOnceAndTheNinthIsTurnedAway) {
    daemon_ = DaemonProcess::start_listening(data_, {}, {{"ZOV_KEEP_ALIVE_MS", "300"}});
    ASSERT_TRUE(daemon_);
    // An application that holds the player's stream and never answers.
    auto silent = std::make_unique<StreamReader>(daemon_->port(), "/streaming/player?storefront=us");
    // The stream has to be open before the searches go out, or they would be answered 409 for want
    // of an application instead of waiting.
    ASSERT_TRUE(silent->wait_for("event: phones"));
    // Sized once before the threads start, and each thread writes only its own element, so no lock
    // is needed. The values are read after the joins.
    std::vector<int> statuses(8, 0);
    std::vector<std::thread> waiting;
    for (std::size_t i = 0; i < statuses.size(); ++i)
        waiting.emplace_back([this, i, &statuses] {
            HttpConnection connection(daemon_->port());
            auto reply = connection.exchange("GET", "/streaming/search?service=apple&q=song" + std::to_string(i));
            // A request that got no reply leaves -1, which fails the check for 409 below.
            statuses[i] = reply ? reply->status : -1;
        });
    // All eight reached the player.
    std::size_t seen = 0;
    // Each turn waits for one more search frame and then moves one character past its start, so
    // the same frame isn't counted twice. The count is tested first, so nothing is waited for
    // after the eighth, and a wait that fails ends the loop with seen below eight.
    for (std::size_t at = 0; seen < statuses.size() && silent->wait_for("event: search\n", at); ++seen)
        at = silent->received().find("event: search\n", at) + 1;
    EXPECT_EQ(seen, statuses.size());
    auto ninth = call("GET", "/streaming/search?service=apple&q=ninth");
    ASSERT_TRUE(ninth);
    // 503 means there is no room, while 409 further down means there is no application, so the
    // status alone tells which of the two turned a request away.
    EXPECT_EQ(ninth->status, 503);
    EXPECT_EQ(error_of(*ninth), "busy with other requests for the player");
    // The application goes: those waiting are answered, and there is room again.
    silent.reset();
    for (auto& thread : waiting) thread.join();
    for (int status : statuses) EXPECT_EQ(status, 409);
    auto after = call("GET", "/streaming/search?service=apple&q=after");
    ASSERT_TRUE(after);
    // A slot that was still held would give 503 again. 409 shows the request got past the limit
    // and found no application.
    EXPECT_EQ(after->status, 409) << after->body;
}

TEST_F(KorveldPhoneMusic, ARevokedPhoneIsSignedOutOfEveryServiceOnTheBridge) {
    pair_phone();
    ASSERT_FALSE(HasFatalFailure());
    ScriptedBridge bridge(daemon_->port(), kPage);
    ASSERT_TRUE(bridge.attached());
    // The bridge is counted before the revocation, and the logout is then waited for, since it
    // travels on the bridge's own stream and not in the reply.
    const std::size_t before = bridge.told().size();
    auto revoked = call("DELETE", "/remote/phones/" + phone_id_);
    ASSERT_TRUE(revoked);
    ASSERT_EQ(revoked->status, 200) << revoked->body;
    ASSERT_TRUE(bridge.wait_told(before + 1));
    // The command names no service, unlike the logout that follows a DELETE of one sign-in, and so
    // covers all of them.
    EXPECT_EQ(bridge.told().back(), R"(logout {"phone":")" + phone_id_ + R"("})");
    // Its cookie opens nothing of the music any more.
    auto after = phone("GET", "/streaming/me");
    ASSERT_TRUE(after);
    EXPECT_EQ(after->status, 401);
}

}  // namespace korveld_phone_music_test
}  // namespace
}  // namespace korvel::testing
