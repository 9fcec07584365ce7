// An owner's life as its callbacks see it: weak callbacks, followed and observed values
// stop reaching the owner once it is gone.
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "app/runtime/lifetime.h"
#include "app/runtime/virtual_executor.h"

namespace korvel::app {
namespace {
namespace lifetime_test {

TEST(Lifetime, AWeakCallbackRunsWhileTheOwnerLivesThenAnswersTheDefault) {
    auto life = std::make_unique<Lifetime>();
    int calls = 0;
    auto count = life->weak([&] { ++calls; });
    auto name = life->weak([](int n) { return std::optional<std::string>(std::to_string(n)); });
    auto copy = count;  // copies share the life
    count();
    copy();
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(name(7), "7");
    life.reset();
    count();
    copy();
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(name(7), std::nullopt);
}

TEST(Lifetime, AFollowedBodyRunsAgainAfterEachChangeUntilTheOwnerGoes) {
    VirtualExecutor main;
    Observed<int> value{1};
    Observed<int> other{0};
    std::vector<int> seen;
    auto life = std::make_unique<Lifetime>();
    life->follow(main, [&] { seen.push_back(value.get()); });
    EXPECT_EQ(seen, std::vector<int>{1});
    value.set(2);
    other.set(5);  // not read: no run
    main.runUntilIdle();
    value.set(3);
    value.set(4);  // two sets before the posted run: one run, with the newest
    main.runUntilIdle();
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 4}));

    life.reset();
    value.set(5);
    main.runUntilIdle();
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 4}));

    // A change noticed before the end, run after it, does nothing either.
    auto second = std::make_unique<Lifetime>();
    second->follow(main, [&] { seen.push_back(value.get() * 10); });
    value.set(6);
    second.reset();
    main.runUntilIdle();
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 4, 50}));
}

TEST(Lifetime, AnObservationEndsWithTheOwnerOrAnEarlyEnd) {
    Observed<int> value;
    int told = 0;
    auto life = std::make_unique<Lifetime>();
    life->observe(value, [&] { ++told; });
    value.set(1);
    EXPECT_EQ(told, 1);
    life->end();
    EXPECT_FALSE(life->alive());
    value.set(2);
    EXPECT_EQ(told, 1);
    life.reset();
    value.set(3);
    EXPECT_EQ(told, 1);
}

}  // namespace lifetime_test
}  // namespace
}  // namespace korvel::app
