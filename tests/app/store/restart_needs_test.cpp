// The plugins the restart banner names: a plugin joins when its newer version waits to be
// loaded, leaves when it no longer waits, and the whole list goes when a later connection
// meets another run of korveld.
#include <gtest/gtest.h>

#include "app/store/restart_needs.h"

namespace korvel::app {
namespace {
namespace restart_needs_test {

using Engine = RestartNeeds::Engine;

PluginInfo plugin(std::string id, std::optional<std::string> waiting = std::nullopt,
                  std::optional<std::string> refused = std::nullopt) {
    PluginInfo p{std::move(id), "1.0", "ready"};
    if (waiting) p.update = PluginUpdate{*waiting, std::move(refused)};
    return p;
}

TEST(RestartNeeds, APluginJoinsWhileItsNewerVersionWaitsAndLeavesWhenItNoLongerDoes) {
    struct Step {
        const char* what;
        std::vector<PluginInfo> hosted;
        std::vector<std::string> listed;
    };
    const Engine run{1, "epoch-a"};
    const Step steps[] = {
        {"nothing waits", {plugin("tone"), plugin("loudness")}, {}},
        {"a refused version is not waiting", {plugin("tone", "2.0", "bad library"), plugin("loudness")}, {}},
        {"a waiting version joins", {plugin("tone"), plugin("loudness", "2.0")}, {"loudness"}},
        {"the next joins after it, in the order they came",
         {plugin("tone", "1.1"), plugin("loudness", "2.0")},
         {"loudness", "tone"}},
        {"a plugin no longer listed stays: it still plays", {plugin("tone", "1.1")}, {"loudness", "tone"}},
        {"one listed with nothing waiting leaves", {plugin("tone"), plugin("loudness")}, {}},
    };
    RestartNeeds needs;
    int changes = 0;
    Observation watched = needs.list.observe([&] { ++changes; });
    for (const Step& s : steps) {
        needs.follow(s.hosted, run);
        EXPECT_EQ(needs.list.peek(), s.listed) << s.what;
    }
    EXPECT_EQ(changes, 3) << "a list that stays the same tells nobody";
}

TEST(RestartNeeds, TheListGoesOnlyWhenALaterConnectionMeetsAnotherRunOfKorveld) {
    struct Case {
        const char* what;
        Engine asked, synced;
        bool emptied;
    };
    const Case cases[] = {
        {"the same connection", {1, "a"}, {1, "b"}, false},
        {"a later connection to the same run", {1, "a"}, {2, "a"}, false},
        {"a later connection to another run", {1, "a"}, {2, "b"}, true},
        {"the run asked on unknown", {1, std::nullopt}, {2, "a"}, true},
        {"the snapshot unreadable", {1, "a"}, {2, std::nullopt}, true},
    };
    for (const Case& c : cases) {
        RestartNeeds needs;
        needs.follow({plugin("tone", "2.0")}, c.asked);
        EXPECT_EQ(needs.synced(c.synced), c.emptied) << c.what;
        EXPECT_EQ(needs.list.peek().empty(), c.emptied) << c.what;
    }

    // Asked before the connection's snapshot came: the snapshot of that connection names
    // the run, and a later connection to the same run keeps the list.
    RestartNeeds needs;
    needs.follow({plugin("tone", "2.0")}, {1, std::nullopt});
    EXPECT_FALSE(needs.synced({1, "a"}));
    EXPECT_FALSE(needs.synced({2, "a"}));
    EXPECT_EQ(needs.list.peek(), std::vector<std::string>{"tone"});
    EXPECT_TRUE(needs.synced({3, "b"}));
    // Nothing waits now: a later run finds nothing to empty.
    EXPECT_FALSE(needs.synced({4, "c"}));
}

}  // namespace restart_needs_test
}  // namespace
}  // namespace korvel::app
