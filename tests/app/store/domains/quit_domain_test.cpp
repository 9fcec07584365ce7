// Quitting and restarting alone, over a fake of what the domains share, the messages domain
// and a band solo that reads the quitting: the measurement gets its time before the daemon
// stops, and a relaunch helper that cannot start leaves the application running with the
// reason shown.
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/runtime/virtual_executor.h"
#include "app/store/domains/band_solo.h"
#include "app/store/domains/messages_domain.h"
#include "app/store/domains/quit_domain.h"
#include "tests/app/run_task.h"
#include "tests/app/store/domains/fake_store_shared.h"

using namespace korvel::app;
using namespace std::chrono_literals;
using korvel::app::testing::FakeStoreShared;

namespace {

struct QuitAlone : ::testing::Test {
    VirtualExecutor main;
    FakeStoreShared shared{main};
    MessagesDomain messages{shared};
    Observed<bool> enabled{true};
    Observed<std::optional<Preset>> draft;
    BandSolo solo{shared, BandSolo::Reads{enabled, draft, [this]() -> const std::optional<Preset>& { return draft.peek(); },
                                          [] { return true; }, [this] { return quit.quitting(); }, messages}};
    QuitDomain quit{shared, messages, solo};
    std::vector<std::string> steps;
};

}  // namespace

TEST_F(QuitAlone, TheMeasurementGetsItsTimeBeforeTheDaemonStops) {
    EXPECT_FALSE(quit.quitting());
    quit.finishMeasurement = [this](Executor::Duration within) -> Task<void> {
        steps.push_back("measurement given " + std::to_string(within / 1s) + " s");
        EXPECT_TRUE(quit.quitting());  // nothing more of the solo is sent meanwhile
        co_return;
    };
    korvel::app::testing::run(main, quit.quitWithin(3s, [this]() -> Task<void> {
        steps.push_back("daemon stopped");
        co_return;
    }));
    EXPECT_EQ(steps, (std::vector<std::string>{"measurement given 3 s", "daemon stopped"}));
    EXPECT_TRUE(quit.quitting());
    EXPECT_FALSE(solo.sendAuditions());  // a quitting store sends the daemon no more auditions
}

TEST_F(QuitAlone, ARelaunchQuitsOnlyOnceTheHelperStarted) {
    int quits = 0;
    quit.quit = [&] { ++quits; };
    quit.startRelauncher = [] { throw std::runtime_error("no helper at /home/someone/bin"); };
    quit.relaunch();
    EXPECT_EQ(quits, 0);
    ASSERT_TRUE(messages.lastError().peek());
    EXPECT_EQ(messages.lastError().peek()->english, "Couldn't restart korvel: quit it and open it again.");
    ASSERT_EQ(shared.logged.size(), 1u);
    EXPECT_EQ(shared.logged[0].find("/home/someone"), std::string::npos);  // no path in the log
    quit.startRelauncher = [&] { steps.push_back("helper started"); };
    quit.relaunch();
    EXPECT_EQ(steps, (std::vector<std::string>{"helper started"}));
    EXPECT_EQ(quits, 1);
}
