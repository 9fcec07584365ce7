// The usage client on virtual time with a scripted send step: what is recorded, what a
// batch carries and what a reply removes, the switch, sessions and the allow-list.
#include <gtest/gtest.h>

#include "app/runtime/virtual_executor.h"
#include "app/usage/analytics_client.h"

namespace korvel::app {
namespace {
namespace analytics_client_test {

using namespace std::chrono_literals;

struct Client : ::testing::Test {
    VirtualExecutor main;
    std::shared_ptr<MemoryDefaults> defaults = std::make_shared<MemoryDefaults>();
    std::unique_ptr<AnalyticsClient> client;
    std::vector<nlohmann::json> bodies;
    std::optional<Completion<bool>> parked;
    AnalyticsClient::Clock::time_point at = AnalyticsClient::Clock::now();

    void make(bool keyed = true) {
        client = std::make_unique<AnalyticsClient>(main, keyed ? std::optional<std::string>("k") : std::nullopt,
                                                   QUrl("https://example.test/batch/"), defaults, false);
        client->clock = [this] { return at; };
        client->post = [this](std::string body) {
            bodies.push_back(nlohmann::json::parse(body));
            return answered();
        };
    }
    // The post's answer, once `reply` gives it.
    Task<bool> answered() {
        co_return co_await Async<bool>([this](Completion<bool> done, Executor&) -> Async<bool>::Abort {
            parked = done;
            return nullptr;
        });
    }
    void press(int n) { client->capture({"volume_keys_used", {{"presses", n}}}); }
    // Starts a flush and leaves its post waiting for `reply`.
    Job flush() {
        Job job = spawn(main, client->flush());
        main.runUntilIdle();
        return job;
    }
    void reply(bool ok) {
        ASSERT_TRUE(parked);
        auto done = *std::exchange(parked, std::nullopt);
        done.resolve(ok);
        main.runUntilIdle();
    }
    std::vector<int> pressesIn(const std::vector<nlohmann::json>& records) {
        std::vector<int> out;
        for (const auto& r : records) out.push_back(r["properties"].value("presses", -1));
        return out;
    }
    static std::vector<int> range(int from, int to) {
        std::vector<int> out;
        for (int i = from; i < to; ++i) out.push_back(i);
        return out;
    }
};

TEST_F(Client, WithoutAKeyNothingIsRecordedOrSent) {
    make(false);
    press(1);
    flush();
    EXPECT_TRUE(client->queue.empty());
    EXPECT_TRUE(bodies.empty());
}

TEST_F(Client, BatchesOfAHundredAndOnlyATwoHundredRemoves) {
    make();
    for (int i = 0; i < 1001; ++i) press(i);
    EXPECT_EQ(client->queue.size(), 1000u);
    EXPECT_EQ(client->queue.front()["properties"]["presses"], 1);  // the oldest went
    for (bool ok : {false, true}) {
        flush();
        ASSERT_EQ(bodies.back()["batch"].size(), 100u);
        EXPECT_EQ(bodies.back()["api_key"], "k");
        reply(ok);
    }
    EXPECT_EQ(client->queue.size(), 900u);
    EXPECT_EQ(client->queue.front()["properties"]["presses"], 101);
    EXPECT_EQ(defaults->value("analyticsQueue")->size(), 900u);
}

TEST_F(Client, ATrimDuringASendLosesAndDuplicatesNothing) {
    make();
    for (int i = 0; i < 1000; ++i) press(i);
    Job sending = flush();
    EXPECT_EQ(pressesIn(bodies.back()["batch"]), range(0, 100));
    for (int i = 1000; i < 1030; ++i) press(i);  // 30 of the batch in flight are trimmed
    reply(true);
    // What remains is exactly what was never sent, in order.
    EXPECT_EQ(pressesIn(client->queue), range(100, 1030));
    flush();
    EXPECT_EQ(pressesIn(bodies.back()["batch"]), range(100, 200));
}

TEST_F(Client, TurningOffLeavesOnlyTheOffNote) {
    make();
    for (int i = 0; i < 40; ++i) press(i);
    client->setEnabled(false);
    press(99);  // dropped while off
    ASSERT_EQ(client->queue.size(), 1u);
    EXPECT_TRUE(AnalyticsClient::isOffNote(client->queue[0]));
    flush();
    ASSERT_EQ(bodies.back()["batch"].size(), 1u);
    reply(true);
    EXPECT_TRUE(client->queue.empty());
    EXPECT_EQ(defaults->boolean("analyticsReported"), false);
    client->setEnabled(true);
    ASSERT_EQ(client->queue.size(), 1u);
    EXPECT_EQ(client->queue[0]["properties"]["enabled"], true);
    // Off and on again before the note went out: nothing at all is recorded.
    make();
    defaults->set("analyticsReported", true);
    client->setEnabled(false);
    client->setEnabled(true);
    EXPECT_TRUE(client->queue.empty());
}

TEST_F(Client, SessionsEndAfterHalfAnHourWithoutEvents) {
    make();
    press(1);
    at += 29min;
    press(2);
    at += 31min;
    press(3);
    auto session = [&](int i) { return client->queue[i]["properties"]["$session_id"]; };
    EXPECT_EQ(session(0), session(1));
    EXPECT_NE(session(1), session(2));
    std::string id = session(2);
    EXPECT_EQ(id.size(), 36u);
    EXPECT_EQ(id[14], '7');  // a version-7 id
}

TEST_F(Client, OnlyTheCataloguesPropertiesLeave) {
    make();
    client->capture({"eq_toggled", {{"enabled", true}, {"preset_name", "Alice's bass"}, {"distinct_id", "spoof"}}});
    client->capture({"made_up_event", {{"x", 1}}});
    client->capture({"phone_tab", {{"tab", "browse"}, {"query", "Some Song Title"}, {"count", 3}}});
    ASSERT_EQ(client->queue.size(), 2u);
    auto toggled = client->queue[0]["properties"];
    EXPECT_EQ(toggled["enabled"], true);
    EXPECT_FALSE(toggled.contains("preset_name"));
    EXPECT_EQ(toggled["distinct_id"], client->anonymousID);  // the common value wins
    EXPECT_EQ(toggled["$geoip_disable"], true);
    auto tab = client->queue[1]["properties"];
    EXPECT_EQ(tab["tab"], "browse");
    EXPECT_EQ(tab["count"], 3);
    EXPECT_FALSE(tab.contains("query"));  // free text never leaves
}

TEST_F(Client, StoredRecordsAreSentWithoutLocation) {
    defaults->set("analyticsQueue", nlohmann::json::array({{{"event", "panel_opened"}}}));
    make();
    ASSERT_EQ(client->queue.size(), 1u);
    flush();
    EXPECT_EQ(bodies.back()["batch"][0]["properties"], nlohmann::json({{"$geoip_disable", true}}));
    reply(true);
}

TEST_F(Client, IdentifyOnceAndResetStartsAnew) {
    make();
    std::string anonymous = client->anonymousID;
    client->identify("user-1");
    client->identify("user-1");
    ASSERT_EQ(client->queue.size(), 1u);
    EXPECT_EQ(client->queue[0]["event"], "$identify");
    EXPECT_EQ(client->queue[0]["properties"]["$anon_distinct_id"], anonymous);
    EXPECT_EQ(client->queue[0]["properties"]["distinct_id"], "user-1");
    client->reset();
    EXPECT_TRUE(client->queue.empty());
    EXPECT_NE(client->anonymousID, anonymous);
    press(1);
    EXPECT_EQ(client->queue[0]["properties"]["signed_in"], false);
}

}  // namespace analytics_client_test
}  // namespace
}  // namespace korvel::app
