// The daemon's health alone, over a fake of what the domains share: a report equal to what
// is shown changes nothing and tells no reader, the user's switch shows at once, and the
// build banner follows the builds the application and the daemon say.
#include <gtest/gtest.h>

#include "app/runtime/virtual_executor.h"
#include "app/store/domains/health_domain.h"
#include "tests/app/store/domains/fake_store_shared.h"

using namespace korvel::app;
using korvel::app::testing::FakeStoreShared;

namespace {

struct HealthAlone : ::testing::Test {
    VirtualExecutor main;
    FakeStoreShared shared{main};
    HealthDomain health{shared};

    // How often a reader of a value was told of a change.
    struct Told {
        int times = 0;
        Observation watch;
    };
    template <class T>
    static std::shared_ptr<Told> watch(const Observed<T>& value) {
        auto told = std::make_shared<Told>();
        told->watch = value.observe([told] { ++told->times; });
        return told;
    }
};

}  // namespace

TEST_F(HealthAlone, TheSwitchAsReportedChangesOnlyWhenItDiffersAndTheUsersShowsAtOnce) {
    ASSERT_TRUE(health.enabled().peek());  // on until the daemon says otherwise
    std::vector<bool> previous;
    health.followEnabled([&](const bool& was) { previous.push_back(was); });
    auto told = watch(health.enabled());
    EXPECT_FALSE(health.enabledCame(true));
    EXPECT_EQ(told->times, 0);
    EXPECT_TRUE(previous.empty());
    EXPECT_TRUE(health.enabledCame(false));
    EXPECT_FALSE(health.enabled().peek());
    EXPECT_EQ(told->times, 1);
    health.switched(true);
    EXPECT_TRUE(health.enabled().peek());
    EXPECT_EQ(previous, (std::vector<bool>{true, false}));
}

TEST_F(HealthAlone, AStoredStateReportSetsOnlyWhatChanged) {
    EQState state;
    state.safeMode = "3 stops";
    health.storedStateCame(state);
    auto safe = watch(health.safeMode());
    auto refused = watch(health.storeRefused());
    auto recovered = watch(health.recoveredFromBackup());
    health.storedStateCame(state);  // the same report again: no reader is told
    EXPECT_EQ(safe->times + refused->times + recovered->times, 0);
    state.safeMode.reset();
    state.storeRefused = "read-only";
    health.storedStateCame(state);
    EXPECT_EQ(health.safeMode().peek(), std::nullopt);
    EXPECT_EQ(health.storeRefused().peek(), "read-only");
    EXPECT_EQ(safe->times, 1);
    EXPECT_EQ(refused->times, 1);
    EXPECT_EQ(recovered->times, 0);
}

TEST_F(HealthAlone, TheStatusReportIsKeptAndItsChangeFollowedWithTheOneItReplaced) {
    std::optional<DeviceStatus> replaced;
    health.followStatus([&](const DeviceStatus& was) { replaced = was; });
    DeviceStatus playing;
    playing.running = true;
    playing.outputName = "Speakers";
    health.statusCame(playing);
    EXPECT_EQ(health.status().peek().outputName, "Speakers");
    ASSERT_TRUE(replaced);
    EXPECT_FALSE(replaced->running);
}

TEST_F(HealthAlone, TheBuildBannerNamesBothBuildsOnlyWhenTheyDiffer) {
    using O = std::optional<std::string>;
    struct Case {
        O updatedFrom;
        std::string app;
        O zov;
        O english;
    } cases[] = {
        {{}, "1.0+a", {}, {}},
        {{}, "1.0+a", "dev", {}},
        {{}, "dev", "1.0+b", {}},
        {{}, "1.0+a", "1.0+a", {}},
        {{}, "1.0+a", "", "korvel's sound engine is from an older version (this app 1.0+a). Restart korvel."},
        {{}, "1.0+a", "1.0+b",
         "korvel's sound engine is from another version (1.0+b, this app 1.0+a). Restart korvel."},
        {"0.9+z", "1.0+a", "1.0+b",
         "The update didn't finish: korvel's sound engine is from another version. Restart your computer."},
        {"0.9+z", "1.0+a", "1.0+a", {}},
    };
    for (const auto& c : cases) {
        HealthDomain alone{shared};
        alone.builtAs(c.app);
        alone.updatedFromBuild(c.updatedFrom);
        if (c.zov) {
            EXPECT_TRUE(alone.buildCame(*c.zov));
        }
        auto message = alone.buildMismatch();
        EXPECT_EQ(message ? O(message->english) : O(), c.english) << c.app << " / " << c.zov.value_or("(none)");
    }
    // The same build said again is no news.
    health.builtAs("1.0+a");
    EXPECT_TRUE(health.buildCame("1.0+b"));
    EXPECT_FALSE(health.buildCame("1.0+b"));
}
