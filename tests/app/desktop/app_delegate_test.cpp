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
