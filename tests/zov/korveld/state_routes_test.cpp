// The daemon's state over the local interface: GET /state, the writes that go through
// the store's write transaction, and the GET /events stream that follows them.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.h"
#include "tests/zov/korveld/daemon_process.h"
#include "tests/zov/korveld/event_reader.h"
#include "tests/zov/korveld/http_client.h"
#include "tests/zov/korveld/route_fixture.h"

namespace korvel::testing {
namespace {
namespace state_routes_test {

using Headers = std::vector<std::pair<std::string, std::string>>;
const Headers kJson = {{"Content-Type", "application/json"}};

// Each test gets a temporary folder and a daemon of its own, so revisions and the store file carry
// nothing over between tests. The helpers open a new connection per call, which lets a test see
// after a refused or cut request that the daemon still takes callers.
class StateRoutes : public ::testing::Test {
protected:
    void SetUp() override {
        daemon_ = DaemonProcess::start_listening(data_);
        ASSERT_TRUE(daemon_);
    }

    std::optional<HttpResponse> get_state() {
        HttpConnection connection(daemon_->port());
        return connection.exchange("GET", "/state");
    }
    std::optional<HttpResponse> post(const std::string& path, const std::string& body) {
        HttpConnection connection(daemon_->port());
        return connection.exchange("POST", path, kJson, body);
    }
    std::uint64_t revision() {
        auto state = get_state();
        return state ? json::parse(state->body)["revision"].get<std::uint64_t>() : 0;
    }
    json::Value state_file() {
        auto text = read_file(data_ / "zov.json");
        return text ? json::parse(*text) : json::Value();
    }

