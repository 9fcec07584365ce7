// The application delegate in this process, on Qt's offscreen platform: the panel made
// once, opening it once its icon has a place, quitting, and the "korvel:" URLs.
#include <gtest/gtest.h>

#include "app/desktop/app_delegate.h"
#include "app/desktop/brand.h"
#include "app/runtime/virtual_executor.h"
#include "app/support/log.h"

namespace korvel::app {
namespace {

struct FakeItem final : StatusItem {
    std::optional<QRect> place;
    int icons = 0;
    void setIcon(const QImage&) override { ++icons; }
    std::optional<QRect> iconFrame() const override { return place; }
    void setMenu(QMenu*) override {}
    bool inTray() const override { return true; }
};

struct Delegate : ::testing::Test {
    VirtualExecutor main;
    std::vector<std::string> lines;
    LogSink previous = setLogSink([this](std::string_view line) { lines.emplace_back(line); });
    std::unique_ptr<AppDelegate> delegate;
    int items = 0;
    FakeItem* item = nullptr;
    int opened = 0;
    std::vector<std::function<void()>> later;

    Delegate() {
        AppDelegate::Setup setup;
        setup.base = QUrl("http://127.0.0.1:9");  // nothing answers there
        // Refused at once on this thread: no reply from a network thread can reach the
        // store after the test has ended.
        setup.transport = [](HttpRequest) {
            return Async<HttpExchange>([](Completion<HttpExchange> done, Executor&) -> Async<HttpExchange>::Abort {
                done.fail(std::make_exception_ptr(ConnectionRefused("Connection refused")));
                return nullptr;
            });
        };
        setup.defaults = std::make_shared<MemoryDefaults>();
        setup.live = LiveEffects(LiveEffects::inertCalls(), false);
        setup.folders = std::nullopt;
        setup.environment = [](const char*) { return std::optional<std::string>(); };
        delegate = std::make_unique<AppDelegate>(main, setup);
        delegate->makeItem = [this] {
            ++items;
            auto made = std::make_unique<FakeItem>();
            item = made.get();
            return made;
        };
        delegate->iconLater = [this](std::function<void()> action) { later.push_back(std::move(action)); };
        delegate->openPanel = [this](MenuBarPanel&) { ++opened; };
    }
    ~Delegate() override {
        delegate.reset();
        setLogSink(previous);
    }
    void launch() {
        delegate->didFinishLaunching();
        main.runUntilIdle();
    }
    // Runs the looks waiting for "later", as the main queue would.
    void runLater() {
        auto due = std::move(later);
        later.clear();
        for (auto& action : due) action();
    }
};

TEST_F(Delegate, ThePanelIsMadeOnceAndOnlyAfterLaunch) {
    delegate->makePanel();
    EXPECT_EQ(items, 0);
    launch();
    delegate->makePanel();
    EXPECT_EQ(items, 1);
    ASSERT_TRUE(delegate->panel);
    EXPECT_EQ(delegate->panel->panel().width(), 420 + 2 * 24);
}

TEST_F(Delegate, OpenRequestsWaitForTheIconAndCollapseIntoOne) {
    launch();
    delegate->openPanelWhenPlaced();
    delegate->openPanelWhenPlaced();
    delegate->openPanelWhenPlaced();
    EXPECT_EQ(later.size(), 1u);  // one pending request
    runLater();
    item->place = QRect(1000, 0, 24, 24);
    runLater();
    EXPECT_EQ(opened, 1);
    EXPECT_FALSE(delegate->openWait);
    EXPECT_EQ(lines.back(), "korvel: the panel's icon {{1000, 0}, {24, 24}} after 2 looks");

    // Placed at once: no looks.
    delegate->openPanelWhenPlaced();
    EXPECT_EQ(lines.back(), "korvel: the panel's icon {{1000, 0}, {24, 24}} after 0 looks");
    EXPECT_EQ(opened, 2);
}

TEST_F(Delegate, ARequestEndsWhenThePanelClosesOrTheIconNeverComes) {
    launch();
    delegate->openPanelWhenPlaced();
    delegate->panel->open();
    delegate->panel->close();  // the user closed it meanwhile
    runLater();
    EXPECT_TRUE(later.empty());
    EXPECT_FALSE(delegate->openWait);
    EXPECT_EQ(opened, 0);

    delegate->openPanelWhenPlaced();
    for (int look = 0; look < 250; ++look) runLater();
    EXPECT_EQ(lines.back(), "korvel: the panel's icon not placed after 250 looks");
    EXPECT_EQ(opened, 0);
}

TEST_F(Delegate, OnlyItsOwnUrlsAfterLaunchAreFollowed) {
    std::vector<std::string> signIns;
    int asks = 0;
    delegate->finishSignIn = [&](const QUrl& url) { signIns.push_back(url.toString().toStdString()); };
    delegate->askNow = [&] { ++asks; };
    delegate->open({"korvel://signed-in?token=abc"});
    EXPECT_TRUE(signIns.empty());  // before launch
    launch();
    delegate->open({"korvel://signed-in?token=abc", "korvel://signed-in?nothing=1", "korvel://confirmed",
                    "korvel://confirmed/x?y=1", "korvel://Confirmed", "other://confirmed"});
    EXPECT_EQ(signIns, std::vector<std::string>{"korvel://signed-in?token=abc"});
    EXPECT_EQ(asks, 1);
    delegate->open({"korvel://Confirmed"});
    EXPECT_EQ(asks, 1);
}

TEST_F(Delegate, QuitStopsTheDaemonOnceAndRefusesASecondRequest) {
    int replies = 0;
    delegate->replyToTerminate = [&](bool quit) { replies += quit ? 1 : 100; };
    // Before launch, with no enabled service: at once.
    EXPECT_EQ(delegate->shouldTerminate(), AppDelegate::TerminateReply::now);
    launch();
    EXPECT_EQ(delegate->shouldTerminate(), AppDelegate::TerminateReply::later);
    EXPECT_EQ(delegate->shouldTerminate(), AppDelegate::TerminateReply::cancel);
    // The supervision ends (its probe aborted), the store's loop winds up, then the reply.
    for (int step = 0; step < 100 && replies == 0; ++step) {
        main.runUntil([&] { return replies != 0; }, std::chrono::milliseconds(50));
        main.advance(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(replies, 1);
    EXPECT_FALSE(delegate->daemon->supervising());
}

// Onboarding: a window under the temporary item's icon, waiting for the icon to show up.
struct Onboarding : Delegate {
    std::shared_ptr<AppDelegate::Onboarding> model = std::make_shared<AppDelegate::Onboarding>();
    int windows = 0;
    Onboarding() {
        model->step.set("welcome");
        model->makeWindow = [this] {
            ++windows;
            auto window = std::make_unique<QWidget>();
            window->resize(400, 300);
            return window;
        };
        model->origin = [](QSize size, std::optional<QRect> icon) {
            return icon ? QPoint(icon->center().x() - size.width() / 2, icon->bottom() + 4) : QPoint(100, 100);
        };
        delegate->onboarding = model;
    }
    QPoint at() const { return delegate->onboardingWindow->pos(); }
};

TEST_F(Onboarding, AnIconFoundAtOnceGetsTheWindowUnderItAndOneWindowOnly) {
    launch();
    delegate->panel.reset();  // the panel waits for the end of onboarding
    delegate->makeItem = [this] {
        auto made = std::make_unique<FakeItem>();
        made->place = QRect(1000, 0, 24, 24);
        item = made.get();
        return made;
    };
    delegate->showOnboarding();
    delegate->showOnboarding();
    EXPECT_EQ(windows, 1);
    EXPECT_TRUE(later.empty());
    EXPECT_EQ(at(), QPoint(811, 27));
    EXPECT_EQ(lines.back(), "korvel: onboarding's icon {{1000, 0}, {24, 24}} after 0 looks");
    EXPECT_TRUE(delegate->onboardingShowing());
}

TEST_F(Onboarding, WithoutAnIconTheWindowOpensAfterTwentyFiveLooksAndMovesUnderALateIcon) {
    launch();
    delegate->showOnboarding();
    delegate->showOnboarding();  // a second request while the first waits
    ASSERT_EQ(later.size(), 1u);
    for (int look = 0; look < 25; ++look) runLater();
    ASSERT_TRUE(delegate->onboardingWindow);
    EXPECT_EQ(windows, 1);
    EXPECT_EQ(at(), QPoint(100, 100));
    EXPECT_EQ(lines.back(), "korvel: onboarding's icon not placed after 25 looks");
    for (int look = 0; look < 40; ++look) runLater();
    item->place = QRect(1000, 0, 24, 24);
    runLater();
    EXPECT_EQ(at(), QPoint(811, 27));
    EXPECT_TRUE(later.empty());
}

TEST_F(Onboarding, AWindowTheUserMovedStaysAndComesBackWhereTheyLeftIt) {
    launch();
    delegate->showOnboarding();
    for (int look = 0; look < 25; ++look) runLater();
    delegate->onboardingWindow->move(300, 200);  // dragged before the icon showed up
    item->place = QRect(1000, 0, 24, 24);
    runLater();
    EXPECT_EQ(at(), QPoint(300, 200));

    delegate->onboardingWindow->show();
    delegate->onboardingWindow->close();
    EXPECT_FALSE(delegate->onboardingWindow);
    EXPECT_EQ(delegate->onboardingKept, QPoint(300, 200));
    auto logged = lines.size();
    item->place.reset();
    delegate->showOnboarding();  // through the temporary item, say
    ASSERT_TRUE(delegate->onboardingWindow);
    EXPECT_EQ(at(), QPoint(300, 200));
    EXPECT_EQ(lines.size(), logged);  // no wait, no line
    EXPECT_EQ(windows, 2);
}

TEST_F(Onboarding, FinishingHandsOverToThePanel) {
    launch();
    delegate->panel.reset();
    delegate->showOnboarding();
    for (int look = 0; look < 25; ++look) runLater();
    later.clear();
    delegate->finishOnboarding();
    EXPECT_FALSE(delegate->onboardingWindow);
    EXPECT_FALSE(delegate->onboardingItem);
    ASSERT_TRUE(delegate->panel);
    item->place = QRect(1000, 0, 24, 24);
    runLater();  // the panel opens once its icon is placed
    runLater();
    EXPECT_EQ(opened, 1);
}

TEST_F(Delegate, NotificationAnswersReachTheStoreOnlyAfterLaunch) {
    std::vector<std::string> answered;
    std::map<std::string, std::string> lastInfo{{"stale", "x"}};
    delegate->notificationAnswered = [&](const std::string& id, const std::string& action,
                                         const std::map<std::string, std::string>& info) {
        answered.push_back(id + " " + action);
        lastInfo = info;
    };
    delegate->notificationMayShow = [](const std::string& id) { return id != "device.hidden"; };
    delegate->userNotificationAnswered("clipping.1", "open", {{"uid", "a"}});
    EXPECT_TRUE(answered.empty());
    EXPECT_EQ(delegate->userNotificationWillPresent("device.hidden"), AppDelegate::Presentation::bannerAndList);
    launch();
    delegate->userNotificationAnswered("clipping.1", "open", {{"uid", "a"}});
    EXPECT_EQ(lastInfo, (std::map<std::string, std::string>{{"uid", "a"}}));
    delegate->userNotificationAnswered("device", "default", {{"uid", "a"}, {"count", std::nullopt}});
    EXPECT_TRUE(lastInfo.empty());  // a value that is no text: no map at all
    EXPECT_EQ(answered, (std::vector<std::string>{"clipping.1 open", "device default"}));
    EXPECT_EQ(delegate->userNotificationWillPresent("device.hidden"), AppDelegate::Presentation::none);
    EXPECT_EQ(delegate->userNotificationWillPresent("reminder"), AppDelegate::Presentation::bannerAndList);
}

TEST(Brand, TheIconShowsTheSwitchAndClipping) {
    QImage on = Brand::menuBarIcon(true, false);
    QImage off = Brand::menuBarIcon(false, false);
    QImage clipping = Brand::menuBarIcon(true, true);
    EXPECT_EQ(on.size(), QSize(44, 44));
    EXPECT_NE(on, off);
    EXPECT_NE(on, clipping);
    EXPECT_EQ(QColor(clipping.pixel(37, 7)).red(), 0xE5);  // the red dot, top right
    EXPECT_EQ(qAlpha(on.pixel(37, 7)), 0);
}

}  // namespace
}  // namespace korvel::app
