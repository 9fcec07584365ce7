// The request guard, the routes members and guests may use and the events they hear.

#include <gtest/gtest.h>

#include "base/json.h"
#include "zov/remote/access.h"

namespace {
namespace access_test {
using namespace zov::remote;
using zov::request::Header;
using zov::request::Request;

// Checks the remote's access rules by calling the decision functions directly with literal
// requests, paths and event frames; no listener or store is involved. `make` builds the Request
// that the guard judges, and its FakeChannel carries no data: it is there to say whether the
// connection is encrypted. The other cases pass plain strings. The larger tables hold one input
// per row with the expected answer, with a column for each kind of phone where the answer depends
// on who asks. Failure messages repeat the input, so a broken row can be found without a debugger.
class FakeChannel : public zov::request::Channel {
public:
    explicit FakeChannel(bool secure) : secure_(secure) {}
    zov::request::BodyRead read_body(std::size_t) override { return {}; }
    bool respond(zov::request::Reply) override { return true; }
    std::unique_ptr<zov::request::Stream> take_over() override { return nullptr; }
    bool secure() const override { return secure_; }

private:
    bool secure_;
};

// Every request has the same target, so differences in the guard's answer come from the method,
// the headers and the secure flag.
Request make(std::string method, std::vector<Header> headers, bool secure = false) {
    return Request(std::move(method), "/x", std::move(headers), 11, std::make_unique<FakeChannel>(secure));
}

TEST(RemoteAccess, Guard) {
    const Header host{"Host", "mac.local:7532"};
    const Header page{"Origin", "http://mac.local:7532"};
    const Header json{"Content-Type", "application/json; charset=utf-8"};
    struct Case {
        std::string method;
        std::vector<Header> headers;
        bool secure;
        int status;  // 0: passes
        std::string sentence;
    } cases[] = {
        {"GET", {host}, false, 0, ""},
        {"GET", {}, false, 400, "no Host"},
        {"POST", {host, page, json}, false, 0, ""},
        {"POST", {host, page, {"Content-Type", "text/plain"}}, false, 415, "Content-Type must be application/json"},
        {"POST", {host, page, {"Content-Type", "APPLICATION/JSON"}}, false, 415, "Content-Type must be application/json"},
        {"DELETE", {host}, false, 403, "only http://mac.local:7532's own page may do this"},
        {"GET", {host, {"Origin", "http://evil.example"}}, false, 403, "only http://mac.local:7532's own page may do this"},
        {"POST", {host, page, json}, true, 403, "only https://mac.local:7532's own page may do this"},
    };
    for (const Case& c : cases) {
        auto refusal = remote_guard(make(c.method, c.headers, c.secure));
        if (c.status == 0) {
            // The message dereferences `refusal`, which gtest evaluates only once the expectation
            // has failed, so an empty result is not read.
            EXPECT_FALSE(refusal) << c.method << " " << refusal->sentence;
        } else {
            // Fatal, because the two lines after it read through `refusal`.
            ASSERT_TRUE(refusal) << c.method;
            EXPECT_EQ(refusal->status, c.status);
            EXPECT_EQ(refusal->sentence, c.sentence);
        }
    }
}

// Paths are matched whole, leading slash included. The phone page's own file name is not among the
// public files.
TEST(RemoteAccess, PublicFiles) {
    EXPECT_EQ(public_file("/icon-192.png")->content_type, "image/png");
    EXPECT_EQ(public_file("/remote-sw.js")->content_type, "text/javascript; charset=utf-8");
    EXPECT_FALSE(public_file("/remote.html"));
    EXPECT_FALSE(public_file("icon-192.png"));
    // A streaming sign-in's return, for the services phones sign in to only.
    EXPECT_TRUE(sign_in_return("/remote/tidal/callback"));
    EXPECT_TRUE(sign_in_return("/remote/apple/callback"));
    // Near misses, one difference each: another service, a trailing slash, a missing last part, no
    // leading slash, upper case, and a dot segment. None is normalised into a match.
    for (std::string_view other : {"/remote/spotify/callback", "/remote/tidal/callback/", "/remote/tidal", "remote/tidal/callback",
                                   "/remote/TIDAL/callback", "/remote/../callback"})
        EXPECT_FALSE(sign_in_return(other)) << other;
}

// Each guest level here may use what the level before it may, and a member may use whatever a full
// guest may. Patterns have exceptions: a preset can be deleted by id, but `compare` is not taken
// for one, and `crossfeed` is open while `remote` and `context-eq` are closed. Measuring and Sweep
// Tune are for members alone. The method counts (GET artwork passes, POST does not), and so does
// case: /State is no route.
TEST(RemoteAccess, RouteRules) {
    // method, path, member, music, music_controls, full
    struct Case {
        const char* method;
        const char* path;
        bool member, music, controls, full;
    } cases[] = {
        {"GET", "/state", true, false, false, true},
        {"GET", "/events", true, true, true, true},
        {"POST", "/media", true, false, true, true},
        {"GET", "/volume", true, false, true, true},
        {"POST", "/volume", true, false, true, true},
        {"POST", "/presets/select", true, false, false, true},
        {"POST", "/presets/draft", false, false, false, false},
        {"DELETE", "/presets/compare", false, false, false, false},
        {"DELETE", "/presets/abc", true, false, false, true},
        {"POST", "/plugins/crossfeed", true, false, false, true},
        {"POST", "/plugins/remote", false, false, false, false},
        {"POST", "/plugins/context-eq", false, false, false, false},
        {"POST", "/measure/controller", true, false, false, false},
        {"POST", "/measure/controller/stop", true, false, false, false},
        {"POST", "/measure/controller/report", false, false, false, false},
        {"GET", "/sweep-tune", true, false, false, false},
        {"POST", "/sweep-tune/tone", true, false, false, false},
        {"POST", "/sweep-tune/approve", false, false, false, false},
        {"DELETE", "/sweep-tune/session", true, false, false, false},
        {"POST", "/remote/analytics", true, true, true, true},
        {"POST", "/remote/invite", false, false, false, false},
        {"POST", "/streaming/login/finish", true, true, true, true},
        {"DELETE", "/streaming/login/tidal", true, true, true, true},
        {"GET", "/streaming/history", true, true, true, true},
        {"GET", "/streaming/artwork", true, true, true, true},
        {"POST", "/streaming/artwork", false, false, false, false},
        {"POST", "/streaming/settings", true, false, false, true},
        {"GET", "/outputs", false, false, false, false},
        {"GET", "/sync/state", false, false, false, false},
        {"PUT", "/volume", false, false, false, false},
        {"GET", "/State", false, false, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(allowed(c.method, c.path), c.member) << c.method << " " << c.path;
        EXPECT_EQ(guest_allowed(Level::Music, c.method, c.path), c.music) << c.method << " " << c.path;
        EXPECT_EQ(guest_allowed(Level::MusicControls, c.method, c.path), c.controls) << c.method << " " << c.path;
        EXPECT_EQ(guest_allowed(Level::Full, c.method, c.path), c.full) << c.method << " " << c.path;
    }
}

// The target is judged as it came in the request line: the query is cut off and slashes at either
// end are ignored, but a doubled slash inside the path is not collapsed. POST is required, and a
// longer or shorter path is not a stop command.
TEST(RemoteAccess, StopCommands) {
    // method, target, a stop command
    struct Case {
        const char* method;
        const char* target;
        bool stop;
    } cases[] = {
        {"POST", "/sweep-tune/stop", true},
        {"POST", "sweep-tune/stop", true},
        {"POST", "//sweep-tune/stop//", true},
        {"POST", "/sweep-tune/stop?now=1", true},
        {"POST", "/measure/controller/stop", true},
        {"POST", "/measure/controller/stop/", true},
        {"GET", "/sweep-tune/stop", false},
        {"DELETE", "/measure/controller/stop", false},
        {"POST", "/sweep-tune/stop/now", false},
        {"POST", "/sweep-tune//stop", false},
        {"POST", "/sound-check/stop", false},
        {"POST", "/sweep-tune", false},
        {"POST", "/measure/controller", false},
    };
    for (const Case& c : cases) EXPECT_EQ(stop_route(c.method, c.target), c.stop) << c.method << " " << c.target;
}

// The decision rests on the frame's event name, whether or not an id line follows it. Names must
// match in full: `remotes` reaches members and full guests, while `remote` reaches no phone. A
// comment frame such as the keep-alive has no event name and goes to everyone.
TEST(RemoteAccess, EventsHeard) {
    // frame, member, music, music_controls, full
    struct Case {
        const char* frame;
        bool member, music, controls, full;
    } cases[] = {
        {"event: state\nid: 3\ndata: {}\n\n", true, false, false, true},
        {"event: volume\ndata: {}\n\n", true, false, true, true},
        {"event: now_playing\ndata: {}\n\n", true, true, true, true},
        {"event: sweep_tune\ndata: {}\n\n", true, false, false, false},
        {"event: remote\ndata: {}\n\n", false, false, false, false},
        {"event: apps\ndata: {}\n\n", false, false, false, false},
        {"event: analytics\ndata: {}\n\n", false, false, false, false},
        {"event: sync\nid: 3\ndata: {}\n\n", false, false, false, false},
        {"event: remotes\ndata: {}\n\n", true, false, false, true},
        {": keep-alive\n\n", true, true, true, true},
    };
    for (const Case& c : cases) {
        // No level stands for a member; guests are asked about with theirs.
        EXPECT_EQ(phone_hears(std::nullopt, c.frame), c.member) << c.frame;
        EXPECT_EQ(phone_hears(Level::Music, c.frame), c.music) << c.frame;
        EXPECT_EQ(phone_hears(Level::MusicControls, c.frame), c.controls) << c.frame;
        EXPECT_EQ(phone_hears(Level::Full, c.frame), c.full) << c.frame;
    }
}

}  // namespace access_test
}  // namespace
