// The catalogue facts of playing songs: which questions are looked up at all, questions
// for one song sharing one lookup, failures leaving nothing behind, and the bounded memory
// of answers.
#include <gtest/gtest.h>

#include <deque>

#include "app/player/identity_lookup.h"
#include "app/runtime/virtual_executor.h"
#include "tests/app/run_task.h"

using namespace korvel::app;
using korvel::app::testing::keep;
using korvel::app::testing::Outcome;

namespace {

// A service whose lookups the test ends by hand, or at once with an answer built from
// the id (album "a" + id, artist "b" + id).
struct HeldSource {
    bool hold = false;
    std::vector<std::string> asked;
    std::deque<std::pair<std::string, Completion<PlayerIdentityResult>>> held;

    IdentityLookup::Source source() {
        return [this](std::string id) -> Task<PlayerIdentityResult> {
            asked.push_back(id);
            if (!hold) co_return answerFor(id);
            // Named: g++ 12 destroys an awaited temporary twice.
            Async<PlayerIdentityResult> waiting(
                [this, id](Completion<PlayerIdentityResult> done, Executor&) -> Async<PlayerIdentityResult>::Abort {
                    held.emplace_back(id, done);
                    return {};
                });
            co_return co_await waiting;
        };
    }
    static PlayerIdentityResult answerFor(const std::string& id) { return {"a" + id, "b" + id, false}; }
};

struct IdentityRig : ::testing::Test {
    VirtualExecutor main;
    HeldSource apple;
    HeldSource tidal;
    std::vector<std::string> logged;
    std::shared_ptr<IdentityLookup> lookup;

    void SetUp() override {
        lookup = std::make_shared<IdentityLookup>(main, apple.source(), tidal.source());
        lookup->log = [this](const std::string& line) { logged.push_back(line); };
    }
    PlayerIdentityResult ask(const std::string& service, const std::string& id) {
        return korvel::app::testing::run(main, lookup->result(service, id));
    }
};

}  // namespace

TEST_F(IdentityRig, OnlyCatalogueIdsOfTheTwoServicesAreLookedUp) {
    struct Row {
        const char* service;
        std::string id;
        bool lookedUp;
    };
    const std::vector<Row> rows = {
        {"spotify", "123", false},
        {"tidal", "12a", false},
        {"tidal", "", false},
        {"apple", std::string(21, '7'), false},
        {"TIDAL", "123", false},
        {"tidal", " 123", false},
        {"apple", std::string(20, '9'), true},
        {"tidal", "1", true},
    };
    for (const Row& row : rows) {
        const std::size_t before = apple.asked.size() + tidal.asked.size();
        const PlayerIdentityResult got = ask(row.service, row.id);
        const std::size_t calls = apple.asked.size() + tidal.asked.size() - before;
        EXPECT_EQ(calls, row.lookedUp ? 1u : 0u) << row.service << " " << row.id;
        EXPECT_EQ(got, row.lookedUp ? HeldSource::answerFor(row.id) : PlayerIdentityResult{}) << row.service << " " << row.id;
    }
    // Each service asks its own source, and a known answer is not asked again.
    EXPECT_EQ(apple.asked, std::vector<std::string>{std::string(20, '9')});
    EXPECT_EQ(tidal.asked, std::vector<std::string>{"1"});
    ask("tidal", "1");
    EXPECT_EQ(tidal.asked.size(), 1u);
    EXPECT_EQ(lookup->remembered(), 2u);
    EXPECT_TRUE(logged.empty());
}

TEST_F(IdentityRig, QuestionsForOneSongShareItsLookupAndAFailureIsForgotten) {
    tidal.hold = true;
    Outcome<PlayerIdentityResult> first, second, other;
    spawn(main, keep(lookup->result("tidal", "42"), first));
    spawn(main, keep(lookup->result("tidal", "42"), second));
    spawn(main, keep(lookup->result("tidal", "43"), other));
    main.runUntilIdle();
    EXPECT_EQ(tidal.asked, (std::vector<std::string>{"42", "43"}));
    EXPECT_EQ(lookup->underWay(), 2u);

    // The shared lookup fails: both questions get the empty result, one line is logged.
    tidal.held.front().second.fail(std::make_exception_ptr(std::runtime_error("refused")));
    tidal.held.pop_front();
    main.runUntilIdle();
    ASSERT_TRUE(first.done && second.done);
    EXPECT_EQ(*first.value, PlayerIdentityResult{});
    EXPECT_EQ(*second.value, PlayerIdentityResult{});
    EXPECT_EQ(logged, std::vector<std::string>{"korvel: identity_lookup_failed code=1"});
    EXPECT_FALSE(other.done);

    tidal.held.front().second.resolve(PlayerIdentityResult{"7", std::nullopt, true});
    tidal.held.pop_front();
    main.runUntilIdle();
    EXPECT_EQ(*other.value, (PlayerIdentityResult{"7", std::nullopt, true}));
    EXPECT_EQ(lookup->underWay(), 0u);

    // The failed song is looked up again, and this time remembered.
    Outcome<PlayerIdentityResult> again;
    spawn(main, keep(lookup->result("tidal", "42"), again));
    main.runUntilIdle();
    ASSERT_EQ(tidal.held.size(), 1u);
    tidal.held.front().second.resolve(HeldSource::answerFor("42"));
    tidal.held.clear();
    main.runUntilIdle();
    EXPECT_EQ(*again.value, HeldSource::answerFor("42"));
    EXPECT_EQ(lookup->remembered(), 2u);
    EXPECT_EQ(tidal.asked.size(), 3u);
}

TEST_F(IdentityRig, AQuestionGivenUpLeavesTheLookupToTheOthers) {
    tidal.hold = true;
    Outcome<PlayerIdentityResult> kept;
    auto giveUp = [](Task<PlayerIdentityResult> asking) -> Task<void> { co_await std::move(asking); };
    Job leaving = spawn(main, giveUp(lookup->result("tidal", "5")));
    spawn(main, keep(lookup->result("tidal", "5"), kept));
    main.runUntilIdle();
    leaving.cancel();
    main.runUntilIdle();
    ASSERT_EQ(tidal.held.size(), 1u);
    tidal.held.front().second.resolve(HeldSource::answerFor("5"));
    main.runUntilIdle();
    EXPECT_EQ(*kept.value, HeldSource::answerFor("5"));
}

TEST_F(IdentityRig, TheThousandAndFirstAnswerStartsTheMemoryAfresh) {
    for (int i = 1; i <= 1000; ++i) ask("tidal", std::to_string(i));
    EXPECT_EQ(lookup->remembered(), 1000u);
    ask("apple", "1001");
    EXPECT_EQ(lookup->remembered(), 1u);
    // What was remembered before is looked up again; the newest is still known.
    ask("tidal", "1");
    ask("apple", "1001");
    EXPECT_EQ(tidal.asked.size(), 1001u);
    EXPECT_EQ(apple.asked.size(), 1u);
}
