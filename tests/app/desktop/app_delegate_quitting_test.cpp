// The delegate quitting and updating: unsaved edits asked about, the service stopped
// before launch, an update prepared or replacing the application.
#include "tests/app/desktop/app_delegate_fixture.h"

namespace korvel::app {
namespace {
namespace app_delegate_test {

// An updater standing where the update framework's would.
struct StagedUpdates final : Updating {
    UpdateInstall::State state = UpdateInstall::State::idle;
    int quits = 0;
    bool isAvailable = true;
    bool checkable = true;
    int checks = 0;
    mutable int asked = 0;  // how often `canCheck` was asked
    bool available() const override { return isAvailable; }
    bool canCheck() const override {
        ++asked;
        return checkable;
    }
    bool automaticChecks() const override { return false; }
    void setAutomaticChecks(bool) override {}
    void checkNow() override { ++checks; }
    void appWillQuit() override { ++quits; }
    UpdateInstall::State installing() const override { return state; }
};

// A store with unsaved edits: the editor opened on "a", which was renamed since.
void unsavedEdits(EQStore& store) {
    Preset a, b;
    a.id = "a";
    b.id = "b";
    testing::daemonLists(store, {a, b});
    store.stateMerge.select("a");
    store.editing.editorOpened();
    ASSERT_TRUE(store.edit(false, [](Preset& p) { p.name = "Desk"; }));
    ASSERT_TRUE(store.editing.hasChanges());
    store.editing.discardEdits = []() -> Task<bool> { co_return true; };
}

struct Quitting : Delegate {
    std::vector<bool> replies;
    Quitting() {
        delegate->replyToTerminate = [this](bool quit) { replies.push_back(quit); };
    }
    void untilReplied() {
        for (int step = 0; step < 100 && replies.empty(); ++step) {
            main.runUntil([&] { return !replies.empty(); }, std::chrono::milliseconds(50));
            main.advance(std::chrono::milliseconds(100));
        }
    }
};

TEST_F(Quitting, UnsavedEditsAreAskedAboutAndCancellingKeepsTheApplication) {
    launch();
    EQStore& store = delegate->store();
    unsavedEdits(store);
    ASSERT_TRUE(store.editing.hasChanges());
    EXPECT_EQ(delegate->shouldTerminate(), AppDelegate::TerminateReply::later);
    EXPECT_TRUE(store.editing.leaveQuestion().peek());
    EXPECT_FALSE(delegate->quitting);
    // A second quit while the question shows: refused, no second question.
    EXPECT_EQ(delegate->shouldTerminate(), AppDelegate::TerminateReply::cancel);
    store.editing.answerLeave(EQStore::LeaveAnswer::cancel);
    EXPECT_EQ(replies, std::vector<bool>{false});
    EXPECT_FALSE(delegate->quitting);
    EXPECT_TRUE(delegate->daemon->supervising());

    // Asked again, discarded: the daemon stops and the process may end.
    replies.clear();
    EXPECT_EQ(delegate->shouldTerminate(), AppDelegate::TerminateReply::later);
    store.editing.answerLeave(EQStore::LeaveAnswer::discard);
    main.runUntilIdle();
    EXPECT_TRUE(delegate->quitting);
    untilReplied();
    EXPECT_EQ(replies, std::vector<bool>{true});
    EXPECT_FALSE(delegate->daemon->supervising());
}

// Before launch the quit waits for the user manager's answer without holding the main
// thread: until it comes, the quit is pending and a second one refused; no service
// enabled, the application then quits at once.
TEST_F(Quitting, BeforeLaunchTheServiceIsAskedAboutWithoutHoldingTheMainThread) {
    LiveEffects::Calls calls = LiveEffects::inertCalls();
    std::optional<Completion<ServiceStatus>> answer;
    calls.agentStatus = [&](std::string) -> Task<ServiceStatus> {
        Async<ServiceStatus> asked([&](Completion<ServiceStatus> done, Executor&) -> Async<ServiceStatus>::Abort {
            answer = done;
            return nullptr;
        });
        co_return co_await std::move(asked);
    };
    setup.live = LiveEffects(calls, false);
    make(setup);
    delegate->replyToTerminate = [this](bool quit) { replies.push_back(quit); };
    EXPECT_EQ(delegate->shouldTerminate(), AppDelegate::TerminateReply::later);
    main.runUntilIdle();
    ASSERT_TRUE(answer) << "the status is asked";
    EXPECT_TRUE(replies.empty());
    EXPECT_EQ(delegate->shouldTerminate(), AppDelegate::TerminateReply::cancel);
    answer->resolve(ServiceStatus::notRegistered);
    untilReplied();
    EXPECT_EQ(replies, std::vector<bool>{true});
}

TEST_F(Quitting, BeforeLaunchAnEnabledServiceIsStoppedFirst) {
    LiveEffects::Calls calls = LiveEffects::inertCalls();
    std::vector<std::string> asked;
    calls.agentStatus = [&](std::string unit) {
        asked.push_back(unit);
        return LiveEffects::ready(ServiceStatus::enabled);
    };
    setup.live = LiveEffects(calls, false);
    make(setup);
    delegate->replyToTerminate = [this](bool quit) { replies.push_back(quit); };
    EXPECT_EQ(delegate->shouldTerminate(), AppDelegate::TerminateReply::later);
    main.runUntilIdle();  // the status is read off the main thread
    EXPECT_EQ(asked, std::vector<std::string>{"com.korvel.korveld-9.service"}) << "the unit of this korvel's port";
    EXPECT_EQ(delegate->shouldTerminate(), AppDelegate::TerminateReply::cancel);
    untilReplied();
    EXPECT_EQ(replies, std::vector<bool>{true});
}

TEST_F(Quitting, AnUpdateBeingPreparedRefusesAndOneReplacingTheApplicationQuitsAtOnce) {
    launch();
    auto updates = std::make_shared<StagedUpdates>();
    delegate->store().outside.updates = updates;
    updates->state = UpdateInstall::State::updating;
    EXPECT_EQ(delegate->shouldTerminate(), AppDelegate::TerminateReply::cancel);
    updates->state = UpdateInstall::State::replacing;
    EXPECT_EQ(delegate->shouldTerminate(), AppDelegate::TerminateReply::now);
    EXPECT_EQ(updates->quits, 0);
    EXPECT_FALSE(delegate->quitting);
    updates->state = UpdateInstall::State::idle;
    EXPECT_EQ(delegate->shouldTerminate(), AppDelegate::TerminateReply::later);
    EXPECT_EQ(updates->quits, 1);  // a parked install question is answered
    untilReplied();
    EXPECT_EQ(replies, std::vector<bool>{true});
}

TEST_F(Quitting, TheUsageQueueIsKeptAtTheEndOnlyAfterLaunch) {
    delegate->willTerminate();
    EXPECT_FALSE(setup.defaults->value("analyticsQueue"));
    launch();
    delegate->willTerminate();
    EXPECT_TRUE(setup.defaults->value("analyticsQueue"));
}

TEST_F(Delegate, AnUpdateWaitsForTheLeaveQuestionAndOneAtATime) {
    launch();
    EQStore& store = delegate->store();
    // Nothing to ask: ready at once, with the usage queue kept.
    EXPECT_TRUE(testing::run(main, delegate->prepareForUpdate()));
    EXPECT_TRUE(setup.defaults->value("analyticsQueue"));

    unsavedEdits(store);
    testing::Outcome<bool> first;
    spawn(main, testing::keep(delegate->prepareForUpdate(), first));
    main.runUntilIdle();
    EXPECT_TRUE(store.editing.leaveQuestion().peek());
    EXPECT_FALSE(first.done);
    EXPECT_FALSE(testing::run(main, delegate->prepareForUpdate()));  // the question shows
    store.editing.answerLeave(EQStore::LeaveAnswer::discard);
    main.runUntil([&] { return first.done; });
    EXPECT_EQ(first.value, true);
}

TEST_F(Delegate, TheStatusMenusCheckForUpdatesFollowsTheUpdaterAndStartsItsCheck) {
    launch();
    delegate->makePanel();
    ASSERT_TRUE(delegate->panel);
    auto item = [&](const std::unique_ptr<QMenu>& menu) -> QAction* {
        for (QAction* action : menu->findChildren<QAction*>())
            if (action->text() == "Check for Updates…") return action;
        return nullptr;
    };
    // The inert updater of a build that does not update itself: shown, disabled.
    {
        std::unique_ptr<QMenu> menu = delegate->panel->menu();
        ASSERT_TRUE(item(menu));
        EXPECT_FALSE(item(menu)->isEnabled());
    }
    auto updates = std::make_shared<StagedUpdates>();
    delegate->store().outside.updates = updates;
    struct Case {
        bool available, checkable, enabled;
        int asked;  // an unavailable updater is not asked whether it can check
    };
    for (const Case& c : {Case{true, true, true, 1}, Case{true, false, false, 1}, Case{false, true, false, 0}}) {
        updates->isAvailable = c.available;
        updates->checkable = c.checkable;
        updates->asked = 0;
        std::unique_ptr<QMenu> menu = delegate->panel->menu();
        QAction* check = item(menu);
        ASSERT_TRUE(check);
        EXPECT_EQ(check->isEnabled(), c.enabled) << c.available << c.checkable;
        EXPECT_EQ(updates->asked, c.asked) << c.available << c.checkable;
        if (c.enabled) {
            check->trigger();
            EXPECT_EQ(updates->checks, 1);
        }
    }
}

TEST_F(Delegate, WithoutAnUpdateFrameworkTheStoreKeepsTheInertUpdater) {
    setup.defaults->set("UpdateReplacedBuild", "0.9+a");
    launch();
    EXPECT_FALSE(delegate->store().outside.updates->available());
    EXPECT_EQ(delegate->store().health.updatedFrom(), "0.9+a");
    EXPECT_FALSE(setup.defaults->text("UpdateReplacedBuild"));
}

}  // namespace app_delegate_test
}  // namespace
}  // namespace korvel::app
