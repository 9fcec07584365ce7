// The music library player's state told to the daemon, on virtual time against a
// recording daemon: the first read after each start is posted, an unchanged state again
// every other second, a change at once, a state that can't be told never; a failing
// daemon is asked again at every read and its failure and recovery are logged once each.
#include <gtest/gtest.h>

#include <thread>

#include "app/json/coding.h"
#include "app/player/music_state_reporter.h"
#include "app/runtime/virtual_executor.h"

using namespace korvel::app;

namespace {

struct ReporterRig : ::testing::Test {
    VirtualExecutor main;
    std::optional<MusicState> reads = MusicState::playing;
    bool refuse = false;
    std::vector<std::string> posted;  // the bodies the daemon took
    int attempts = 0;
    int readsDone = 0;
    std::vector<std::string> logged;
    std::unique_ptr<MusicStateReporter> reporter;

    ZovClient client;
    void SetUp() override {
        client.base = QUrl("http://127.0.0.1:7531");
        client.transport = [this](HttpRequest request) {
            return Async<HttpExchange>([this, request](Completion<HttpExchange> done, Executor&) -> Async<HttpExchange>::Abort {
                ++attempts;
                EXPECT_EQ(request.url.path(), "/streaming/player/music");
                if (refuse) {
                    done.resolve(HttpExchange{R"({"error":"nothing holds the player stream"})", HttpResponse{true, 409, {}}});
                } else {
                    posted.push_back(request.body.value_or(""));
                    done.resolve(HttpExchange{"{}", HttpResponse{true, 200, {}}});
                }
                return {};
            });
        };
        reporter = std::make_unique<MusicStateReporter>(client, main, read());
        reporter->log = [this](const std::string& line) { logged.push_back(line); };
    }
    MusicStateReporter::Read read() {
        return [this]() -> Task<std::optional<MusicState>> {
            ++readsDone;
            co_return reads;
        };
    }
    void seconds(int n) {
        for (int i = 0; i < n; ++i) main.advance(std::chrono::seconds(1));
    }
};

}  // namespace

TEST(MusicStateReporterRule, ANewOrChangedStateIsDueAtOnceAnUnchangedOneAfterThePeriod) {
    const auto t0 = Executor::TimePoint{} + std::chrono::hours(1);
    const auto every = std::chrono::milliseconds(1500);
    using S = MusicState;
    struct Row {
        std::optional<S> state;
        std::optional<S> last;
        std::optional<Executor::TimePoint> at;
        std::chrono::milliseconds since;
        bool due;
    };
    const std::vector<Row> rows = {
        {std::nullopt, std::nullopt, std::nullopt, {}, false},  // can't be told: never, even first
        {std::nullopt, S::playing, t0, std::chrono::milliseconds(5000), false},
        {S::playing, std::nullopt, std::nullopt, {}, true},
        {S::paused, S::playing, t0, std::chrono::milliseconds(10), true},
        {S::playing, S::playing, std::nullopt, {}, true},
        {S::playing, S::playing, t0, std::chrono::milliseconds(1490), false},
        {S::playing, S::playing, t0, std::chrono::milliseconds(1500), true},
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& r = rows[i];
        EXPECT_EQ(MusicStateReporter::due(r.state, r.last, r.at, t0 + r.since, every), r.due) << "row " << i;
    }
    for (S s : {S::playing, S::paused, S::stopped, S::notRunning}) EXPECT_EQ(musicState(rawValue(s)), s);
    EXPECT_EQ(rawValue(S::notRunning), "not_running");
    EXPECT_EQ(musicState("fast forwarding"), std::nullopt);
}

TEST(MusicStateRequestBody, CarriesOneOfTheFourStatesAndRefusesAnyOtherClearly) {
    EXPECT_EQ(json::encode(MusicStateRequest{MusicState::notRunning}), R"({"state":"not_running"})");
    EXPECT_EQ(json::decode<MusicStateRequest>(R"({"state":"paused"})"), MusicStateRequest{MusicState::paused});
    struct Bad {
        const char* body;
        const char* says;
    };
    for (const Bad& bad : {Bad{R"({"state":"fast forwarding"})", "unknown value \"fast forwarding\" at state"},
                           Bad{R"({})", "missing key `state`"}, Bad{R"({"state":1})", "at state"}}) {
        try {
            (void)json::decode<MusicStateRequest>(bad.body);
            ADD_FAILURE() << bad.body << " was read";
        } catch (const json::CodingError& e) {
            EXPECT_NE(std::string(e.what()).find(bad.says), std::string::npos) << e.what();
        }
    }
}

