// The delegate while first-run onboarding runs: its window under the temporary item's
// icon, waiting for the icon, and the hand-over to the engine and the panel.
#include "tests/app/desktop/app_delegate_fixture.h"

namespace korvel::app {
namespace {
namespace app_delegate_test {

// Onboarding: a window under the temporary item's icon, waiting for the icon to show up.
// The model is made at start-up, on its first page.
struct Onboarding : Delegate {
    std::shared_ptr<AppDelegate::Onboarding> model = std::make_shared<AppDelegate::Onboarding>();
    int windows = 0;
    int begun = 0;
    int closed = 0;
    Onboarding() {
        model->makeOnboardingWindow = [this] {
            ++windows;
            auto window = std::make_unique<QWidget>();
            window->resize(400, 300);
            return window;
        };
        model->onboardingOrigin = [](QSize size, std::optional<QRect> icon, const std::vector<OnboardingScreen>&) {
            return icon ? QPoint(icon->center().x() - size.width() / 2, icon->bottom() + 4) : QPoint(100, 100);
        };
        model->begin = [this] {
            ++begun;
            model->step.set("welcome");
        };
        model->audioAllowed = [] { return false; };
        model->windowClosed = [this] { ++closed; };
        rebuild();
    }
    // The delegate as the program makes it, with this model.
    void rebuild() {
        delegate.reset();
        AppDelegate::Setup setup = this->setup;
        setup.makeOnboarding = [this](AppDelegate&) { return model; };
        make(setup);
    }
    QPoint at() const { return delegate->onboardingPresence.window->pos(); }
};

TEST_F(Onboarding, AnIconFoundAtOnceGetsTheWindowUnderItAndOneWindowOnly) {
    // An icon on the screen (the window is kept on it).
    placeItems = QRect(500, 0, 24, 24);
    launch();
    delegate->onboardingPresence.show();
    EXPECT_EQ(begun, 1);
    EXPECT_FALSE(delegate->panel);  // the panel waits for the end of onboarding
    EXPECT_EQ(windows, 1);
    EXPECT_TRUE(later.empty());
    EXPECT_EQ(at(), QPoint(311, 27));
    // The desktop's look is read off the window thread, so its line may come after.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "korvel: onboarding's icon {{500, 0}, {24, 24}} after 0 looks"),
              lines.end());
    EXPECT_TRUE(delegate->onboardingPresence.showing());
}

TEST_F(Onboarding, WithoutAnIconTheWindowOpensAfterTwentyFiveLooksAndMovesUnderALateIcon) {
    launch();
    delegate->onboardingPresence.show();  // a second request while the first waits
    ASSERT_EQ(later.size(), 1u);
    for (int look = 0; look < 25; ++look) runLater();
    ASSERT_TRUE(delegate->onboardingPresence.window);
    EXPECT_EQ(windows, 1);
    EXPECT_EQ(at(), QPoint(100, 100));
    EXPECT_EQ(lines.back(), "korvel: onboarding's icon not placed after 25 looks");
    for (int look = 0; look < 40; ++look) runLater();
    item->place = QRect(500, 0, 24, 24);
    runLater();
    EXPECT_EQ(at(), QPoint(311, 27));
    EXPECT_TRUE(later.empty());
}

TEST_F(Onboarding, AWindowTheUserMovedStaysAndComesBackWhereTheyLeftIt) {
    launch();
    for (int look = 0; look < 25; ++look) runLater();
    delegate->onboardingPresence.window->move(300, 200);  // dragged before the icon showed up
    item->place = QRect(1000, 0, 24, 24);
    runLater();
    EXPECT_EQ(at(), QPoint(300, 200));

    delegate->onboardingPresence.window->show();
    delegate->onboardingPresence.window->close();
    EXPECT_FALSE(delegate->onboardingPresence.window);
    EXPECT_EQ(delegate->onboardingPresence.kept, QPoint(300, 200));
    EXPECT_EQ(closed, 1);
    auto logged = lines.size();
    item->place.reset();
    // Opening the application again brings it back.
    EXPECT_FALSE(delegate->shouldHandleReopen());
    ASSERT_TRUE(delegate->onboardingPresence.window);
    EXPECT_EQ(at(), QPoint(300, 200));
    EXPECT_EQ(lines.size(), logged);  // no wait, no line
    EXPECT_EQ(windows, 2);
}

TEST_F(Onboarding, TheEngineWaitsForTheCaptureCheckAndFinishingHandsOverToThePanel) {
    launch();
    EXPECT_FALSE(delegate->daemon->supervising());
    model->startEngine();  // the capture check's page
    EXPECT_TRUE(delegate->daemon->supervising());
    for (int look = 0; look < 25; ++look) runLater();
    later.clear();
    model->step.set(std::nullopt);
    model->finish();
    EXPECT_FALSE(delegate->onboardingPresence.window);
    EXPECT_FALSE(delegate->onboardingPresence.item);
    ASSERT_TRUE(delegate->panel);
    item->place = QRect(1000, 0, 24, 24);
    runLater();  // the panel opens once its icon is placed
    runLater();
    EXPECT_EQ(opened, 1);
}

TEST_F(Onboarding, AFirstRunThatCannotBeSetUpLeavesTheEngineToStartAndThePanelToShow) {
    delegate.reset();
    AppDelegate::Setup failing = setup;
    failing.makeOnboarding = [](AppDelegate&) -> std::shared_ptr<AppDelegate::Onboarding> {
        throw std::runtime_error("no defaults");
    };
    make(failing);
    launch();
    EXPECT_TRUE(delegate->daemon->supervising());
    EXPECT_TRUE(delegate->panel);
    EXPECT_FALSE(delegate->onboardingPresence.window);
    EXPECT_EQ(windows, 0);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "korvel: onboarding could not start: no defaults"), lines.end());
}

