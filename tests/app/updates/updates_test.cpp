// Updates: the installer that stops the daemon before an update (against the supervisor
// with its port and children standing in, on a virtual clock), the gate in front of an
// update framework's install questions, the inert updater, the replaced build reported
// once, the update-failure message and the give-up alert's title and body.
#include <algorithm>

#include <gtest/gtest.h>

#include "app/client/engine_hold.h"
#include "app/updates/updates.h"
#include "app/supervisor/daemon.h"
#include "app/support/log.h"
#include "tests/app/daemon_fakes.h"
#include "tests/app/run_task.h"
#include "tests/app/virtual_boot_clock.h"

namespace korvel::app {
namespace {
namespace updates_test {

using namespace std::chrono_literals;
using testing::FakeChild;
using testing::FakePort;

// An installer over a child-mode supervisor whose port answers as the test says.
struct Installing : ::testing::Test {
    VirtualExecutor main;
    testing::VirtualBootClock clock{main};
    std::vector<std::string> lines;
    LogSink previous = setLogSink([this](std::string_view line) { lines.emplace_back(line); });
    testing::Scratch scratch{"updates"};
    std::shared_ptr<FakePort> port = std::make_shared<FakePort>();
    std::vector<std::shared_ptr<FakeChild>> children;
    std::shared_ptr<UpdateInstall> install = std::make_shared<UpdateInstall>();
    std::vector<std::string> told;
    int replaced = 0;
    bool ready = true;

