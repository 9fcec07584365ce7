// The daemon client against the real korveld on loopback.
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "app/client/event_batches.h"
#include "app/client/network.h"
#include "app/client/zov_client.h"
#include "tests/app/korveld_fixture.h"
#include "tests/app/run_task.h"
#include "tests/zov/korveld/daemon_process.h"

using namespace korvel::app;
using korvel::app::testing::run;
namespace kt = korvel::testing;

namespace {

using Body = std::map<std::string, std::string>;

// Connections the daemon holds open: established TCP sockets whose local port is its own.
int daemonConnections(std::uint16_t port) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // the heading
    int count = 0;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        auto colon = local.find(':');
        if (colon == std::string::npos) continue;
        if (std::stoul(local.substr(colon + 1), nullptr, 16) == port && state == "01") ++count;
    }
    return count;
}

struct Korveld : korvel::app::testing::KorveldTest {
    // A preset other than the selected one.
    std::string otherPreset(const std::string& than) {
        auto presets = run(main, client.revisioned<json::Value>("GET", "/presets")).reply;
        for (const auto& p : presets)
            if (p["id"] != than) return p["id"].get<std::string>();
        return {};
    }
    std::string selected() {
        return run(main, client.revisioned<json::Value>("GET", "/state")).reply["selected"].get<std::string>();
    }
};

Task<Event> nextNamed(std::shared_ptr<EventStream> stream, std::string name) {
    for (;;) {
        auto event = co_await stream->next();
        if (!event) throw std::runtime_error("the stream ended before \"" + name + "\"");
        if (event->name == name) co_return *event;
    }
}

}  // namespace

TEST_F(Korveld, TheRevisionOfASelectionIsTheIdOfTheNextStateEvent) {
    auto events = client.events("/events");
    Event opening = run(main, nextNamed(events, "state"));
    ASSERT_TRUE(opening.id);

    std::string target = otherPreset(selected());
    auto reply = run(main, client.revisioned<json::Value, Body>("POST", "/presets/select", Body{{"id", target}}));
    ASSERT_TRUE(reply.revision);
    EXPECT_EQ(*reply.revision, *opening.id + 1);
    EXPECT_EQ(reply.reply["selected"], target);

    Event pushed = run(main, nextNamed(events, "state"));
    EXPECT_EQ(pushed.id, reply.revision);
    EXPECT_EQ(json::decode<json::Value>(pushed.data)["selected"], target);

    // A refusal carries the daemon's sentence and status.
    try {
        run(main, client.revisioned<json::Value, Body>("POST", "/presets/select", Body{{"id", "no-such-preset"}}));
        ADD_FAILURE() << "selected";
    } catch (const ZovError& e) {
        EXPECT_EQ(e.status, 404);
        EXPECT_EQ(e.message, "no preset \"no-such-preset\"");
    }
}

TEST_F(Korveld, ABatchKeepsOnlyTheNewestStateAfterWhatCameBeforeIt) {
    EventBatches batches(client.events("/events"), {"state", "presets", "volume"}, Network::streams()->executor());
    auto waitingHas = [&](const std::string& name, std::optional<std::int64_t> id) {
        // The inbox fills on the streams' thread: look at it now and then.
        return kt::eventually([&] {
            for (const auto& e : batches.waiting())
                if (e.name == name && (!id || e.id == id)) return true;
            return false;
        });
    };
    // The stream opens with "state", "sync", ..., "apps", "volume"; nobody takes them yet.
    ASSERT_TRUE(waitingHas("volume", std::nullopt));
    std::string first = selected();
    std::string second = otherPreset(first);
    auto r1 = run(main, client.revisioned<json::Value, Body>("POST", "/presets/select", Body{{"id", second}}));
    auto r2 = run(main, client.revisioned<json::Value, Body>("POST", "/presets/select", Body{{"id", first}}));
    ASSERT_TRUE(waitingHas("state", r2.revision));

    Batch batch = *run(main, batches.next());
    std::vector<std::int64_t> states;
    std::size_t statePlace = 0, appsPlace = 0;
    for (std::size_t i = 0; i < batch.size(); ++i) {
        if (batch[i].name == "state") {
            states.push_back(batch[i].id.value_or(-1));
            statePlace = i;
        }
        if (batch[i].name == "apps") appsPlace = i;
    }
    EXPECT_EQ(states, std::vector<std::int64_t>{*r2.revision});  // the opening state and r1 are gone
    EXPECT_GT(statePlace, appsPlace);
    EXPECT_EQ(batch.front().name, "sync");
    EXPECT_NE(r1.revision, r2.revision);
}

TEST_F(Korveld, CancellingAStreamClosesTheDaemonsConnection) {
    const std::uint16_t port = daemon->port();
    ASSERT_EQ(daemonConnections(port), 0);
    // The consumer owns its stream, as the store's listener does: a cancel that lands
    // just after an event arrived ends the task without a wait to abort, and the stream
    // goes with the task.
    auto consumer = [&]() -> Task<void> {
        auto events = client.events("/events");
        while (co_await events->next()) {
        }
    };
    Job job = spawn(main, consumer());
    ASSERT_TRUE(kt::eventually([&] {
        main.runUntilIdle();
        return daemonConnections(port) == 1;
    }));
    job.cancel();
    EXPECT_TRUE(kt::eventually([&] {
        main.runUntilIdle();
        return daemonConnections(port) == 0;
    }));
    EXPECT_TRUE(job.done());
}
