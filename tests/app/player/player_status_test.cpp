// What the bridge keeps the daemon told while it holds the player stream: over a scripted
// stream and a daemon scripted per route, pass by pass on virtual time, the status is
// told when it changes (and again while the daemon hasn't attached the stream), the
// player's state on change and every other second while signed in, and failures logged
// once per reason; against the real korveld, both are accepted.
#include <gtest/gtest.h>

#include <atomic>

#include "app/client/network.h"
#include "app/player/player_bridge.h"
#include "app/player/tidal_account.h"
#include "tests/app/korveld_fixture.h"

using namespace korvel::app;
using namespace std::chrono_literals;

namespace {

// A streaming service whose sign-in and desktop player the test sets.
struct PlayerService final : MusicService {
    std::optional<std::string> whyNot;
    std::optional<std::string> runningPlayer = "mpv";
    std::optional<std::string> name;
    std::optional<std::string> country;
    std::string title() const override { return "TIDAL"; }
    std::optional<std::string> accountName() const override { return name; }
    std::optional<std::string> region() const override { return country; }
    std::optional<std::string> why() const override { return whyNot; }
    std::optional<std::string> player() const override { return runningPlayer; }
    Task<BrowsePage> page(PlayerBrowse) override { co_return BrowsePage{}; }
    Task<void> play(QueueEntry, std::vector<QueueEntry>, bool) override { co_return; }
};

struct StatusOnStream : ::testing::Test {
    VirtualExecutor main;
    std::shared_ptr<PlayerService> tidal = std::make_shared<PlayerService>();
    std::vector<std::shared_ptr<LineFeed>> streams;
    // The daemon: a reply per route ("status", "now", "state"), and what was sent.
    std::map<std::string, std::pair<int, std::string>> replies = {
        {"status", {200, "{}"}}, {"now", {200, R"({"playing":true,"app":"mpv"})"}}, {"state", {200, "{}"}}};
    std::vector<std::string> sent;  // "status {...}", "now", "state playing in mpv"
    std::vector<std::string> music;  // the music library player's states told, apart
    std::vector<std::string> logged;
    std::shared_ptr<PlayerBridge> bridge;

    void SetUp() override {
        ZovClient client;
        client.base = QUrl("http://127.0.0.1:7531");
        client.eventLines = [this](const QUrl&, std::shared_ptr<LineFeed> feed) -> std::function<void()> {
            streams.push_back(feed);
            return [] {};
        };
        client.transport = [this](HttpRequest request) {
            return Async<HttpExchange>([this, request](Completion<HttpExchange> done, Executor&) -> Async<HttpExchange>::Abort {
                const std::string path = request.url.path().toStdString();
                std::string route;
                if (path == "/streaming/player/music") {
                    music.push_back(request.body.value_or(""));
                    done.resolve(HttpExchange{"{}", HttpResponse{true, 200, {}}});
                    return {};
                }
                if (path == "/streaming/player/status") {
                    route = "status";
                    sent.push_back("status " + request.body.value_or(""));
                } else if (path == "/now-playing") {
                    route = "now";
                    sent.push_back("now");
                } else if (path == "/streaming/player/state") {
                    route = "state";
                    const json::Value body = korvel::json::parse(*request.body);
                    const json::Value* app = korvel::json::find(body, "app");
                    sent.push_back("state " + body["state"].get<std::string>() +
                                   (app != nullptr ? " in " + app->get<std::string>() : ""));
                    EXPECT_EQ(korvel::json::parse(*request.body)["service"], "tidal");
                }
                const auto [status, body] = replies[route];
                if (status == 0)
                    done.fail(std::make_exception_ptr(std::runtime_error("connection refused")));
                else
                    done.resolve(HttpExchange{body, HttpResponse{true, status, {}}});
                return {};
            });
        };
        bridge = std::make_shared<PlayerBridge>(client, main, std::make_shared<PhoneSignIns>(std::make_shared<MemoryVault>()),
                                                std::map<std::string, std::shared_ptr<MusicService>>{{"tidal", tidal}});
        bridge->log = [this](const std::string& line) { logged.push_back(line); };
    }
    // What the next pass sends (the passes are a second apart).
    std::vector<std::string> pass(bool first = false) {
        sent.clear();
        if (first) {
            bridge->follow(true);
            main.runUntilIdle();
        } else {
            main.advance(1s);
        }
        return sent;
    }
    static std::string status(bool available, const char* why, const char* account = nullptr, const char* country = nullptr) {
        const auto text = [](const char* t) { return t ? json::Value(t) : json::Value(nullptr); };
        json::Value tidal = {{"available", available}, {"why", text(why)}, {"account", text(account)}, {"country", text(country)}};
        return "status " + korvel::json::write(json::Value{{"tidal", tidal}});
    }
    using Sent = std::vector<std::string>;
};

}  // namespace