TEST_F(ReporterRig, PostsOnStartOnChangeAndEveryOtherSecondAndNeverWhatCantBeTold) {
    reporter->start();
    reporter->start();  // once only
    main.runUntilIdle();
    EXPECT_EQ(posted, std::vector<std::string>{R"({"state":"playing"})"});
    seconds(1);  // 1 s since: not yet
    EXPECT_EQ(posted.size(), 1u);
    seconds(1);  // 2 s since: told again
    EXPECT_EQ(posted.size(), 2u);
    reads = MusicState::paused;
    seconds(1);
    ASSERT_EQ(posted.size(), 3u);
    EXPECT_EQ(posted.back(), R"({"state":"paused"})");
    reads.reset();
    seconds(5);
    EXPECT_EQ(posted.size(), 3u);

    // Stopped and started again: the state is told at once, whatever was told before.
    reads = MusicState::paused;
    reporter->stop();
    reporter->stop();
    seconds(3);
    EXPECT_EQ(posted.size(), 3u);
    reporter->start();
    main.runUntilIdle();
    EXPECT_EQ(posted.size(), 4u);
    EXPECT_TRUE(logged.empty());
}

TEST_F(ReporterRig, APokeCutsTheWaitToATenthOfASecondAndABurstCostsOneRead) {
    reporter->start();
    main.runUntilIdle();
    EXPECT_EQ(readsDone, 1);
    main.advance(std::chrono::milliseconds(350));
    EXPECT_EQ(readsDone, 1);
    reads = MusicState::paused;
    for (int i = 0; i < 5; ++i) reporter->poke();
    main.runUntilIdle();
    EXPECT_TRUE(reporter->poked());
    main.advance(std::chrono::milliseconds(100));
    EXPECT_EQ(readsDone, 2);
    EXPECT_FALSE(reporter->poked());
    EXPECT_EQ(posted.back(), R"({"state":"paused"})");
    // The poke is spent: the next read comes a second later.
    main.advance(std::chrono::milliseconds(900));
    EXPECT_EQ(readsDone, 2);
    main.advance(std::chrono::milliseconds(200));
    EXPECT_EQ(readsDone, 3);

    // A poke still on its way when the reporter goes finds nothing.
    reporter->poke();
    reporter.reset();
    main.runUntilIdle();
}

// What tells of the player's changes is followed only while the reporter runs, and its
// pokes, from a thread of their own, cut the wait as the reporter's own do.
TEST_F(ReporterRig, ChangesAreFollowedWhileItReportsAndTheirPokesCutTheWait) {
    std::function<void()> poke;
    auto followed = std::make_shared<int>(0);
    std::weak_ptr<int> handle;
    reporter = std::make_unique<MusicStateReporter>(client, main, read(), [&](std::function<void()> pokes) {
        poke = std::move(pokes);
        ++*followed;
        auto held = std::make_shared<int>(0);
        handle = held;
        return std::shared_ptr<void>(held);
    });
    EXPECT_FALSE(reporter->following());
    reporter->start();
    main.runUntilIdle();
    ASSERT_TRUE(reporter->following());
    EXPECT_EQ(*followed, 1);
    EXPECT_EQ(readsDone, 1);
    reads = MusicState::paused;
    std::thread([&] { poke(); }).join();
    main.runUntilIdle();
    EXPECT_TRUE(reporter->poked());
    main.advance(std::chrono::milliseconds(100));
    EXPECT_EQ(readsDone, 2);
    EXPECT_EQ(posted.back(), R"({"state":"paused"})");
    reporter->stop();
    EXPECT_FALSE(reporter->following());
    EXPECT_TRUE(handle.expired()) << "nothing is followed while it doesn't report";
    reporter->start();
    main.runUntilIdle();
    EXPECT_EQ(*followed, 2);
    // Gone, it drops what it followed.
    reporter.reset();
    EXPECT_TRUE(handle.expired());
}

TEST_F(ReporterRig, AFailingDaemonIsAskedAtEveryReadAndLoggedOnceAndItsRecoveryOnce) {
    refuse = true;
    reporter->start();
    main.runUntilIdle();
    seconds(3);
    EXPECT_EQ(attempts, 4);  // every read, since nothing counts as told
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].rfind("korvel: posting the music library's state to zov: ", 0), 0u) << logged[0];
    refuse = false;
    seconds(1);
    EXPECT_EQ(posted, std::vector<std::string>{R"({"state":"playing"})"});
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_EQ(logged[1], "korvel: posting the music library's state to zov: working again");
}

TEST(MusicStateReporterHere, TheLibraryPlayerNeverRunsOnThisDesktop) {
    VirtualExecutor main;
    std::optional<std::optional<MusicState>> read;
    auto reading = [&]() -> Task<void> { read = co_await MusicStateReporter::notInstalled()(); };
    spawn(main, reading());
    main.runUntilIdle();
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, MusicState::notRunning);
}