    // The order of these members matters: data_ is built from dir_, and since members are
    // destroyed in reverse, daemon_ goes before the folder it works in.
    TempFolder dir_;
    const std::filesystem::path data_ = dir_.path() / "data";
    std::unique_ptr<DaemonProcess> daemon_;
};

TEST_F(StateRoutes, GetStateServesTheSnapshotWithTheBuildAndItsRevision) {
    auto printer = DaemonProcess::start({"--build"});
    ASSERT_TRUE(printer && printer->wait_ended());
    std::string build = printer->stdout_text();
    while (!build.empty() && build.back() == '\n') build.pop_back();

    auto reply = get_state();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    json::Value body = json::parse(reply->body);
    std::vector<std::string> keys;
    for (const auto& [key, value] : body.items()) keys.push_back(key);
    // The vectors are compared in order, so this fails both when the keys come unsorted and when a
    // member is added to or dropped from the state without this list following.
    EXPECT_EQ(keys, (std::vector<std::string>{"advanced", "audition", "build", "clipping", "draft", "enabled",
                                              "headroom", "output", "overlay", "pid", "plugin_errors", "plugins",
                                              "queue_quarantined", "recovered_from_backup", "revision", "safe_mode",
                                              "selected", "status", "store_refused"}));
    EXPECT_EQ(body["build"], build);
    EXPECT_EQ(body["pid"], static_cast<std::uint64_t>(daemon_->pid()));
    EXPECT_EQ(reply->header("Korvel-Revision"), std::to_string(body["revision"].get<std::uint64_t>()));
    // Nested objects come out sorted too; a daemon without an engine has no output.
    EXPECT_EQ(json::write(body["advanced"]).substr(0, 14), R"({"level_match")");
    EXPECT_TRUE(body["output"].is_null());
    EXPECT_FALSE(body["status"].contains("audio"));
}

// The engine's status changes without any write: GET /state shows each reading, while
// the members that follow from the store stay as they were. The body is the compact
// text of its value, keys sorted at every level.
TEST(StateWithEngine, GetStateShowsTheEngineAsItIsNowBetweenWrites) {
    TempFolder dir;
    auto daemon = DaemonProcess::start({"--port", "0", "--data", (dir.path() / "data").string()});
    ASSERT_TRUE(daemon && daemon->wait_listening()) << (daemon ? daemon->not_listening() : "");
    HttpConnection http(daemon->port());
    json::Value first;
    // A state without an audio reading counts as 0, so asking for more than 0 cycles also waits
    // until the engine reports at all.
    auto cycles = [](const json::Value& state) {
        const json::Value* audio = json::find(state["status"], "audio");
        return audio ? (*audio)["cycles"].get<std::uint64_t>() : 0;
    };
    // False on a missing or refused reply lets eventually() ask again. Each body read is also
    // compared with its own value written out anew, so a reading in any other form fails the test
    // even while the polling goes on.
    auto read_state = [&](json::Value& into) {
        auto reply = http.exchange("GET", "/state");
        if (!reply || reply->status != 200) return false;
        into = json::parse(reply->body);
        EXPECT_EQ(reply->body, json::write(into));
        return true;
    };
    // The output korveld found is recorded once by the per-device plugin, a write of
    // korveld's own that may come after the first cycles on a busy machine.
    auto settled = [](const json::Value& state) {
        const json::Value* per_device = json::find(state["plugins"], "per-device");
        const json::Value* presets = per_device ? json::find(*per_device, "presets") : nullptr;
        return presets && presets->is_object() && !presets->empty();
    };
    // One and the same reading must meet all three conditions. If first were taken before the
    // plugin's own write, that write would move the revision on and break the comparison of later
    // with first.
    ASSERT_TRUE(eventually([&] { return read_state(first) && cycles(first) > 0 && settled(first); }))
        << daemon->stderr_text();
    json::Value later;
    ASSERT_TRUE(eventually([&] { return read_state(later) && cycles(later) > cycles(first); }));
    EXPECT_EQ(later["revision"], first["revision"]) << "no write came between";
    for (const char* key : {"advanced", "draft", "enabled", "overlay", "plugins", "selected"}) EXPECT_EQ(later[key], first[key]) << key;

    // A write shows at once, and the engine's readings go on changing after it.
    auto written = http.exchange("POST", "/enabled", kJson, R"({"enabled": false})");
    ASSERT_TRUE(written && written->status == 200);
    json::Value after;
    ASSERT_TRUE(read_state(after));
    EXPECT_EQ(after["enabled"], false);
    EXPECT_EQ(after["revision"], first["revision"].get<std::uint64_t>() + 1);
    json::Value last;
    ASSERT_TRUE(eventually([&] { return read_state(last) && cycles(last) > cycles(after); }));
    EXPECT_EQ(last["enabled"], false);
}

TEST_F(StateRoutes, EachWriteCountsOneUpSavesTheFileAndPublishesItsState) {
    EventReader events(daemon_->port());
    ASSERT_TRUE(events.connected());
    // The volume frame is the last of the opening ones, so once it is here the stream holds its
    // whole opening and the writes below start from a known point.
    ASSERT_TRUE(events.wait_for("event: volume\ndata: null\n\n"));

    struct Case {
        const char* path;
        const char* body;
        const char* file_key;
        json::Value file_value;
    };
    // The advanced case sends matched alone, yet the file must hold all three members: those not
    // sent keep their values and are saved with it.
    const Case cases[] = {
        {"/enabled", R"({"enabled":false})", "enabled", false},
        {"/presets/select", R"({"id":"graphic-normal"})", "selected", "graphic-normal"},
        {"/advanced", R"({"matched":true})", "advanced",
         json::Value{{"matched", true}, {"level_match", true}, {"volume", "auto"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // Both marks are taken before the write. With a revision of 4, the header must say 5, and
        // the stream is searched from byte seen on for a state frame with id 5, so older frames
        // don't come into it.
        const std::uint64_t before = revision();
        const std::size_t seen = events.received().size();
        auto reply = post(c.path, c.body);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 200) << reply->body;
        EXPECT_EQ(reply->header("Korvel-Revision"), std::to_string(before + 1));
        json::Value body = json::parse(reply->body);
        if (body.contains("revision")) {
            EXPECT_EQ(body["revision"], before + 1);
        }
        EXPECT_TRUE(events.wait_for("event: state\nid: " + std::to_string(before + 1) + "\ndata: {", seen));
        json::Value file = state_file();
        ASSERT_TRUE(file.is_object());
        json::Value expected = c.file_value, stored = file[c.file_key];
        json::sort_keys(expected);
        json::sort_keys(stored);
        EXPECT_EQ(json::write(stored), json::write(expected));
        EXPECT_FALSE(std::filesystem::exists(data_ / "zov.json.tmp"));
    }
    // Advanced settings announce the preset list as well, right after their state frame
    // (which may have been read before the presets frame arrived).
    EXPECT_TRUE(events.wait_for("event: presets\nid: "));
}

TEST_F(StateRoutes, AFailedSaveAnswers500AndChangesNothing) {
    // Saving true first puts a file on the disk and makes the later false a real change, so a
    // write that slipped through would show in the state and in the file.
    ASSERT_EQ(post("/enabled", R"({"enabled":true})")->status, 200);
    const std::uint64_t before = revision();
    const json::Value file_before = state_file();
    EventReader events(daemon_->port());
    ASSERT_TRUE(events.wait_for("event: volume\ndata: null\n\n"));

    block_saves(data_);
    auto reply = post("/enabled", R"({"enabled":false})");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 500);
    const std::string prefix = "save " + (data_ / "zov.json").string() + ": ";
    EXPECT_EQ(json::parse(reply->body)["error"].get<std::string>().rfind(prefix, 0), 0u) << reply->body;
    EXPECT_EQ(reply->count("Korvel-Revision"), 0);
    EXPECT_EQ(revision(), before);
    EXPECT_EQ(json::parse(get_state()->body)["enabled"], true);
    unblock_saves(data_);
    EXPECT_EQ(state_file(), file_before);

    // The next write that saves takes the very next revision, and it is the first
    // state frame after the opening one: the failed write published nothing.
    ASSERT_EQ(post("/enabled", R"({"enabled":false})")->status, 200);
    // The line end in the text keeps a longer number from matching: without it, id: 5 would also
    // be found in id: 51. With before at 4, the state ids must be 4 and 5 and nothing else.
    ASSERT_TRUE(events.wait_for("id: " + std::to_string(before + 1) + "\n"));
    EXPECT_EQ(events.state_ids(), (std::vector<std::uint64_t>{before, before + 1}));
}

TEST_F(StateRoutes, BadBodiesAreRefusedAndChangeNothing) {
    const std::uint64_t before = revision();
    // The 200 opening and 200 closing brackets balance, so the syntax is correct. What is left to
    // refuse is the depth, or an array standing where a bool belongs.
    std::string deep = R"({"enabled":)" + std::string(200, '[') + std::string(200, ']') + "}";
    struct Case {
        const char* path;
        std::string body;
        int status;
        std::string error_prefix;
    };
    // Malformed bodies and wrong shapes get 400, while a well-formed request for an unknown preset
    // gets 404 with its id escaped in the message. In the last row a is given twice, and the error
    // names the duplicate, not an unknown option.
    const Case cases[] = {
        {"/enabled", "not json", 400, "invalid JSON: "},
        {"/enabled", R"({"enabled":true,"enabled":false})", 400, "invalid JSON: duplicate field `enabled`"},
        {"/enabled", deep, 400, "invalid JSON: "},
        {"/enabled", R"({"enabled":"yes"})", 400, "invalid JSON: "},
        {"/enabled", R"({})", 400, "invalid JSON: missing field `enabled`"},
        {"/enabled", R"([true])", 400, "invalid JSON: "},
        {"/presets/select", R"({"id":7})", 400, "invalid JSON: "},
        {"/presets/select", R"({"id":"no\"such\\one"})", 404, R"(no preset "no\"such\\one")"},
        {"/advanced", R"([1])", 400, "expected a JSON object"},
        {"/advanced", R"({"volume":"loud"})", 400, "invalid advanced options: "},
        {"/advanced", R"({"bass":true})", 400, "invalid advanced options: "},
        {"/advanced", R"({"a":1,"a":2})", 400, "invalid JSON: duplicate field `a`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + std::string(" ") + c.body.substr(0, 40));
        auto reply = post(c.path, c.body);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, c.status);
        std::string error = json::parse(reply->body)["error"].get<std::string>();
        EXPECT_EQ(error.rfind(c.error_prefix, 0), 0u) << error;
        EXPECT_EQ(reply->count("Korvel-Revision"), 0);
    }
    // A body over the limit is cut and answered; the daemon goes on.
    auto big = post("/enabled", R"({"enabled":")" + std::string(1100 * 1024, 'x') + R"("})");
    ASSERT_TRUE(big);
    EXPECT_EQ(big->status, 400);
    EXPECT_EQ(revision(), before);
    EXPECT_FALSE(std::filesystem::exists(data_ / "zov.json"));
}

TEST_F(StateRoutes, TheEventStreamOpensWithItsHeadAndFramesAndKeepsAliveWhenIdle) {
    // A daemon of its own whose keep-alive comes every 300 ms instead of every 15 s.
    daemon_ = DaemonProcess::start_listening(dir_.path() / "idle", {}, {{"ZOV_KEEP_ALIVE_MS", "300"}});
    ASSERT_TRUE(daemon_);
    EventReader events(daemon_->port());
    ASSERT_TRUE(events.wait_for("event: volume\ndata: null\n\n"));
    const std::string head =
        "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\nConnection: close\r\n\r\n";
    ASSERT_EQ(events.received().substr(0, head.size()), head);
    std::vector<std::string> names;
    // This is a view into the reader's own buffer and holds just until more is read, since
    // appending may move the bytes. The names are therefore copied out before the next wait_for.
    std::string_view rest = std::string_view(events.received()).substr(head.size());
    // Each turn takes one frame: the name runs from byte 7, after the event label, to the line
    // end, and then everything up to and including the blank line is dropped. A keep-alive comment
    // starts with a colon and so ends the loop.
    while (rest.rfind("event: ", 0) == 0) {
        names.emplace_back(rest.substr(7, rest.find('\n') - 7));
        rest.remove_prefix(rest.find("\n\n") + 2);
    }
    // The daemon's first look at the apps is announced once, whenever it comes: it may
    // follow the opening frames.
    const std::vector<std::string> opening{"state", "sync", "status", "now_playing", "playing", "clipping", "apps", "volume"};
    // Fatal, because the range built next reaches opening.size() names in and would run past the
    // end of a shorter list.
    ASSERT_GE(names.size(), opening.size());
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + opening.size()), opening);
    for (std::size_t i = opening.size(); i < names.size(); ++i) EXPECT_EQ(names[i], "apps");
    EXPECT_EQ(events.state_ids(), std::vector<std::uint64_t>{revision()});
    EXPECT_EQ(events.ids_of("sync"), std::vector<std::uint64_t>{revision()});
    // With nothing to say, the stream sends its comment.
    const std::size_t seen = events.received().size();
    ASSERT_TRUE(events.wait_for(": keep-alive\n\n", seen, std::chrono::seconds(25)));
    // Nothing but the comment, as often as it came by now.
    std::string after = events.received().substr(seen);
    // Late apps frames are cut out whole, with their blank line. A frame at byte 14 whose blank
    // line starts at byte 40 loses 40 + 2 - 14 = 28 bytes.
    for (std::size_t apps; (apps = after.find("event: apps\n")) != std::string::npos;)
        after.erase(apps, after.find("\n\n", apps) + 2 - apps);
    std::string comments;
    while (comments.size() < after.size()) comments += ": keep-alive\n\n";
    EXPECT_EQ(after, comments);
}

TEST_F(StateRoutes, ConcurrentWritersAndFollowersSeeEveryRevisionOnceInOrder) {
    constexpr int kClients = 8;
    constexpr int kWritesEach = 25;
    const std::uint64_t start = revision();
    std::vector<std::unique_ptr<EventReader>> followers;
    for (int i = 0; i < kClients; ++i) {
        followers.push_back(std::make_unique<EventReader>(daemon_->port()));
        // Nothing writes until every follower has its opening, so all of them begin with a state
        // frame of revision start and must end up with the same list of ids.
        ASSERT_TRUE(followers.back()->wait_for("event: volume\ndata: null\n\n"));
    }
    std::atomic<int> failures{0};
    std::vector<std::thread> writers;
    for (int w = 0; w < kClients; ++w) {
        // w is captured by value because the loop changes it while the thread runs. The rest is
        // shared by reference, which holds since the threads are joined before any of it goes
        // away.
        writers.emplace_back([&, w] {
            HttpConnection connection(daemon_->port());
            for (int i = 0; i < kWritesEach; ++i) {
                // Neighbouring writers send contrary values in the same turn: in turn 1, writer 0
                // selects graphic-normal and writer 1 graphic-bass-boost. Every third turn,
                // beginning with turn 0, goes to /enabled instead. The expected total leaves no
                // room for a write that is skipped because its value is already stored.
                std::string body = (w + i) % 2 ? R"({"id":"graphic-normal"})" : R"({"id":"graphic-bass-boost"})";
                auto path = (i % 3 == 0) ? "/enabled" : "/presets/select";
                if (i % 3 == 0) body = (w % 2) ? R"({"enabled":true})" : R"({"enabled":false})";
                auto reply = connection.exchange("POST", path, kJson, body);
                if (!reply || reply->status != 200) failures.fetch_add(1);
            }
        });
    }
    for (auto& writer : writers) writer.join();
    EXPECT_EQ(failures.load(), 0);
    const std::uint64_t last = start + kClients * kWritesEach;
    for (auto& follower : followers) {
        ASSERT_TRUE(follower->wait_for("id: " + std::to_string(last) + "\ndata: "));
        // The wait before this ends as soon as the last frame's data begins. This one starts at
        // that frame's id and goes on to its blank line, so the frame is whole when the ids are
        // read.
        follower->wait_for("\n\n", follower->received().rfind("id: " + std::to_string(last)));
        std::vector<std::uint64_t> ids = follower->state_ids();
        // 8 clients with 25 writes each make 200 revisions, and the opening frame adds one: 201
        // ids. Comparing each with start + i then rules out a gap, a repeat and a swap at once.
        ASSERT_EQ(ids.size(), static_cast<std::size_t>(kClients * kWritesEach + 1));
        for (std::size_t i = 0; i < ids.size(); ++i) ASSERT_EQ(ids[i], start + i);
    }
    json::Value state = json::parse(get_state()->body);
    EXPECT_EQ(state["revision"], last);
    json::Value file = state_file();
    EXPECT_EQ(file["enabled"], state["enabled"]);
    EXPECT_EQ(file["selected"], state["selected"]);
    // Just the file's side needs sorting, because the state served over HTTP already has its keys
    // in order.
    json::sort_keys(file);
    EXPECT_EQ(json::write(file["advanced"]), json::write(state["advanced"]));
}

}  // namespace state_routes_test
}  // namespace
}  // namespace korvel::testing