TEST_F(StatusOnStream, TheStatusIsToldOnChangeAndTheStateEveryOtherSecond) {
    const std::string ready = status(true, nullptr);
    // Before the daemon has attached the stream it refuses the status: told again, quietly.
    replies["status"] = {409, R"({"error":"nothing holds the player stream"})"};
    EXPECT_EQ(pass(true), (Sent{ready, "now", "state playing in mpv"}));
    replies["status"] = {200, "{}"};
    EXPECT_EQ(pass(), (Sent{ready, "now"}));          // a second on: the state isn't due yet
    EXPECT_EQ(pass(), (Sent{"now", "state playing in mpv"}));  // two seconds on: told again
    EXPECT_EQ(pass(), (Sent{"now"}));
    replies["now"] = {200, R"({"playing":false,"app":"mpv"})"};
    EXPECT_EQ(pass(), (Sent{"now", "state paused in mpv"}));  // a change is told at once
    tidal->runningPlayer = "vlc";
    EXPECT_EQ(pass(), (Sent{"now", "state paused in vlc"}));  // so is another player
    tidal->runningPlayer.reset();
    EXPECT_EQ(pass(), (Sent{"now", "state not_running"}));
    // Signed out: the status changes, and nothing more is read or told.
    tidal->whyNot = "TIDAL isn't signed in on this computer.";
    EXPECT_EQ(pass(), (Sent{status(false, "TIDAL isn't signed in on this computer.")}));
    EXPECT_EQ(pass(), Sent{});
    EXPECT_TRUE(logged.empty()) << logged.front();
    // Beside them, the music library's player, which never runs here, is told so.
    ASSERT_FALSE(music.empty());
    for (const auto& body : music) EXPECT_EQ(body, R"({"state":"not_running"})");

    // A new stream tells the status again though it is unchanged.
    streams.back()->end();
    main.runUntilIdle();
    sent.clear();
    main.advance(1s);
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_EQ(sent, (Sent{status(false, "TIDAL isn't signed in on this computer.")}));
    EXPECT_EQ(pass(), Sent{});
    // The remote stopped: nothing more is told.
    bridge->follow(false);
    main.runUntilIdle();
    const std::size_t toldMusic = music.size();
    EXPECT_EQ(pass(), Sent{});
    EXPECT_EQ(music.size(), toldMusic);
}

TEST_F(StatusOnStream, FailuresAreLoggedOncePerReasonAndAFailedStateCountsAsTold) {
    replies["now"] = {0, ""};
    replies["state"] = {500, R"({"error":"broken"})"};
    EXPECT_EQ(pass(true), (Sent{status(true, nullptr), "now", "state paused in mpv"}));  // running, nothing read
    EXPECT_EQ(pass(), (Sent{"now"}));
    EXPECT_EQ(pass(), (Sent{"now", "state paused in mpv"}));
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_EQ(logged[0].rfind("korvel: reading now playing for TIDAL's state: ", 0), 0u) << logged[0];
    EXPECT_EQ(logged[1].rfind("korvel: posting TIDAL's state to zov: ", 0), 0u) << logged[1];
    replies["now"] = {200, R"({"playing":true,"app":"mpv"})"};
    replies["state"] = {200, "{}"};
    EXPECT_EQ(pass(), (Sent{"now", "state playing in mpv"}));
    EXPECT_EQ(logged, (std::vector<std::string>{logged[0], logged[1],
                                                "korvel: reading now playing for TIDAL's state: working again",
                                                "korvel: posting TIDAL's state to zov: working again"}));
    // A status the daemon refuses otherwise than 409 is logged, and told again next pass.
    logged.clear();
    tidal->whyNot = "signed out";
    replies["status"] = {400, R"({"error":"invalid JSON"})"};
    EXPECT_EQ(pass(), (Sent{status(false, "signed out")}));
    EXPECT_EQ(pass(), (Sent{status(false, "signed out")}));
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].rfind("korvel: posting TIDAL's status to zov: ", 0), 0u) << logged[0];
}