TEST_F(Onboarding, ComingBackToTheFrontMovesOnOnceWhenOnboardingWaitsForIt) {
    int done = 0;
    model->done = [&] { ++done; };
    launch();
    delegate->didBecomeActive();
    EXPECT_EQ(done, 0);
    model->movesOnWhenActive = true;
    delegate->didBecomeActive();
    delegate->didBecomeActive();
    EXPECT_EQ(done, 1);
    EXPECT_FALSE(model->movesOnWhenActive);
}

TEST_F(Onboarding, AReturningUserPastTheCaptureStepGetsTheEngineAndThePanel) {
    model->begin = [] {};  // finished: no step
    model->audioAllowed = [] { return true; };
    launch();
    EXPECT_TRUE(delegate->daemon->supervising());
    EXPECT_TRUE(delegate->panel);
    EXPECT_EQ(windows, 0);
    // Reopening with onboarding finished opens nothing.
    EXPECT_FALSE(delegate->shouldHandleReopen());
    EXPECT_EQ(opened, 0);
    EXPECT_FALSE(delegate->onboardingPresence.window);
}

// The first-run window under the icon: centred under it, 8 px inside the screen's sides
// and 4 px below the icon (on the icon's line when there is no room below); without an
// icon, or with the icon in a notch, 8 px from the first screen's right edge.
TEST(OnboardingPlace, UnderTheIconKeptInsideTheScreensSides) {
    const QRect full(0, 0, 1366, 768), free(0, 24, 1366, 744);
    const OnboardingScreen plain{full, free, std::nullopt};
    const OnboardingScreen notched{full, free, QRect(600, 0, 166, 24)};
    const QSize size(640, 560);
    struct Case {
        const char* what;
        std::optional<QRect> icon;
        OnboardingScreen screen;
        QSize size;
        QPoint at;
    };
    const Case cases[] = {
        {"in the middle", QRect(671, 0, 24, 24), plain, size, {363, 28}},
        {"near the right edge", QRect(1340, 0, 24, 24), plain, size, {1366 - 8 - 640, 28}},
        {"near the left edge", QRect(2, 0, 24, 24), plain, size, {8, 28}},
        {"no icon", std::nullopt, plain, size, {1366 - 8 - 640, 28}},
        {"an empty icon", QRect(), plain, size, {1366 - 8 - 640, 28}},
        {"the icon in the notch", QRect(671, 0, 24, 24), notched, size, {1366 - 8 - 640, 28}},
        {"the icon beside the notch", QRect(1000, 0, 24, 24), notched, size, {1012 - 320, 28}},
        {"no room below", QRect(671, 0, 24, 24), plain, QSize(640, 742), {363, 24}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(OnboardingScreen::origin(c.size, c.icon, {c.screen}), c.at) << c.what;
        const QRect placed(OnboardingScreen::origin(c.size, c.icon, {c.screen}), c.size);
        EXPECT_GE(placed.left(), free.left() + 8) << c.what;
        EXPECT_LE(placed.right(), free.right() - 8) << c.what;
    }
    EXPECT_EQ(OnboardingScreen::origin(size, QRect(10, 0, 24, 24), {}), QPoint(0, 0));
}

}  // namespace app_delegate_test
}  // namespace
}  // namespace korvel::app