    Installing() {
        LiveEffects::Calls calls = LiveEffects::inertCalls();
        calls.startZov = [this](std::filesystem::path, std::vector<std::string>) {
            children.push_back(std::make_shared<FakeChild>(2000 + static_cast<int>(children.size())));
            return StartedChild{children.back()->id, children.back()};
        };
        Daemon::Options options;
        options.client.transport = port->transport(port);
        options.launch = ZovLaunch::child;
        options.appBuild = "1.0+abc";
        options.live = LiveEffects(calls, false);
        options.log = scratch.path / "korveld.log";
        options.zovExecutable = scratch.path / "korveld";
        options.clock = &clock;
        install->daemon = Daemon::make(main, options);
        install->hold = std::make_shared<EngineHold>();
        install->prepare = [this]() -> Task<bool> { co_return ready; };
        install->tell = [this](const AppMessage& message) { told.push_back(UpdateInstall::alert(message).first); };
        install->replaced = [this] { ++replaced; };
    }
    ~Installing() override { setLogSink(previous); }
    // The daemon runs as our child and answers with its pid.
    void runningChild() {
        install->daemon->run();
        main.runUntilIdle();
        ASSERT_EQ(children.size(), 1u);
        port->mode = FakePort::Mode::state;
        port->pid = children[0]->id;
    }
    void advance(Executor::Duration span) {
        for (auto left = span; left > 0ms; left -= 20ms) main.advance(std::min<Executor::Duration>(left, 20ms));
    }
};

TEST_F(Installing, StopsItsOwnDaemonAndHoldsTheEngineUntilTheNewBuildTakesOver) {
    runningChild();
    EXPECT_TRUE(testing::run(main, install->run()));
    EXPECT_EQ(install->state, UpdateInstall::State::replacing);
    EXPECT_EQ(replaced, 1);
    EXPECT_EQ(children[0]->received, std::vector<int>{SIGTERM});
    EXPECT_TRUE(install->hold->holding());
    EXPECT_THROW(install->hold->beginWrite(), EngineHold::Held);
    // A second run while the update replaces the application changes nothing.
    EXPECT_FALSE(testing::run(main, install->run()));
    EXPECT_EQ(replaced, 1);
    EXPECT_TRUE(told.empty());
    // The framework aborting now undoes the stop and tells the user.
    install->aborted();
    EXPECT_EQ(install->state, UpdateInstall::State::idle);
    EXPECT_FALSE(install->hold->holding());
    EXPECT_TRUE(install->daemon->supervising());
    EXPECT_EQ(told, std::vector<std::string>{"korvel wasn't updated"});
}

TEST_F(Installing, NotReadyGivesUpSilentlyWithoutHoldingTheEngine) {
    runningChild();
    ready = false;
    EXPECT_FALSE(testing::run(main, install->run()));
    EXPECT_EQ(install->state, UpdateInstall::State::idle);
    EXPECT_FALSE(install->hold->holding());
    EXPECT_TRUE(children[0]->received.empty());
    EXPECT_TRUE(told.empty());
    EXPECT_TRUE(install->daemon->supervising());
    // An abort with nothing stopped changes nothing.
    install->aborted();
    EXPECT_TRUE(told.empty());
}

TEST_F(Installing, AWriteThatNeverEndsGivesUpAtTheDeadlineCountedFromTheStart) {
    runningChild();
    install->hold->beginWrite();
    // Preparing takes 6 of the 10 seconds.
    install->prepare = [this]() -> Task<bool> {
        co_await sleep(6s);
        co_return true;
    };
    testing::Outcome<bool> outcome;
    spawn(main, testing::keep(install->run(), outcome));
    main.runUntilIdle();
    EXPECT_EQ(install->state, UpdateInstall::State::updating);
    advance(9900ms);
    EXPECT_FALSE(outcome.done);
    EXPECT_TRUE(install->hold->holding());
    advance(200ms);
    ASSERT_TRUE(outcome.done);
    EXPECT_EQ(outcome.value, false);
    EXPECT_EQ(told, std::vector<std::string>{"korvel wasn't updated"});
    EXPECT_FALSE(install->hold->holding());
    EXPECT_TRUE(children[0]->received.empty());  // never stopped
    EXPECT_EQ(install->state, UpdateInstall::State::idle);
}

TEST_F(Installing, AWriteThatEndsInTimeOnlyDelaysTheStop) {
    runningChild();
    install->hold->beginWrite();
    testing::Outcome<bool> outcome;
    spawn(main, testing::keep(install->run(), outcome));
    advance(3s);
    EXPECT_FALSE(outcome.done);
    install->hold->endWrite();
    advance(200ms);
    ASSERT_TRUE(outcome.done);
    EXPECT_EQ(outcome.value, true);
}

TEST_F(Installing, ADaemonThatIsNotProvablyOursIsLeftAndTheInstallGivenUp) {
    port->mode = FakePort::Mode::state;  // answers, but with no pid
    EXPECT_FALSE(testing::run(main, install->run()));
    EXPECT_NE(std::find(lines.begin(), lines.end(), "korvel: the update is cancelled: korveld's stop ended notOurs"),
              lines.end());
    EXPECT_EQ(told, std::vector<std::string>{"korvel wasn't updated"});
    EXPECT_FALSE(install->hold->holding());
    EXPECT_EQ(install->state, UpdateInstall::State::idle);
    EXPECT_EQ(replaced, 0);
}

// A framework whose standard windows answer as the test chooses.
struct FakeFramework final : UpdateFramework, UpdateFramework::StandardDriver {
    std::vector<Reply> shown;  // the questions on screen, oldest first
    bool fails = false;
    bool checks = false;
    int checked = 0;
    bool profile = true;
    void start() override {
        if (fails) throw std::runtime_error("no feed");
    }
    void setSendsSystemProfile(bool on) override { profile = on; }
    bool canCheckForUpdates() const override { return true; }
    bool automaticallyChecks() const override { return checks; }
    void setAutomaticallyChecks(bool on) override { checks = on; }
    void checkForUpdates() override { ++checked; }
    UpdateFramework::StandardDriver& standard() override { return *this; }
    void showReadyToInstall(Reply reply) override { shown.push_back(std::move(reply)); }
    void showUpdateFound(Reply reply) override { shown.push_back(std::move(reply)); }
    void showNoUpdateFound() override {}
    void showCheckFailed(const std::string&) override {}
};

struct Gate : Installing {
    FakeFramework* framework = nullptr;
    std::shared_ptr<UpdateFlow> flow = std::make_shared<UpdateFlow>();
    std::unique_ptr<AppUpdates> updates;
    std::vector<UpdateFramework::Choice> answers;
    Gate() {
        flow->install = install;
        auto made = std::make_unique<FakeFramework>();
        framework = made.get();
        updates = std::make_unique<AppUpdates>(main, flow, std::move(made));
    }
    UpdateFramework::Reply recorded() {
        return [this](UpdateFramework::Choice choice) { answers.push_back(choice); };
    }
};

TEST_F(Gate, TheInstallQuestionIsAnsweredOnlyAfterTheDaemonStopped) {
    using Choice = UpdateFramework::Choice;
    runningChild();
    updates->start();
    EXPECT_TRUE(updates->available());
    EXPECT_FALSE(framework->profile);
    updates->driver().readyToInstall(recorded());
    ASSERT_EQ(framework->shown.size(), 1u);
    EXPECT_TRUE(answers.empty());
    framework->shown[0](Choice::install);
    main.runUntil([&] { return !answers.empty(); });
    EXPECT_EQ(answers, std::vector<Choice>{Choice::install});
    EXPECT_EQ(updates->installing(), UpdateInstall::State::replacing);
    EXPECT_EQ(children[0]->received, std::vector<int>{SIGTERM});
    // The framework gives up after that: the daemon runs again and the user is told.
    EXPECT_TRUE(updates->delegate().supportsGentleReminders());
    updates->delegate().updaterAborted();
    EXPECT_EQ(updates->installing(), UpdateInstall::State::idle);
    EXPECT_FALSE(install->hold->holding());
    EXPECT_EQ(told, std::vector<std::string>{"korvel wasn't updated"});
}

TEST_F(Gate, DismissingSkipsAndAQuitAnswersAParkedQuestion) {
    using Choice = UpdateFramework::Choice;
    updates->driver().readyToInstall(recorded());
    framework->shown[0](Choice::dismiss);
    EXPECT_EQ(answers, std::vector<Choice>{Choice::skip});

    // Two questions in a row: the first is dropped unanswered; the quit answers the second.
    answers.clear();
    UpdateFramework::Reply first = [&](Choice) { answers.push_back(Choice::install); };
    updates->driver().readyToInstall(first);
    updates->driver().readyToInstall(recorded());
    updates->appWillQuit();
    EXPECT_EQ(answers, std::vector<Choice>{Choice::skip});
    updates->appWillQuit();
    EXPECT_EQ(answers.size(), 1u);
    // The install chosen after the quit answered finds nothing parked: nothing runs.
    framework->shown.back()(Choice::install);
    main.runUntilIdle();
    EXPECT_EQ(install->state, UpdateInstall::State::idle);

    // An update already installing: dismiss is passed on as dismiss.
    answers.clear();
    updates->driver().updateFound(true, recorded());
    framework->shown.back()(Choice::dismiss);
    EXPECT_EQ(answers, std::vector<Choice>{Choice::dismiss});
}

TEST_F(Gate, AnUpdaterThatDidNotStartRefusesEverything) {
    framework->fails = true;
    updates->start();
    EXPECT_EQ(lines.back(), "korvel: the updater didn't start: no feed");
    updates->setAutomaticChecks(true);
    updates->checkNow();
    EXPECT_FALSE(updates->available());
    EXPECT_FALSE(updates->canCheck());
    EXPECT_FALSE(framework->checks);
    EXPECT_EQ(framework->checked, 0);
}

TEST(AppUpdates, NoneWithoutASigningKeyOrUnderTests) {
    VirtualExecutor main;
    auto flow = std::make_shared<UpdateFlow>();
    int made = 0;
    auto framework = [&]() -> std::unique_ptr<UpdateFramework> {
        ++made;
        return std::make_unique<FakeFramework>();
    };
    EXPECT_EQ(AppUpdates::make(main, flow, std::nullopt, framework), nullptr);
    EXPECT_EQ(AppUpdates::make(main, flow, UpdateFeed::Information{{UpdateFeed::kEntry, std::string("key")}}, framework),
              nullptr);
    EXPECT_EQ(made, 0);
}

TEST(Updates, TheInertUpdaterNeverUpdates) {
    InertUpdates updates;
    updates.setAutomaticChecks(true);
    updates.checkNow();
    EXPECT_FALSE(updates.available());
    EXPECT_FALSE(updates.canCheck());
    EXPECT_FALSE(updates.automaticChecks());
    EXPECT_EQ(updates.installing(), UpdateInstall::State::idle);
}

TEST(Updates, TheReplacedBuildIsReportedOnTheFirstStartOnly) {
    MemoryDefaults defaults;
    defaults.set("UpdateReplacedBuild", "0.9.0+abc");
    EXPECT_EQ(UpdateRecord::takeReplacedBuild(defaults), "0.9.0+abc");
    EXPECT_EQ(UpdateRecord::takeReplacedBuild(defaults), std::nullopt);
}

TEST(Updates, AFailedUpdateIsOnlyToldAfterAnUpdate) {
    EXPECT_EQ(UpdateRecord::failure(std::nullopt, "1.0+a", std::string("0.9+b")), std::nullopt);
    auto told = UpdateRecord::failure(std::string("anything"), "1.0+a", std::string("0.9+b"));
    ASSERT_TRUE(told);
    EXPECT_EQ(told->english,
              "The update didn't finish: korvel's sound engine is from another version. Restart your computer.");
    EXPECT_EQ(UpdateRecord::failure(std::string("0.9+b"), "1.0+a", std::string("1.0+a")), std::nullopt);
}

TEST(Updates, TheAlertsTitleIsTheFirstLine) {
    struct Row {
        const char* text;
        const char* title;
        const char* body;
    };
    for (Row row : {Row{"korvel wasn't updated\nIt couldn't stop its sound engine in time", "korvel wasn't updated",
                        "It couldn't stop its sound engine in time"},
                    Row{"One line", "One line", ""}, Row{"\nSecond\nThird", "Second", "Third"}, Row{"", "", ""}}) {
        auto [title, body] = UpdateInstall::alert(AppMessage{row.text, row.text});
        EXPECT_EQ(title, row.title) << row.text;
        EXPECT_EQ(body, row.body) << row.text;
    }
}

TEST(Updates, TheFeedKeyMustBeTextAndNotBlank) {
    using Info = UpdateFeed::Information;
    EXPECT_EQ(UpdateFeed::key(std::nullopt), std::nullopt);
    EXPECT_EQ(UpdateFeed::key(Info{}), std::nullopt);
    EXPECT_EQ(UpdateFeed::key(Info{{UpdateFeed::kEntry, std::string(" \t\n")}}), std::nullopt);
    EXPECT_EQ(UpdateFeed::key(Info{{UpdateFeed::kEntry, true}}), std::nullopt);
    EXPECT_EQ(UpdateFeed::key(Info{{UpdateFeed::kEntry, std::string(" key= ")}}), " key= ");
}

}  // namespace updates_test
}  // namespace
}  // namespace korvel::app