TEST_F(StatusOnStream, TheStatusNamesTheAccountAndItsCountryAndTellsAChangeOfEither) {
    tidal->name = "ann";
    tidal->country = "NO";
    EXPECT_EQ(pass(true), (Sent{status(true, nullptr, "ann", "NO"), "now", "state playing in mpv"}));
    tidal->country = "SE";
    EXPECT_EQ(pass(), (Sent{status(true, nullptr, "ann", "SE"), "now"}));  // the state unchanged, a second on
    // Signed out: none of either, and no state.
    tidal->whyNot = "TIDAL isn't signed in on this computer.";
    tidal->name.reset();
    tidal->country.reset();
    EXPECT_EQ(pass(), (Sent{status(false, "TIDAL isn't signed in on this computer.")}));
}

TEST(PlayerState, FromThePlayerAndWhatPlays) {
    auto now = [](bool playing, std::optional<std::string> app) { return NowPlaying{playing, std::move(app)}; };
    struct Row {
        std::optional<std::string> player;
        std::optional<NowPlaying> now;
        PlayerState state;
    };
    const std::vector<Row> rows = {
        {std::nullopt, now(true, "mpv"), PlayerState::notRunning},
        {"mpv", now(true, "mpv"), PlayerState::playing},
        {"mpv", now(false, "mpv"), PlayerState::paused},
        {"mpv", now(true, "rhythmbox"), PlayerState::paused},  // another player plays
        {"mpv", now(true, std::nullopt), PlayerState::paused},
        {"mpv", std::nullopt, PlayerState::paused},             // what plays couldn't be read
    };
    for (const Row& row : rows) EXPECT_EQ(TidalAccount::state(row.player, row.now), row.state);

    const Executor::TimePoint t0{};
    const PlayerStateRequest playing{"tidal", PlayerState::playing, "mpv"};
    const PlayerStateRequest paused{"tidal", PlayerState::paused, "mpv"};
    const PlayerStateRequest elsewhere{"tidal", PlayerState::playing, "vlc"};
    struct Due {
        PlayerStateRequest state;
        std::optional<PlayerStateRequest> last;
        std::optional<Executor::Duration> since;  // none: no post time known
        bool due;
    };
    const std::vector<Due> dues = {
        {playing, std::nullopt, std::nullopt, true},
        {playing, paused, 100ms, true},
        {playing, elsewhere, 100ms, true},  // a new player is told at once
        {playing, playing, 1499ms, false},
        {playing, playing, 1500ms, true},
        {playing, playing, std::nullopt, true},
    };
    for (const Due& d : dues) {
        std::optional<Executor::TimePoint> at;
        if (d.since) at = t0;
        EXPECT_EQ(PlayerBridge::due(d.state, d.last, at, t0 + d.since.value_or(0ms), 1500ms), d.due);
    }
}

namespace {

struct StatusOnKorveld : korvel::app::testing::KorveldTest {};

using Answered = std::vector<std::pair<std::string, int>>;

// One exchange over the network, noted with the status the daemon answered.
Task<void> relay(HttpRequest request, Completion<HttpExchange> done, std::shared_ptr<Answered> answered) {
    const std::string path = request.url.path().toStdString();
    try {
        HttpExchange exchange = co_await qtTransport(std::move(request));
        answered->emplace_back(path, exchange.response.status);
        done.resolve(std::move(exchange));
    } catch (...) {
        done.fail(std::current_exception());
    }
}

}  // namespace

TEST_F(StatusOnKorveld, TheRealDaemonTakesTheStatusAndTheState) {
    auto answered = std::make_shared<Answered>();
    client.transport = [answered](HttpRequest request) {
        return Async<HttpExchange>([answered, request](Completion<HttpExchange> done, Executor& on) -> Async<HttpExchange>::Abort {
            spawn(on, relay(request, done, answered));
            return {};
        });
    };
    auto tidal = std::make_shared<PlayerService>();
    auto bridge = std::make_shared<PlayerBridge>(client, main, std::make_shared<PhoneSignIns>(std::make_shared<MemoryVault>()),
                                                 std::map<std::string, std::shared_ptr<MusicService>>{{"tidal", tidal}});
    std::vector<std::string> logged;
    bridge->log = [&](const std::string& line) { logged.push_back(line); };
    bridge->follow(true);
    auto count = [&](const std::string& path, int status) {
        std::size_t n = 0;
        for (const auto& [p, s] : *answered) n += p == path && s == status;
        return n;
    };
    ASSERT_TRUE(until([&] { return count("/streaming/player/state", 200) >= 2; }));
    EXPECT_GE(count("/streaming/player/status", 200), 1u);
    EXPECT_GE(count("/now-playing", 200), 2u);
    const auto streaming = call<json::Value>("GET", "/streaming").reply;
    EXPECT_EQ(streaming["tidal"]["available"], true) << streaming.dump();
    EXPECT_TRUE(logged.empty()) << logged.front();
    bridge->follow(false);
}
