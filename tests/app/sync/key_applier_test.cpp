// The key applier against the real korveld: a choice lands by a conditional write and is
// confirmed by its receipt; a write based on a state the daemon has left is refused,
// rebased on the daemon's state and lands; and while the daemon answers with failures
// the write is retried after pauses that grow to five minutes, never at once.
#include <gtest/gtest.h>

#include <cmath>

#include "app/sync/key_applier.h"
#include "tests/app/korveld_fixture.h"

using namespace korvel::app;
using namespace std::chrono_literals;

namespace {

// Passes requests to the daemon, or while `down` answers each with a 503 at once.
struct Gate {
    bool down = false;
    std::vector<std::string> writes;  // "METHOD /path" of every write that reached the gate
    std::vector<Executor::TimePoint> at;  // and when, on the test's clock
};

struct KeyWrites : korvel::app::testing::KorveldTest {
    std::shared_ptr<Gate> gate = std::make_shared<Gate>();
    std::shared_ptr<KeyApplier> keys;
    std::vector<std::pair<SyncTarget, KeyApplier::Outcome>> outcomes;
    int saves = 0;
    double clock = 1000;

    void SetUp() override {
        KorveldTest::SetUp();
        ZovClient gated = client;
        Transport real = client.transport;
        auto g = gate;
        VirtualExecutor* clockOf = &main;
        gated.transport = [real, g, clockOf](HttpRequest request) -> Async<HttpExchange> {
            if (request.method != "GET") {
                g->writes.push_back(request.method + " " + request.url.path().toStdString());
                g->at.push_back(clockOf->now());
            }
            if (!g->down) return real(std::move(request));
            return Async<HttpExchange>([](Completion<HttpExchange> done, Executor&) -> Async<HttpExchange>::Abort {
                done.resolve(HttpExchange{"{\"error\":\"busy\"}", HttpResponse{true, 503, {}}});
                return {};
            });
        };
        keys = std::make_shared<KeyApplier>(KeyLedger{}, gated, main, newUuid(), [this] { return clock; },
                                            [this](const KeyLedger&) { ++saves; });
        keys->report = [this](const SyncTarget& t, KeyApplier::Outcome o) { outcomes.emplace_back(t, o); };
        keys->observe(snapshot(), true);
    }
    SyncSnapshot snapshot() { return SyncSnapshot::read(call<json::Value>("GET", "/sync/state").reply); }
    json::Value setting(const std::string& field) {
        return call<json::Value>("GET", "/sync/state").reply["settings"][field]["value"];
    }
    bool settled(SyncField field) {
        const auto key = keys->ledger().key(SyncTarget::setting(field));
        return !key.pending && keys->running() == 0;
    }
    bool reported(SyncField field, KeyApplier::Outcome outcome) const {
        for (const auto& [t, o] : outcomes)
            if (t == SyncTarget::setting(field) && o == outcome) return true;
        return false;
    }
};

}  // namespace

TEST_F(KeyWrites, AChoiceLandsAndAWriteBasedOnAStateTheDaemonLeftIsRebasedAndLands) {
    keys->local(KeyWrite::set(SyncField::matched, true));
    ASSERT_TRUE(until([&] { return settled(SyncField::matched); }));
    EXPECT_EQ(setting("advanced.matched"), true);
    EXPECT_TRUE(reported(SyncField::matched, KeyApplier::Outcome::confirmed));
    const auto key = keys->ledger().key(SyncTarget::setting(SyncField::matched));
    ASSERT_TRUE(key.confirmed);
    EXPECT_EQ(key.confirmed->write, KeyWrite::set(SyncField::matched, true));
    EXPECT_TRUE(key.upload);  // a choice made here waits to be saved to the folder

    // Someone else writes the level match; the applier has not seen it when it chooses.
    const SyncSnapshot now = snapshot();
    const json::Value other{{"field", "advanced.level_match"},
                            {"value", true},
                            {"epoch", now.epoch},
                            {"expected_revision", now.settings.at("advanced.level_match").token.revision},
                            {"operation", newUuid()}};
    call<json::Value, json::Value>("POST", "/sync/settings", other);
    keys->local(KeyWrite::set(SyncField::levelMatch, false));
    ASSERT_TRUE(until([&] { return settled(SyncField::levelMatch); }));
    EXPECT_TRUE(reported(SyncField::levelMatch, KeyApplier::Outcome::conflict));
    EXPECT_EQ(setting("advanced.level_match"), false);  // the choice made here, not the one it overtook
    EXPECT_EQ(keys->ledger().key(SyncTarget::setting(SyncField::levelMatch)).winner->write,
              KeyWrite::set(SyncField::levelMatch, false));
    EXPECT_FALSE(keys->outage());
}

TEST_F(KeyWrites, FailedWritesAreRetriedAfterPausesThatGrowToFiveMinutesAndEndOnceTheyLand) {
    gate->down = true;
    keys->local(KeyWrite::set(SyncField::matched, true));
    main.runUntilIdle();
    ASSERT_EQ(gate->writes.size(), 1u);
    EXPECT_EQ(gate->writes[0], "POST /sync/settings");
    EXPECT_TRUE(keys->outage());
    EXPECT_TRUE(keys->failing().contains(SyncTarget::setting(SyncField::matched)));
    ASSERT_TRUE(keys->failure());
    EXPECT_EQ(keys->failure()->kind, "setting");

    // The n-th pause lies within 2^n / 2 ... 2^n seconds, and never past 300 s.
    auto nextWrite = [&] {
        const std::size_t before = gate->writes.size();
        for (int i = 0; i < 40000 && gate->writes.size() == before; ++i) main.advance(10ms);
        return gate->writes.size() > before;
    };
    for (int n = 0; n < 14; ++n) {
        ASSERT_TRUE(nextWrite()) << "pause " << n;
        const double pause = std::chrono::duration<double>(gate->at.back() - gate->at[gate->at.size() - 2]).count();
        const double top = std::min(std::ldexp(1.0, n), 300.0);
        EXPECT_GE(pause, top / 2 - 0.011) << "pause " << n;
        EXPECT_LE(pause, top + 0.011) << "pause " << n;
    }
    EXPECT_EQ(keys->retries(), static_cast<std::int64_t>(gate->writes.size()));
    EXPECT_LE(main.timers(), 1u);

    // The daemon takes writes again: the next try lands and the outage ends.
    gate->down = false;
    main.advance(300s);
    ASSERT_TRUE(until([&] { return settled(SyncField::matched); }));
    EXPECT_EQ(setting("advanced.matched"), true);
    EXPECT_FALSE(keys->outage());
    EXPECT_TRUE(keys->failing().empty());
    EXPECT_EQ(keys->lastRetries(), static_cast<std::int64_t>(gate->writes.size()) - 1);
}
