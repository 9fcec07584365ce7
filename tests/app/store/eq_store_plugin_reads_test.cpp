// The store's plugin-list read and its generations, with a scripted transport whose
// replies the test sends in any order.
#include <gtest/gtest.h>

#include "app/runtime/virtual_executor.h"
#include "app/store/eq_store.h"
#include "app/store/domains/plugins_domain.h"
#include "tests/app/scripted_store.h"

using namespace korvel::app;
using korvel::app::testing::FakeTransport;
using korvel::app::testing::ScriptedStore;

namespace {

struct StorePluginReads : ScriptedStore {
    // Returns with the request sent but unanswered, so each call leaves one more fetch pending
    // until the test answers it.
    void fetch() {
        spawn(main, store->plugins.fetchPluginVersions());
        main.runUntilIdle();
    }
    // Entries keep the order given and carry no bypass value, which lets a test tell a fetched
    // entry from a locally changed one.
    static std::string listed(std::vector<std::pair<std::string, std::string>> plugins) {
        std::vector<PluginInfo> list;
        for (auto& [id, version] : plugins) list.push_back(PluginInfo{.id = id, .version = version, .state = "ready"});
        return json::encode(list);
    }
};

}  // namespace

TEST_F(StorePluginReads, ALaterFetchThatAnswersFirstWinsAndTheOlderIsIgnored) {
    fetch();
    fetch();
    answer(200, listed({{"tone", "1.3.0"}, {"dac-sync", "2.0"}}), 1);  // the later fetch
    EXPECT_EQ(store->plugins.toneVersion().peek(), "1.3.0");
    EXPECT_EQ(store->plugins.dacSyncVersion().peek(), "2.0");
    // The older reply lands last. Were it applied, tone would drop to 1.1.0 and dac-sync would
    // leave the list.
    answer(200, listed({{"tone", "1.1.0"}}));
    EXPECT_EQ(store->plugins.toneVersion().peek(), "1.3.0");
    EXPECT_EQ(store->plugins.hostedPlugins().peek().size(), 2u);
    EXPECT_EQ(store->plugins.listedPlugins().peek(), (std::set<std::string>{"tone", "dac-sync"}));
    // Reads 2 although only one of the two replies changed the list, so it does not count applied
    // lists.
    EXPECT_EQ(store->plugins.pluginsRead().peek(), 2);
}

TEST_F(StorePluginReads, ALocalChangeMadeDuringAFetchSurvivesItAndOneMadeBeforeDoesNot) {
    fetch();
    answer(200, listed({{"tone", "1.3.0"}, {"limiter", "1.0"}}));
    // A copy: changing it leaves the store alone until hosted() hands it back. Index 1 is limiter,
    // as in the reply.
    PluginInfo bypassed = store->plugins.hostedPlugins().peek()[1];
    bypassed.bypass = true;
    store->plugins.hosted(bypassed);  // before the next fetch: the fetched entry wins
    fetch();
    PluginInfo tone = store->plugins.hostedPlugins().peek()[0];
    tone.bypass = true;
    store->plugins.hosted(tone);  // during it: the local entry wins
    // Neither entry here has a bypass, so a true afterwards can only come from the local change.
    answer(200, listed({{"tone", "1.3.0"}, {"limiter", "1.0"}}));
    ASSERT_EQ(store->plugins.hostedPlugins().peek().size(), 2u);
    EXPECT_EQ(store->plugins.hostedPlugins().peek()[0].bypass, std::optional<bool>(true));
    EXPECT_EQ(store->plugins.hostedPlugins().peek()[1].bypass, std::nullopt);
}

TEST_F(StorePluginReads, AFailedNewestFetchForgetsTheVersionsAndKeepsTheList) {
    fetch();
    answer(200, listed({{"tone", "1.3.0"}}));
    fetch();
    answer(500, R"({"error":"no"})");
    // The versions empty while the one-entry list stays, so a listed plugin does not imply a known
    // version.
    EXPECT_FALSE(store->plugins.toneVersion().peek());
    EXPECT_EQ(store->plugins.hostedPlugins().peek().size(), 1u);
}
