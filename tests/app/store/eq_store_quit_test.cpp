// The store's plain failure sentences, shown selection and quitting.
#include <algorithm>

#include <gtest/gtest.h>

#include "app/client/http.h"
#include "app/client/zov_error.h"
#include "app/store/eq_store.h"
#include "app/store/domains/band_solo.h"
#include "app/store/domains/editing_domain.h"
#include "app/store/domains/messages_domain.h"
#include "app/store/domains/presets_domain.h"
#include "app/store/domains/quit_domain.h"
#include "app/store/state_merge.h"
#include "tests/app/daemon_says.h"
#include "tests/app/run_task.h"
#include "tests/app/scripted_store.h"

using namespace korvel::app;
using namespace std::chrono_literals;
using korvel::app::testing::FakeTransport;
using korvel::app::testing::daemonLists;
using korvel::app::testing::ScriptedStore;
using korvel::app::testing::daemonLaysOver;

// A ZovError and a TransportError must read just as AppMessage::failure words them, so the two
// texts cannot drift apart. A CodingError gets the general sentence instead, which keeps a detail
// such as the missing key out of what the user reads.
TEST(StoreFailures, EachFailureBecomesOnePlainSentence) {
    const ZovError refused = ZovError::reply(409, R"({"error":"The preset is busy."})");
    EXPECT_EQ(MessagesDomain::plainFailure(refused), AppMessage::failure(refused).text);
    const TransportError unreachable("Connection refused");
    EXPECT_EQ(MessagesDomain::plainFailure(unreachable), AppMessage::failure(unreachable).text);
    EXPECT_EQ(MessagesDomain::plainFailure(json::CodingError("missing key `id`")),
              "korvel's sound engine couldn't do that. Try again.");
}

namespace {
struct StoreQuit : ScriptedStore {
};
}  // namespace

TEST_F(StoreQuit, ShowingAPresetClearsTheOverlayAndTheBandAndRemembersItsKind) {
    Preset old{.id = "old"}, shown{.id = "new", .kind = Kind::graphic};
    daemonLists(*store, {old});
    // Selection, overlay and band are all set before show() runs, so the checks that they changed
    // or were cleared cannot pass on an empty start.
    store->stateMerge.select("old");
    daemonLaysOver(*store, ContextOverlay{.preset = "track"});
    store->editing.selectBand(2);
    store->editing.show(shown, old);
    EXPECT_EQ(store->presets.previousDraft().peek(), old);
    EXPECT_EQ(store->presets.draft().peek(), shown);
    EXPECT_EQ(store->presets.selectedID().peek(), "new");
    EXPECT_FALSE(store->presets.overlay().peek());
    EXPECT_FALSE(store->editing.selectedBand().peek());
    EXPECT_EQ(store->presets.lastSelected().peek().at(Kind::graphic), "new");
    // The count is 1 although select("old") ran as well: show() counts as a switch, the merge's
    // own selection does not.
    EXPECT_EQ(store->presets.switchCount().peek(), 1);
    ASSERT_TRUE(store->presets.selectAfterSaves());
    EXPECT_EQ(store->presets.selectAfterSaves()->id, "new");
    EXPECT_FALSE(store->presets.selectAfterSaves()->chosen);
    // The draft sync takes the selection to the daemon.
    ASSERT_TRUE(store->presets.saving().peek());
    // Until the save has run, the selection waits in selectAfterSaves. Running the executor
    // empties it and sends the select request, which is looked for anywhere in the list because
    // the sync may send others around it.
    main.runUntilIdle();
    EXPECT_FALSE(store->presets.selectAfterSaves());
    const auto requests = sent();
    EXPECT_NE(std::find(requests.begin(), requests.end(), R"(POST /presets/select {"id":"new"})"), requests.end());
}

TEST_F(StoreQuit, QuittingStopsAuditionWorkWaitsForAMeasurementWithinItsBudgetAndStopsTheDaemon) {
    std::vector<std::string> order;
    store->quit.finishMeasurement = [&](Executor::Duration within) -> Task<void> {
        // Dividing one duration by another gives a whole number here, so a budget of 3s is
        // recorded as "measurement 3 s".
        order.push_back("measurement " + std::to_string(within / 1s) + " s");
        co_return;
    };
    // The coroutine reaches `order` through the lambda object, so that object must outlive the
    // task. Keeping it in a named local does this, as the task is run to its end below.
    auto stop = [&]() -> Task<void> {
        order.push_back("daemon");
        co_return;
    };
    // Called before the quit, so that the later checks mean something: sendAuditions() must turn
    // false, and nothing may be sent even once the executor has run dry.
    store->solo.startOwing();
    korvel::app::testing::run(main, store->quit.quitWithin(3s, stop));
    EXPECT_TRUE(store->quit.quitting());
    EXPECT_EQ(order, (std::vector<std::string>{"measurement 3 s", "daemon"}));
    EXPECT_FALSE(store->solo.sendAuditions());
    main.runUntilIdle();
    EXPECT_TRUE(fake.shared->sent.empty());
}
