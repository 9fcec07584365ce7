// The first-run window as a user meets it at the application's first launch: the
// application's delegate over a running korveld whose simulated world plays (or stays
// silent), its onboarding window walked page by page with real clicks and keys, until the
// flow hands over to the panel.
#include "tests/app/ui/onboarding/onboarding_window_cases.h"

namespace {
namespace onboarding_window_test {

using ui::testing::FirstLaunch;

TEST_F(FirstLaunch, AWalkFromWelcomeToThePanelHearsThePlayerAndSetsUpTheSpeakers) {
    start(-20.0);
    auto* welcome = waitFor<Welcome>();
    ASSERT_TRUE(welcome);
    EXPECT_FALSE(delegate->panel);
    EXPECT_FALSE(delegate->daemon->supervising());  // the capture page starts the engine
    expectMatchesReferenceAfterLayout("welcome");
    QTest::keyClick(window(), Qt::Key_Return);  // "Get started" is the default action

    auto* capture = waitFor<CaptureStep>();
    ASSERT_TRUE(capture);
    EXPECT_EQ(defaults->integer("onboardingStep"), 2);
    EXPECT_FALSE(control(capture, "Continue"));
    expectMatchesReferenceAfterLayout("capture-ask");
    click(capture, "Allow audio capture");
    EXPECT_TRUE(delegate->daemon->supervising());
    // The player's -20 dBFS comes back as the output's peak level.
    ASSERT_TRUE(until([&] { return says("Sound is coming through"); }))
        << "level " << model().capture->level.peek().value_or(-999) << "; korveld: " << daemon->stderr_text();
    EXPECT_EQ(model().capture->state.peek(), CaptureCheck::State::heard);
    EXPECT_TRUE(says("korvel hears your computer"));
    EXPECT_GT(*model().capture->level.peek(), -30);
    click(capture, "Continue");

    auto* kind = waitFor<KindStep>();
    ASSERT_TRUE(kind);
    // The page came at once; the marks glide to it.
    EXPECT_EQ(window()->marks()->step(), OnboardingStep::kind);
    EXPECT_EQ(window()->marks()->shown(), SectionMarks::marks(OnboardingStep::capture, Appearance::light));
    ASSERT_TRUE(until([&] { return kind->hasFocus(); }));
    EXPECT_TRUE(kind->tile(OutputKind::headphones)->selected());  // the output has no kind yet
    // What the picture holds: the output the computer plays on, named above the tiles.
    ASSERT_TRUE(until([&] { return chips() == QStringList{"Playing on Speakers"}; })) << chips().join(", ").toStdString();
    expectMatchesReferenceAfterLayout("kind");
    QTest::keyClick(kind, Qt::Key_Right);
    ASSERT_TRUE(until([&] { return kind->tile(OutputKind::speakers)->selected(); }));
    EXPECT_FALSE(kind->tile(OutputKind::headphones)->selected());
    EXPECT_EQ(model().step.peek(), OnboardingStep::kind);  // the arrows only move the highlight
    QTest::keyClick(kind, Qt::Key_Return);
    ASSERT_TRUE(until([&] {
        const auto& out = store().sound.output().peek();
        return out && out->kind == OutputKind::speakers;
    }));

    auto* shortlist = waitFor<ShortlistStep>();
    ASSERT_TRUE(shortlist);
    expectMatchesReferenceAfterLayout("shortlist");
    // What the picture holds, as rules: the desktop's wording, and the five sounds each
    // shown whole inside the page.
    EXPECT_TRUE(says("Click one to hear it on what is playing. You can change it any time."));
    for (StarterSound sound : allStarterSounds) {
        const QWidget* row = shortlist->row(sound);
        ASSERT_TRUE(row);
        EXPECT_TRUE(row->isVisible());
        EXPECT_TRUE(shortlist->rect().contains(QRect(row->mapTo(shortlist, QPoint(0, 0)), row->size())))
            << starterName(sound) << " lies outside the page";
    }
    QTest::mouseClick(shortlist->row(StarterSound::warm), Qt::LeftButton);
    ASSERT_TRUE(until([&] { return shortlist->row(StarterSound::warm)->on(); }));
    const auto& playing = store().presets.draft().peek();
    ASSERT_TRUE(playing);
    EXPECT_EQ(playing->id, "parametric-warm");
    QTest::keyClick(shortlist, Qt::Key_Down);  // the next sound plays
    ASSERT_TRUE(until([&] { return shortlist->row(StarterSound::bassBoost)->on(); }));
    QTest::keyClick(window(), Qt::Key_Return);

    auto* notifications = waitFor<NotificationsStep>();
    ASSERT_TRUE(notifications);
    expectMatchesReferenceAfterLayout("notifications");
    click(notifications, "Not now");
    EXPECT_EQ(defaults->boolean("notificationsPostponed"), true);
    auto* account = waitFor<AccountStep>();
    ASSERT_TRUE(account);
    expectMatchesReferenceAfterLayout("account");
    click(account, "Not now");

    // The flow ends: the window goes and the panel comes, the engine playing on.
    EXPECT_EQ(defaults->integer("onboardingStep"), Onboarding::finishedMark);
    ASSERT_TRUE(until([&] { return !delegate->onboardingPresence.window && delegate->panel; }));
    EXPECT_TRUE(delegate->daemon->supervising());
    // The row turns on as the sound is asked for; the store plays it once korveld answers.
    EXPECT_TRUE(until([&] { return store().presets.draft().peek() && store().presets.draft().peek()->id == "parametric-bass-boost"; }))
        << (store().presets.draft().peek() ? store().presets.draft().peek()->id : "no draft");
}

TEST_F(FirstLaunch, ASilentComputerGoesQuietAndAnUnheardTestSoundSaysSo) {
    testSound = 1;  // an unheard test sound is waited out: a second of it (twice what is heard), not two
    start(std::nullopt);
    QTest::keyClick(window(), Qt::Key_Return);
    auto* capture = waitFor<CaptureStep>();
    ASSERT_TRUE(capture);
    model().capture->quietSooner(std::chrono::seconds(2));  // silence is waited out: two seconds of it, not five
    click(capture, "Allow audio capture");
    EXPECT_EQ(model().capture->state.peek(), CaptureCheck::State::waiting);
    ASSERT_TRUE(until([&] { return says("Listening for sound"); }));
    // While it listens the status dot breathes: a quarter opaque 0.7 s on, full again
    // after as long again.
    auto dots = all<StatDot>(capture);
    ASSERT_EQ(dots.size(), 1u);
    StatDot* dot = dots[0];
    ASSERT_TRUE(until([&] { return dot->isVisible(); }));
    frames.advance(0.7);
    EXPECT_NEAR(dot->opacity(), 0.25, 1e-9);
    frames.advance(0.7);
    EXPECT_NEAR(dot->opacity(), 1, 1e-9);
    // The quiet time without sound: the dot goes, and with it its frames.
    ASSERT_TRUE(until([&] { return control(capture, "Play a test sound") != nullptr; }));
    EXPECT_FALSE(dot->isVisible());
    EXPECT_FALSE(frames.settle() == std::nullopt);
    EXPECT_TRUE(says("Still quiet."));
    EXPECT_FALSE(control(capture, "Continue")->isEnabled());
    click(capture, "Play a test sound");
    ASSERT_TRUE(until([&] { return says("The test sound was not heard"); }));
    EXPECT_EQ(model().capture->state.peek(), CaptureCheck::State::refused);
    EXPECT_TRUE(says("korvel can't hear your computer"));
    EXPECT_FALSE(control(capture, "Continue"));
    click(capture, "Check again");
    EXPECT_EQ(model().capture->state.peek(), CaptureCheck::State::waiting);
    ASSERT_TRUE(until([&] { return says("Listening for sound"); }));
    // Closing the window keeps the step: the next launch resumes at the capture check.
    window()->close();
    EXPECT_EQ(defaults->integer("onboardingStep"), 2);
    EXPECT_FALSE(delegate->panel);
}

// A launch that resumes at the kind page while korveld has not told the application its
// output yet (korveld still starting: here held stopped until the pick is made). The click
// on the headphones tile moves on at once; the kind is not lost but saved with the output
// as soon as korveld reports it.
TEST_F(FirstLaunch, AKindPickedBeforeKorveldReportsTheOutputIsSavedOnceItDoes) {
    defaults->set("onboardingStep", 3);
    holdDaemonAtLaunch();
    start(std::nullopt);
    ASSERT_NO_FATAL_FAILURE(pickKindBeforeTheOutput(OutputKind::headphones));
    EXPECT_TRUE(waitFor<SearchStep>());
    EXPECT_EQ(defaults->text("onboardingListening"), "headphones");
    EXPECT_TRUE(until([&] {
        const auto& out = store().sound.output().peek();
        return out && out->kind == OutputKind::headphones;
    })) << (store().sound.output().peek() ? "the output came without the kind" : "no output came");
}

TEST_F(FirstLaunch, TheKindPageNamesTheOutputOnceKorveldReportsIt) {
    defaults->set("onboardingStep", 3);
    holdDaemonAtLaunch();
    start(-20.0);
    auto* page = waitFor<KindStep>();
    ASSERT_TRUE(page);
    ASSERT_FALSE(store().sound.output().peek());
    EXPECT_EQ(chips(), QStringList{"No sound output found"});
    const int tilesWithTheChip = page->tile(OutputKind::speakers)->mapTo(page, QPoint()).y();
    resumeDaemon();
    EXPECT_TRUE(until([&] { return chips() == QStringList{"Playing on Speakers"}; })) << chips().join(", ").toStdString();
    EXPECT_EQ(model().step.peek(), OnboardingStep::kind);
    QCoreApplication::processEvents();
    EXPECT_EQ(page->tile(OutputKind::speakers)->mapTo(page, QPoint()).y(), tilesWithTheChip);
}

}  // namespace onboarding_window_test
}  // namespace
