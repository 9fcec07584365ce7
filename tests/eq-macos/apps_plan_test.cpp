// Which app gets which per-app slot: one row per situation the supervisor meets.

#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "eq-macos/apps/plan.h"

namespace korvel::engine::apps {
namespace {
namespace apps_plan_test {

using namespace std::chrono_literals;

struct Apps {
    Groups groups;
    std::map<std::string, Level> volumes;

    Apps& add(const std::string& id, bool playing, std::optional<int> seen_s = std::nullopt, bool call = false,
              bool regular = true) {
        Group g;
        g.name = id;
        g.objects = {static_cast<audio::ObjectId>(100 + groups.size())};
        g.playing = playing;
        g.call = call;
        g.regular = regular;
        if (seen_s) g.seen = audio::Instant{} + std::chrono::seconds(*seen_s);
        groups[id] = g;
        return *this;
    }
    Apps& turn_down(const std::string& id, double db) {
        volumes[id] = Level{db, false};
        return *this;
    }
    Plan plan(std::vector<std::optional<std::string>> current, bool leveling, double software_gain = 1.0,
              std::size_t capacity = kMaxSlots) const {
        PlanInput in;
        in.groups = &groups;
        in.volumes = &volumes;
        in.current = std::move(current);
        in.leveling = leveling;
        in.software_gain = software_gain;
        in.capacity = capacity;
        return apps::plan(in);
    }
};

std::vector<std::optional<std::string>> holders(const Plan& p) {
    std::vector<std::optional<std::string>> out;
    for (const auto& h : p.held) out.push_back(h ? std::optional<std::string>(h->id) : std::nullopt);
    return out;
}

using Ids = std::vector<std::string>;
using Slots = std::vector<std::optional<std::string>>;
const std::nullopt_t empty = std::nullopt;

TEST(AppsPlan, WithoutVolumesOrLevellingNoAppIsHeldAndACallPlaysAroundTheEngine) {
    Apps a;
    a.add("com.example.music", true).add("com.example.call", true, 1, true);
    Plan p = a.plan({}, false);
    EXPECT_TRUE(p.held.empty());
    EXPECT_EQ(p.direct, Ids{"com.example.call"});
    EXPECT_TRUE(p.unplaced.empty());
    EXPECT_TRUE(p.waiting.empty());
}

TEST(AppsPlan, ATurnedDownAppGetsASlotWithItsGainAndKeepsItWhilePlaying) {
    Apps a;
    a.add("com.example.music", true).turn_down("com.example.music", -12);
    Plan p = a.plan({}, false);
    ASSERT_EQ(p.held.size(), 1u);
    EXPECT_EQ(p.held[0]->id, "com.example.music");
    EXPECT_NEAR(p.held[0]->gain, std::pow(10.0, -12.0 / 20), 1e-12);
    EXPECT_EQ(p.held[0]->mode, 1);

    // Back at 0 dB: kept while it plays, let go once it stops.
    a.volumes.clear();
    EXPECT_EQ(holders(a.plan({"com.example.music"}, false)), Slots{"com.example.music"});
    a.groups["com.example.music"].playing = false;
    EXPECT_EQ(holders(a.plan({"com.example.music"}, false)), Slots{empty});
}

TEST(AppsPlan, CallsBypassTheEqualiserInASlotOnlyUnderASoftwareVolume) {
    Apps a;
    a.add("com.example.call", true, 1, true);
    Plan quiet = a.plan({}, false, 0.5);
    ASSERT_EQ(quiet.held.size(), 1u);
    EXPECT_EQ(quiet.held[0]->mode, 2);
    EXPECT_TRUE(quiet.direct.empty());
    EXPECT_EQ(holders(a.plan({"com.example.call"}, false, 1.0)), Slots{"com.example.call"}) << "kept while it plays";
    Plan unity = a.plan({}, false, 1.0);
    EXPECT_TRUE(unity.held.empty());
    EXPECT_EQ(unity.direct, Ids{"com.example.call"});
}

TEST(AppsPlan, WhenEverySlotIsTakenAPlayingNewcomerDisplacesASilentOccupantOnly) {
    struct Row {
        const char* name;
        bool occupants_play;
        bool newcomer_plays;
        Slots held;
        Ids unplaced;
    };
    const Row rows[] = {
        {"a silent occupant makes room", false, true, {"c.new", "b.two"}, {"a.one"}},
        {"every occupant plays", true, true, {"a.one", "b.two"}, {"c.new"}},
        {"a silent newcomer never displaces", false, false, {"a.one", "b.two"}, {"c.new"}},
    };
    for (const Row& r : rows) {
        Apps a;
        a.add("a.one", r.occupants_play).turn_down("a.one", -6);
        a.add("b.two", true).turn_down("b.two", -6);
        a.add("c.new", r.newcomer_plays).turn_down("c.new", -6);
        Plan p = a.plan({"a.one", "b.two"}, false, 1.0, 2);
        EXPECT_EQ(holders(p), r.held) << r.name;
        EXPECT_EQ(p.unplaced, r.unplaced) << r.name;
    }
}

// Every slot held by a playing app that is there only to be levelled: a level asked of
// another app takes a slot from one of them, first from one never given a level (one
// given a level, now back at unity, would be moved back and forth at each step).
TEST(AppsPlan, ALevelAskedWhenLevelledAppsHoldEverySlotTakesTheSlotOfOneNeverGivenALevel) {
    struct Row {
        const char* name;
        std::set<std::string> given;
        Slots held;
        Ids unplaced;
    };
    const Row rows[] = {
        {"none was given a level", {}, {"c.new", "b.two"}, {}},
        {"the first was given one", {"a.one"}, {"a.one", "c.new"}, {}},
        {"both were given one", {"a.one", "b.two"}, {"c.new", "b.two"}, {}},
    };
    for (const Row& r : rows) {
        Apps a;
        a.add("a.one", true, 5).add("b.two", true, 5);
        a.add("c.new", true, 5).turn_down("c.new", -6);
        PlanInput in;
        in.groups = &a.groups;
        in.volumes = &a.volumes;
        in.given_levels = &r.given;
        in.current = {"a.one", "b.two"};
        in.leveling = true;
        in.capacity = 2;
        const Plan p = apps::plan(in);
        EXPECT_EQ(holders(p), r.held) << r.name;
        EXPECT_EQ(p.unplaced, r.unplaced) << r.name;
    }
    // Apps held for levels of their own keep their slots: the newcomer waits.
    Apps a;
    a.add("a.one", true).turn_down("a.one", -3).add("b.two", true).turn_down("b.two", -3);
    a.add("c.new", true).turn_down("c.new", -6);
    EXPECT_EQ(a.plan({"a.one", "b.two"}, true, 1.0, 2).unplaced, Ids{"c.new"});
}

TEST(AppsPlan, NoMoreThanEightSlotsAreEverPlanned) {
    Apps a;
    for (int i = 0; i < 10; ++i) {
        const std::string id = "app.n" + std::to_string(i);
        a.add(id, true).turn_down(id, -3);
    }
    Plan p = a.plan({}, false, 1.0, 12);
    EXPECT_EQ(p.held.size(), 8u);
    EXPECT_EQ(p.unplaced, (Ids{"app.n8", "app.n9"}));
}

TEST(AppsPlan, LevellingKeepsTheMostRecentlyActiveSilentAppsReadyAndOneSlotFree) {
    Apps a;
    a.add("a.loud", true, 20).turn_down("a.loud", -6);
    a.add("x.old", false, 5).add("y.newest", false, 9).add("z.newer", false, 7);
    a.add("w.agent", false, 10, false, false);  // not a regular app: never kept ready
    Plan p = a.plan({"a.loud", std::nullopt, std::nullopt, std::nullopt}, true);
    EXPECT_EQ(holders(p), (Slots{"a.loud", "y.newest", "z.newer", empty}));
    EXPECT_EQ(p.waiting, Ids{"x.old"});

    // A fresh build: only what needs a slot is held; the rest waits, playing first.
    Apps fresh;
    fresh.add("a.loud", true, 20).turn_down("a.loud", -6);
    fresh.add("b.playing", true, 3).add("c.silent", false, 8).add("system", false, 9, false, false);
    Plan built = fresh.plan({}, true);
    EXPECT_EQ(holders(built), Slots{"a.loud"});
    EXPECT_EQ(built.waiting, (Ids{"b.playing", "system", "c.silent"}));
}

// An app that plays in the global tap is taken into a slot ahead of the silent ones, so
// that a level given to it later moves no stream: one slot stays free for a newcomer, and
// a silent app kept ready gives its slot up to it.
TEST(AppsPlan, LevellingTakesAnAppPlayingInTheGlobalTapIntoASlotAheadOfTheSilentOnes) {
    struct Row {
        const char* name;
        Slots current;
        Slots held;
        Ids waiting;
    };
    const Row rows[] = {
        {"three free", {empty, empty, empty}, {"p.playing", "q.playing", empty}, {"y.newest", "x.old"}},
        {"two free", {empty, empty}, {"p.playing", empty}, {"q.playing", "y.newest", "x.old"}},
        {"a silent app ready, one free", {"y.newest", empty}, {"p.playing", empty}, {"q.playing", "x.old"}},
        {"one playing held already", {"q.playing", empty, empty}, {"q.playing", "p.playing", empty}, {"y.newest", "x.old"}},
        {"none free", {"q.playing"}, {"q.playing"}, {"p.playing", "y.newest", "x.old"}},
    };
    for (const Row& r : rows) {
        Apps a;
        a.add("p.playing", true, 3).add("q.playing", true, 2).add("x.old", false, 5).add("y.newest", false, 9);
        const Plan p = a.plan(r.current, true, 1.0, r.current.size());
        EXPECT_EQ(holders(p), r.held) << r.name;
        EXPECT_EQ(p.waiting, r.waiting) << r.name;
    }
}

TEST(AppsPlan, UnderLevellingANewcomerTakesTheSlotOfTheLongestSilentReadyApp) {
    Apps a;
    a.add("a.ready", false, 4).add("b.ready", false, 2).add("c.call", true, 9, true);
    Plan p = a.plan({"a.ready", "b.ready"}, true, 0.5, 2);
    EXPECT_EQ(holders(p), (Slots{"a.ready", "c.call"}));
    EXPECT_EQ(p.held[1]->mode, 2);
    EXPECT_TRUE(p.unplaced.empty()) << "a displaced ready app is not reported";
}

}  // namespace apps_plan_test
}  // namespace
}  // namespace korvel::engine::apps
