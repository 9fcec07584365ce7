// The bridge's answers to the daemon's "identity" commands, over a scripted player
// stream and a daemon that records (or refuses) the answers: answered with the seq on
// the stream that asked, given up when that stream ends, and logged by number only.
#include <gtest/gtest.h>

#include <deque>

#include "app/player/player_bridge.h"
#include "app/runtime/virtual_executor.h"

using namespace korvel::app;

namespace {

// A streaming service whose song lookups the test ends by hand.
struct LookedUpService final : MusicService {
    std::deque<std::pair<std::string, Completion<PlayerIdentityResult>>> held;
    std::string title() const override { return "TIDAL"; }
    std::optional<std::string> why() const override { return std::nullopt; }
    Task<BrowsePage> page(PlayerBrowse) override { co_return BrowsePage{}; }
    Task<void> play(QueueEntry, std::vector<QueueEntry>, bool) override { co_return; }
    Task<PlayerIdentityResult> identity(std::string id) override {
        // Named: g++ 12 destroys an awaited temporary twice.
        Async<PlayerIdentityResult> waiting(
            [this, id](Completion<PlayerIdentityResult> done, Executor&) -> Async<PlayerIdentityResult>::Abort {
                held.emplace_back(id, done);
                return {};
            });
        co_return co_await waiting;
    }
};

struct IdentityOnStream : ::testing::Test {
    VirtualExecutor main;
    std::shared_ptr<LookedUpService> tidal = std::make_shared<LookedUpService>();
    std::vector<std::shared_ptr<LineFeed>> streams;  // each player stream the bridge opened
    std::vector<std::string> posted;                 // bodies of the answers
    int refuseWith = 0;                              // a status the daemon answers posts with
    std::vector<std::string> logged;
    std::shared_ptr<PlayerBridge> bridge;

    void SetUp() override {
        ZovClient client;
        client.base = QUrl("http://127.0.0.1:7531");
        client.eventLines = [this](const QUrl& url, std::shared_ptr<LineFeed> feed) -> std::function<void()> {
            if (url.path() == "/streaming/player") streams.push_back(feed);
            return [] {};
        };
        client.transport = [this](HttpRequest request) {
            return Async<HttpExchange>([this, request](Completion<HttpExchange> done, Executor&) -> Async<HttpExchange>::Abort {
                if (request.url.path() == "/streaming/player/result" && request.body) posted.push_back(*request.body);
                const int status = refuseWith != 0 ? refuseWith : 200;
                // The bridge's status passes read what plays, too: nothing does.
                const char* body = request.url.path() == "/now-playing" ? R"({"playing":false})" : "{}";
                done.resolve(HttpExchange{status == 200 ? body : R"({"error":"no"})", HttpResponse{true, status, {}}});
                return {};
            });
        };
        bridge = std::make_shared<PlayerBridge>(client, main, std::make_shared<PhoneSignIns>(std::make_shared<MemoryVault>()),
                                                std::map<std::string, std::shared_ptr<MusicService>>{{"tidal", tidal}});
        bridge->log = [this](const std::string& line) { logged.push_back(line); };
        bridge->follow(true);
        main.runUntilIdle();
        ASSERT_EQ(streams.size(), 1u);
    }
    void send(const std::string& event, const std::string& data) {
        streams.back()->line("event: " + event);
        streams.back()->line("data: " + data);
        streams.back()->line("");
        main.runUntilIdle();
    }
    void finish(const std::string& id, PlayerIdentityResult result) {
        for (auto it = tidal->held.begin(); it != tidal->held.end(); ++it)
            if (it->first == id) {
                it->second.resolve(std::move(result));
                tidal->held.erase(it);
                break;
            }
        main.runUntilIdle();
    }
};

}  // namespace

TEST_F(IdentityOnStream, TheStreamThatAskedIsAnsweredWithTheSongsFacts) {
    send("identity", R"({"seq":7,"service":"tidal","id":"4417"})");
    // Asked again for the same song while it is looked up: one lookup answers both.
    send("identity", R"({"seq":8,"service":"tidal","id":"4417"})");
    // A song that isn't a catalogue song is answered empty without a lookup.
    send("identity", R"({"seq":9,"service":"tidal","id":"sp.x"})");
    ASSERT_EQ(tidal->held.size(), 1u);
    EXPECT_EQ(bridge->delivering(), 2u);
    finish("4417", {"55", "66", true});
    ASSERT_EQ(posted.size(), 3u);
    EXPECT_EQ(korvel::json::parse(posted[0]),
              korvel::json::parse(R"({"seq":9,"identity":{"album_id":null,"artist_id":null,"compilation":null}})"));
    EXPECT_EQ(korvel::json::parse(posted[1]),
              korvel::json::parse(R"({"seq":7,"identity":{"album_id":"55","artist_id":"66","compilation":true}})"));
    EXPECT_EQ(korvel::json::parse(posted[2]),
              korvel::json::parse(R"({"seq":8,"identity":{"album_id":"55","artist_id":"66","compilation":true}})"));
    EXPECT_EQ(bridge->delivering(), 0u);
    EXPECT_TRUE(logged.empty()) << logged.front();
}

TEST_F(IdentityOnStream, ALookupOutlivingItsStreamIsNeverAnswered) {
    send("identity", R"({"seq":1,"service":"tidal","id":"100"})");
    ASSERT_EQ(tidal->held.size(), 1u);
    streams.back()->end();
    main.runUntilIdle();
    EXPECT_EQ(bridge->delivering(), 0u);
    finish("100", {"1", "2", false});
    EXPECT_TRUE(posted.empty());

    // The next stream asks the same song: it is known by now and answered at once.
    main.advance(std::chrono::seconds(1));
    ASSERT_EQ(streams.size(), 2u);
    send("identity", R"({"seq":2,"service":"tidal","id":"100"})");
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(korvel::json::parse(posted[0]),
              korvel::json::parse(R"({"seq":2,"identity":{"album_id":"1","artist_id":"2","compilation":false}})"));

    // The remote stopping gives up what its stream asked, too.
    send("identity", R"({"seq":3,"service":"tidal","id":"101"})");
    bridge->follow(false);
    main.runUntilIdle();
    finish("101", {"3", "4", false});
    EXPECT_EQ(posted.size(), 1u);
    EXPECT_EQ(bridge->delivering(), 0u);
}

TEST_F(IdentityOnStream, FailuresAreLoggedByNumberWithoutTheSong) {
    struct Row {
        const char* what;
        std::string data;
        int refuse;
        const char* line;
    };
    const std::vector<Row> rows = {
        {"a command without its service", R"({"seq":1,"id":"31337"})", 0, "korvel: identity_command_failed code=1"},
        {"a seq that isn't a number", R"({"seq":"31337","service":"tidal","id":"31337"})", 0,
         "korvel: identity_command_failed code=1"},
        {"an answer the daemon refuses", R"({"seq":2,"service":"apple","id":"31337"})", 409,
         "korvel: identity_answer_failed code=1"},
    };
    for (const Row& row : rows) {
        logged.clear();
        refuseWith = row.refuse;
        send("identity", row.data);
        // The library service isn't here: its lookup fails, is logged, and answers empty.
        ASSERT_FALSE(logged.empty()) << row.what;
        EXPECT_EQ(logged.back(), row.line) << row.what;
        for (const auto& line : logged) EXPECT_EQ(line.find("31337"), std::string::npos) << row.what << ": " << line;
    }
}
