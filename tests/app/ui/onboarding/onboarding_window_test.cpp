// The first-run window as a user meets it at the application's first launch: the
// application's delegate over a running korveld whose simulated world plays (or stays
// silent), its onboarding window walked page by page with real clicks and keys, until the
// flow hands over to the panel.
#include <QApplication>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include "app/desktop/app_delegate.h"
#include "app/desktop/onboarding_flow.h"
#include "app/runtime/qt_executor.h"
#include "app/store/onboarding/onboarding.h"
#include "app/ui/kit/controls/control_environment.h"
#include "app/ui/kit/controls/rows.h"
#include "app/ui/kit/controls/toggles.h"
#include "app/ui/kit/icons/severity_label.h"
#include "app/ui/settings/account_form_model.h"
#include "app/ui/kit/motion/frame_source.h"
#include "app/ui/kit/theme/appearance.h"
#include "app/ui/onboarding/account_pages.h"
#include "app/ui/onboarding/capture_page.h"
#include "app/ui/settings/code_tiles.h"
#include "app/ui/onboarding/correction_graph.h"
#include "app/ui/onboarding/kind_page.h"
#include "app/ui/onboarding/notifications_page.h"
#include "app/ui/onboarding/onboarding_view.h"
#include "app/ui/onboarding/presets_picture.h"
#include "app/ui/onboarding/section_marks.h"
#include "app/ui/onboarding/sound_page.h"
#include "app/ui/onboarding/status_dot.h"
#include "app/ui/onboarding/welcome_page.h"
#include "base/json.h"
#include "tests/app/ui/kit/reference_image.h"
#include "tests/app/ui/onboarding/first_launch.h"
#include "tests/app/ui/settings/scripted_account.h"
#include "tests/zov/korveld/daemon_process.h"
#include "tests/app/store/onboarding/scripted_sound_setup.h"
#include "app/store/eq_store.h"
#include "app/store/domains/presets_domain.h"
#include "app/store/domains/sound_domain.h"

using namespace korvel::app;
using namespace korvel::app::ui;
namespace fs = std::filesystem;
namespace kt = korvel::testing;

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

}  // namespace onboarding_window_test
}  // namespace

namespace {
namespace onboarding_window_test {

// The welcome page's curve: its tour against values worked out by hand, and its handles.
// The status dot's breath, as drawn: its middle pixel against a white ground, full ink at
// the start, a quarter of it at the far end of a breath and an eased half at the middle.
TEST(StatusDotBreath, ItBreathesBetweenFullAndQuarterInkUnlessMotionIsReduced) {
    ManualFrameSource frames;
    QWidget ground;
    ground.setAutoFillBackground(true);
    QPalette palette = ground.palette();
    palette.setColor(QPalette::Window, Qt::white);
    ground.setPalette(palette);
    ground.resize(20, 20);
    Appearances::force(&ground, Appearance::light);
    FrameSource::install(&ground, &frames);
    auto* dot = new StatDot(&ground);
    dot->move(6, 6);
    dot->setSwatch(Theme::Swatch{{0, 0, 0, 1}, {0, 0, 0, 1}});
    dot->setPulsing(true);
    ground.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&ground, 30000));
    // How much of the ink covers the middle pixel.
    auto ink = [&] { return 1 - QColor(ground.grab().toImage().pixel(9, 9)).valueF(); };
    EXPECT_NEAR(ink(), 1, 0.01);
    const std::vector<std::pair<double, double>> steps = {{0.35, 0.625}, {0.35, 0.25}, {0.35, 0.625}, {0.35, 1}};
    for (const auto& [seconds, expected] : steps) {
        frames.advance(seconds);
        EXPECT_NEAR(ink(), expected, 0.01) << frames.now();
    }
    // Still: the frames stop.
    dot->setPulsing(false);
    EXPECT_FALSE(frames.busy());
    EXPECT_NEAR(ink(), 1, 0.01);
    // Reduced motion: it stays steady.
    ControlEnvironment::setReduceMotion(true);
    dot->setPulsing(true);
    EXPECT_FALSE(frames.busy());
    ControlEnvironment::setReduceMotion(false);
}

// The section marks between two pages: from the capture section's one mark to the kind
// step's three, each length and ink on its way from the old row to the new, never past
// them (the glide is a spring without overshoot); a new step mid-glide leaves from where
// the marks stand; reduced motion puts them there at once.
TEST(SectionMarksGlide, TheMarksGlideFromStepToStepUnlessMotionIsReduced) {
    ManualFrameSource frames;
    QWidget ground;
    ground.resize(328, 6);
    Appearances::force(&ground, Appearance::light);
    FrameSource::install(&ground, &frames);
    auto* marks = new SectionMarks(OnboardingStep::capture, &ground);
    marks->resize(328, 6);
    ground.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&ground, 30000));
    const auto look = Appearance::light;
    const auto capture = SectionMarks::marks(OnboardingStep::capture, look);
    const auto kind = SectionMarks::marks(OnboardingStep::kind, look);
    EXPECT_EQ(marks->shown(), capture);
    // At rest: the third section is one faint dot before, three step marks after.
    EXPECT_EQ(capture[2][0].length, 6);
    EXPECT_EQ(capture[2][1].length, 0);
    EXPECT_EQ(kind[2][0].length, 16);
    EXPECT_EQ(kind[2][1].gap, 3);
    EXPECT_EQ(kind[2][0].ink, QColor(0x15, 0x17, 0x1E));  // the current step in full ink
    EXPECT_EQ(kind[1][0].ink, Theme::inkTertiary.color(look));  // the section passed

    marks->setStep(OnboardingStep::kind);
    EXPECT_EQ(marks->shown(), capture);  // nothing moves before the first frame
    double last = 6;
    for (int i = 0; i < 6; ++i) {
        frames.advance(0.03);
        const double length = marks->shown()[2][0].length;
        EXPECT_GT(length, last) << frames.now();
        EXPECT_LT(length, 16) << frames.now();
        last = length;
    }
    const auto halfway = marks->shown();
    EXPECT_GT(halfway[2][1].length, 0);
    EXPECT_LT(halfway[2][1].length, 16);
    // On to the sound step mid-glide: it leaves from where it stands.
    marks->setStep(OnboardingStep::sound);
    EXPECT_EQ(marks->shown(), halfway);
    EXPECT_TRUE(frames.settle());
    EXPECT_EQ(marks->shown(), SectionMarks::marks(OnboardingStep::sound, look));
    EXPECT_FALSE(frames.busy());

    ControlEnvironment::setReduceMotion(true);
    marks->setStep(OnboardingStep::account);
    EXPECT_FALSE(frames.busy());
    EXPECT_EQ(marks->shown(), SectionMarks::marks(OnboardingStep::account, look));
    ControlEnvironment::setReduceMotion(false);
}

// The capture meter's bars: at -30 dB half of each bar's own height (bar 0 about 0.11 of
// the well, bar 14 about 0.45), a new level reached by a glide of 0.12 s, or at once under
// reduced motion; a refused check lays them flat whatever the level.
TEST(CaptureMeterBars, ANewLevelGlidesTheBarsThereUnlessMotionIsReduced) {
    using State = CaptureCheck::State;
    EXPECT_NEAR(CaptureMeter::barHeight(0, State::waiting, -30), 0.11, 0.005);
    EXPECT_NEAR(CaptureMeter::barHeight(14, State::waiting, -30), 0.45, 0.005);
    EXPECT_DOUBLE_EQ(CaptureMeter::barHeight(14, State::waiting, -55), 0.09);
    EXPECT_DOUBLE_EQ(CaptureMeter::barHeight(14, State::refused, -10), 0.09);

    ManualFrameSource frames;
    QWidget ground;
    ground.resize(328, 150);
    FrameSource::install(&ground, &frames);
    auto* meter = new CaptureMeter(&ground);
    meter->resize(328, 150);
    ground.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&ground, 30000));
    meter->show(State::waiting, -30);
    const double target = CaptureMeter::barHeight(14, State::waiting, -30);
    EXPECT_DOUBLE_EQ(meter->shown(14), 0.09);
    frames.advance(0.03);
    EXPECT_GT(meter->shown(14), 0.09);
    EXPECT_LT(meter->shown(14), target);
    frames.advance(0.1);
    EXPECT_DOUBLE_EQ(meter->shown(14), target);
    EXPECT_FALSE(frames.busy());

    ControlEnvironment::setReduceMotion(true);
    meter->show(State::waiting, -10);
    EXPECT_FALSE(frames.busy());
    EXPECT_DOUBLE_EQ(meter->shown(14), CaptureMeter::barHeight(14, State::waiting, -10));
    ControlEnvironment::setReduceMotion(false);
}

TEST(WelcomeCurve, ToursTheFourShapesHoldingEachAndEasingIntoTheNext) {
    struct Case {
        double seconds;
        WelcomeGraph::Curve ys;
        int index;
    };
    const std::vector<Case> cases = {
        {0, {58, 60, 72, 80, 84, 90}, 0},
        {1.7, {58, 60, 72, 80, 84, 90}, 0},
        {2.15, {49, 52, 71, 77.5, 79.5, 82.5}, 0},  // halfway: eased by exactly one half
        {2.6, {40, 44, 70, 75, 75, 75}, 1},
        {5.2, {82, 80, 72, 60, 64, 76}, 2},
        {7.8, {50, 54, 78, 84, 62, 56}, 3},
        {10.4, {58, 60, 72, 80, 84, 90}, 0},
    };
    for (const Case& c : cases) {
        auto [ys, index] = WelcomeGraph::tour(c.seconds);
        EXPECT_EQ(index, c.index) << c.seconds;
        for (std::size_t i = 0; i < ys.size(); ++i) EXPECT_NEAR(ys[i], c.ys[i], 1e-9) << c.seconds << " point " << i;
    }
}

TEST(WelcomeCurve, AHandleFollowsTheDragWithinItsBoundsAndTheCurveBecomesYours) {
    MainThread main;
    ManualFrameSource frames;
    auto model = std::make_shared<Onboarding>(main, std::make_shared<MemoryDefaults>(), OnboardingSource{});
    model->begin();
    OnboardingView window(model, main);
    FrameSource::install(&window, &frames);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 30000));
    Welcome* page = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (page = dynamic_cast<Welcome*>(window.page())) && page->isVisible(); }));
    WelcomeGraph* graph = page->graph();
    QString named;
    graph->named = [&](const QString& name) { named = name; };
    // The tour moves on with the window's clock: "Bass Boost" once the first morph is done.
    frames.advance(0);
    frames.advance(2.7);
    EXPECT_EQ(named, "Bass Boost");
    EXPECT_EQ(graph->shown(), (WelcomeGraph::Curve{40, 44, 70, 75, 75, 75}));
    // A press 16 points from every handle grabs nothing, however far it goes.
    const auto before = graph->shown();
    QTest::mousePress(graph, Qt::LeftButton, {}, QPoint(60, static_cast<int>(before[1]) + 16));
    QTest::mouseMove(graph, QPoint(60, 20));
    QTest::mouseRelease(graph, Qt::LeftButton, {}, QPoint(60, 20));
    EXPECT_FALSE(graph->drawn());
    // Handle 1 pulled above the top stops at 14, the left end 2 above it.
    QTest::mousePress(graph, Qt::LeftButton, {}, QPoint(62, static_cast<int>(before[1]) + 3));
    QTest::mouseMove(graph, QPoint(62, 2));
    QTest::mouseRelease(graph, Qt::LeftButton, {}, QPoint(62, 2));
    ASSERT_TRUE(graph->drawn());
    EXPECT_EQ(named, "Yours");
    // Handle 4 pulled below the bottom stops at 136, the right end 4 below it.
    QTest::mousePress(graph, Qt::LeftButton, {}, QPoint(262, static_cast<int>(before[4])));
    QTest::mouseMove(graph, QPoint(262, 149));
    QTest::mouseRelease(graph, Qt::LeftButton, {}, QPoint(262, 149));
    // The untouched points keep the curve on show when the first handle was grabbed.
    const WelcomeGraph::Curve expected = {12, 14, before[2], before[3], 136, 140};
    EXPECT_EQ(graph->shown(), expected);
    frames.advance(5);  // the user's curve stays: the tour does not come back
    EXPECT_EQ(named, "Yours");
    EXPECT_EQ(graph->shown(), expected);
}

}  // namespace onboarding_window_test
}  // namespace

namespace {
namespace onboarding_window_test {

// The account page's picture on the window's clock: the pointer leaves for the next
// preset 0.45 s before the highlight follows, and reduced motion keeps it at its start.
TEST(PresetsPictureMotion, ThePointerLeadsTheHighlightRoundTheFourPresets) {
    ManualFrameSource frames;
    QWidget window;
    FrameSource::install(&window, &frames);
    auto* picture = new PresetsPicture(&window);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 30000));
    frames.advance(0);  // the first frame starts the clock
    struct Step {
        double to;  // seconds since the start
        int picked;
        double pointer;
    };
    const std::vector<Step> steps = {
        {1.0, 0, 0},
        {1.45, 0, 0.5},  // halfway through its 0.4 s glide, eased by exactly one half
        {1.68, 0, 1},    // there, the highlight not yet
        {1.75, 1, 1},    // and the highlight follows
        {4.05, 1, 1.5},  // on towards the third
        {4.4, 2, 2},
        {9.0, 3, 3},
        {9.25, 3, 1.5},  // from the last back to the first, over the middle
        {9.5, 3, 0},
        {10.45, 0, 0},
    };
    double at = 0;
    for (const Step& step : steps) {
        frames.advance(step.to - at);
        at = step.to;
        EXPECT_EQ(picture->pickedRow(), step.picked) << step.to;
        EXPECT_NEAR(picture->pointerRow(), step.pointer, 1e-9) << step.to;
    }
    EXPECT_EQ(picture->shown(), WelcomeGraph::shapes[0].ys);  // the tour is round again

    // The pointer's tip stands one twelfth and one sixteenth into its frame.
    const QRectF tip = PresetsPicture::pointer(QRectF(50, 16, 11, 15)).boundingRect();
    EXPECT_NEAR(tip.left(), 50 + 11.0 / 12, 1e-9);
    EXPECT_NEAR(tip.top(), 16 + 15.0 / 16, 1e-9);

    ControlEnvironment::setReduceMotion(true);
    auto* still = new PresetsPicture(&window);
    still->show();
    EXPECT_EQ(still->pickedRow(), 0);
    EXPECT_EQ(still->pointerRow(), 0);
    frames.advance(2);
    EXPECT_EQ(still->pickedRow(), 0);
    EXPECT_EQ(still->shown(), WelcomeGraph::shapes[0].ys);
    ControlEnvironment::setReduceMotion(false);
}

// The correction graph's scale: three decades from its left edge, ±12 dB from the
// middle to the edges and flat beyond.
TEST(CorrectionGraphScale, DecadesAcrossAndTwelveDecibelsToTheEdges) {
    const double w = 328, h = 128;
    const std::vector<std::pair<double, double>> decades = {
        {20, 0}, {100, 0.23299 * w}, {1000, 0.56632 * w}, {10000, 0.89966 * w}, {20000, w}};
    for (const auto& [hz, x] : decades) EXPECT_NEAR(CorrectionGraph::x(hz, w), x, 0.01) << hz;
    const std::vector<std::pair<double, double>> levels = {{20, 0}, {12, 0}, {6, 32}, {0, 64}, {-3, 80}, {-12, 128}, {-20, 128}};
    std::vector<double> db;
    for (const auto& [level, y] : levels) db.push_back(level);
    const auto at = CorrectionGraph::points(db, QSizeF(w, h));
    ASSERT_EQ(at.size(), levels.size());
    for (std::size_t i = 0; i < at.size(); ++i) EXPECT_DOUBLE_EQ(at[i].y(), levels[i].second) << levels[i].first << " dB";
    EXPECT_DOUBLE_EQ(at.front().x(), 0);
    EXPECT_DOUBLE_EQ(at.back().x(), w);
    EXPECT_DOUBLE_EQ(at[3].x(), w / 2);
}

// Defaults that open the first run at the headphone search.
std::shared_ptr<MemoryDefaults> atTheSearch() {
    auto defaults = std::make_shared<MemoryDefaults>();
    defaults->set("onboardingStep", 4);
    defaults->set("onboardingListening", "headphones");
    return defaults;
}

// A search that fails says so and offers Try Again, which asks again for the same text; a
// search that finds nothing offers nothing to try again.
TEST(HeadphoneSearchPage, AFailedSearchOffersTryAgainWhichAsksAgain) {
    MainThread main;
    auto defaults = atTheSearch();
    std::vector<std::string> asked;
    bool away = true;
    OnboardingSource source;
    korvel::app::testing::ScriptedSoundSetup sound;
    source.sound = sound.held();
    sound.script.search = [&](std::string query) -> Task<std::vector<Headphone>> {
        asked.push_back(query);
        if (away) throw std::runtime_error("AutoEq download: the server can't be reached.");
        if (query == "zzz") co_return std::vector<Headphone>{};
        co_return std::vector<Headphone>{{"HD 650", "oratory1990", "oratory1990/HD 650"}};
    };
    auto model = std::make_shared<Onboarding>(main, defaults, source);
    model->begin();
    OnboardingView window(model, main);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 30000));
    SearchStep* page = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (page = dynamic_cast<SearchStep*>(window.page())) && page->isVisible(); }));
    auto says = [&](const QString& text) {
        for (QWidget* child : page->findChildren<QWidget*>())
            if (auto* shown = dynamic_cast<PageText*>(child); shown && shown->isVisible() && shown->text() == text)
                return true;
        return false;
    };
    EXPECT_FALSE(page->retry()->isVisible());
    QTest::keyClicks(page->field(), "hd 650");
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->retry()->isVisible(); }));
    EXPECT_TRUE(says("The search isn't answering. Check that this computer is online, then try again."));
    EXPECT_EQ(page->retry()->accessibleText(), "Try Again");
    away = false;
    QTest::mouseClick(page->retry(), Qt::LeftButton, {}, page->retry()->frame().center().toPoint());
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->rows().size() == 1; }));
    EXPECT_EQ(asked, (std::vector<std::string>{"hd 650", "hd 650"}));
    EXPECT_FALSE(page->retry()->isVisible());
    page->field()->setText("zzz");
    ASSERT_TRUE(QTest::qWaitFor([&] { return says("No headphones match \u201Czzz\u201D."); }));
    EXPECT_FALSE(page->retry()->isVisible());
}

// The headphone search as a headphone listener meets it: typing searches once the typing
// pauses, the arrows move the highlight, Return installs the highlighted model and the
// corrected page names it; "Change" comes back to the same results.
TEST(HeadphoneSearchPage, TypingSearchesArrowsHighlightAndReturnInstallsTheModel) {
    MainThread main;
    auto defaults = atTheSearch();
    std::vector<std::string> asked;
    std::vector<Headphone> installed;
    OnboardingSource source;
    korvel::app::testing::ScriptedSoundSetup sound;
    source.sound = sound.held();
    sound.script.search = [&](std::string query) -> Task<std::vector<Headphone>> {
        asked.push_back(query);
        std::vector<Headphone> hits;
        for (int i = 1; i <= 6; ++i)
            hits.push_back({"HD " + std::to_string(i) + "00", "oratory1990", "oratory1990/HD " + std::to_string(i) + "00"});
        co_return hits;
    };
    sound.script.install = [&](Headphone headphone) -> Task<bool> {
        installed.push_back(headphone);
        co_return true;
    };
    // What the store selects once the model is installed: its correction, whose treble
    // shelf reaches past the graph's top.
    Preset correction{.id = "hd600", .name = "HD 600"};
    correction.bands = {{.type = 9, .frequency = 105, .gain = 6, .q = 0.7},
                        {.type = 0, .frequency = 3000, .gain = -4, .q = 2},
                        {.type = 10, .frequency = 10000, .gain = 16, .q = 0.7}};
    sound.script.selected = [&]() -> std::optional<Preset> {
        if (installed.empty()) return std::nullopt;
        return correction;
    };
    // The starting tip, and what the page reports of drawing it.
    int tipAsks = 0;
    std::vector<bool> drawn;
    const ShownTip tip{.tip = "NEW-37", .text = "A starting point. Adjust the bass to taste later.",
                       .why = "Fit and seal change bass the most.", .key = "NEW-37"};
    sound.script.startingPoint = [&]() -> std::optional<ShownTip> {
        ++tipAsks;
        return tip;
    };
    sound.script.drawn = [&](const ShownTip& shown, bool on) {
        EXPECT_EQ(shown, tip);
        drawn.push_back(on);
    };
    auto model = std::make_shared<Onboarding>(main, defaults, source);
    model->begin();
    OnboardingView window(model, main);
    Appearances::force(&window, Appearance::light);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window, 30000));
    SearchStep* page = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (page = dynamic_cast<SearchStep*>(window.page())) && page->isVisible(); }));
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->field()->hasFocus(); }));
    QTest::keyClicks(page->field(), "  hd ");
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->rows().size() == 4; }));
    EXPECT_EQ(asked, std::vector<std::string>{"hd"});  // one search, after the pause
    EXPECT_TRUE(page->rows()[0]->on());
    for (int i = 0; i < 5; ++i) QTest::keyClick(page->field(), Qt::Key_Down);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page->rows().empty() && page->rows().back()->on(); }));
    EXPECT_EQ(page->rows().back()->title(), "HD 600");  // the sixth, scrolled into the four shown
    EXPECT_EQ(model->search.highlight.peek(), 5);
    QTest::keyClick(page->field(), Qt::Key_Return);
    CorrectedStep* corrected = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (corrected = dynamic_cast<CorrectedStep*>(window.page())) && corrected->isVisible(); }));
    ASSERT_EQ(installed.size(), 1u);
    EXPECT_EQ(installed[0].name, "HD 600");
    EXPECT_EQ(model->picked.peek(), installed[0]);
    ui::testing::expectMatchesReference(window.grab().toImage(), "onboarding-corrected", 0.01, "onboarding");
    auto link = [&](const QString& name) -> TextLink* {
        for (QWidget* child : corrected->findChildren<QWidget*>())
            if (auto* found = dynamic_cast<TextLink*>(child); found && found->accessibleText() == name) return found;
        return nullptr;
    };
    // The tip was asked for once and is reported drawn; "Why" tells why.
    EXPECT_EQ(tipAsks, 1);
    EXPECT_EQ(drawn, std::vector<bool>{true});
    auto saysOnPage = [&](const QString& text) {
        for (QWidget* child : corrected->findChildren<QWidget*>())
            if (auto* shown = dynamic_cast<PageText*>(child); shown && shown->isVisible() && shown->text() == text)
                return true;
        return false;
    };
    EXPECT_TRUE(saysOnPage("A starting point. Adjust the bass to taste later."));
    EXPECT_FALSE(saysOnPage("Fit and seal change bass the most."));
    TextLink* why = link("Why");
    ASSERT_TRUE(why);
    QTest::mouseClick(why, Qt::LeftButton, {}, why->frame().center().toPoint());
    EXPECT_TRUE(saysOnPage("Fit and seal change bass the most."));
    // Hidden and shown again, the page keeps its tip without asking.
    window.hide();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 30000));
    EXPECT_EQ(tipAsks, 1);
    EXPECT_EQ(drawn, (std::vector<bool>{true, false, true}));
    TextLink* change = link("Change");
    ASSERT_TRUE(change);
    QTest::mouseClick(change, Qt::LeftButton, {}, change->frame().center().toPoint());
    ASSERT_TRUE(QTest::qWaitFor([&] { return (page = dynamic_cast<SearchStep*>(window.page())) && page->isVisible(); }));
    EXPECT_EQ(page->field()->text(), "  hd ");
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->rows().size() == 4; }));
    EXPECT_EQ(drawn, (std::vector<bool>{true, false, true, false}));  // the tip went with its page
}

}  // namespace onboarding_window_test
}  // namespace

namespace {
namespace onboarding_window_test {

// The account form page as someone signing up meets it: both names, the address, the news
// box and the terms a click away; once the e-mail went, its code typed into six tiles.
// Signing in asks only for the address, and sends only a well-formed one.
struct AccountFormPage : ::testing::Test {
    MainThread main;
    std::shared_ptr<MemoryDefaults> defaults = std::make_shared<MemoryDefaults>();
    ScriptedAccount account;
    OnboardingSource source;
    std::shared_ptr<Onboarding> model;
    std::unique_ptr<OnboardingView> window;

    void SetUp() override {
        defaults->set("onboardingStep", 7);  // the form
        source.account = account.held();
    }
    FormStep* open() {
        model = std::make_shared<Onboarding>(main, defaults, source);
        model->begin();
        window = std::make_unique<OnboardingView>(model, main);
        Appearances::force(window.get(), Appearance::light);
        window->show();
        window->activateWindow();
        FormStep* page = nullptr;
        EXPECT_TRUE(QTest::qWaitForWindowActive(window.get(), 30000));
        EXPECT_TRUE(QTest::qWaitFor([&] { return (page = dynamic_cast<FormStep*>(window->page())) && page->isVisible(); }));
        return page;
    }
    // The page's visible controls of one kind.
    template <class W>
    std::vector<W*> visible() const {
        std::vector<W*> found;
        for (QWidget* child : window->findChildren<QWidget*>())
            if (auto* typed = dynamic_cast<W*>(child); typed && typed->isVisible()) found.push_back(typed);
        return found;
    }
    Control* control(const QString& text) const {
        for (auto* button : visible<ActionButton>())
            if (button->text() == text) return button;
        for (auto* link : visible<TextLink>())
            if (link->accessibleText() == text) return link;
        return nullptr;
    }
    bool says(const QString& text) const {
        for (auto* shown : visible<PageText>())
            if (shown->text() == text) return true;
        for (auto* shown : visible<SeverityLabel>())
            if (shown->text() == text) return true;
        return false;
    }
    static void click(Control* control) { QTest::mouseClick(control, Qt::LeftButton, {}, control->frame().center().toPoint()); }
};

TEST_F(AccountFormPage, SignUpSendsBothNamesAndTheNewsAndTheCodeGoesIntoTiles) {
    std::vector<SignUpRequest> signUps;
    std::vector<AccountView::Done> answers;
    std::vector<std::pair<std::string, std::string>> codes;
    std::vector<std::string> opened;
    int browser = 0;
    account.signingUp = [&](SignUpRequest request, AccountView::Done done) {
        signUps.push_back(request);
        answers.push_back(done);
    };
    AccountView::Done checked;
    account.checkingCode = [&](std::string email, std::string code, std::int64_t, AccountView::Done done) {
        codes.emplace_back(email, code);
        checked = done;
    };
    source.openSite = [&](std::string path) { opened.push_back(path); };
    account.browsing = [&] { ++browser; };
    std::vector<std::pair<SignInFrom, bool>> started;
    account.started = [&](SignInFrom from, bool signingUp) { started.emplace_back(from, signingUp); };
    std::vector<AnalyticsEvent> events;
    auto analytics = std::make_shared<Analytics>();
    analytics->capture = [&](const AnalyticsEvent& event) { events.push_back(event); };
    source.analytics = analytics;
    FormStep* page = open();
    ASSERT_TRUE(page);
    auto field = [&](const char* id) { return page->findChild<QLineEdit*>(id); };
    auto controls = [&]<class W>(W*) {
        std::vector<W*> found;
        for (QWidget* child : page->findChildren<QWidget*>())
            if (auto* typed = dynamic_cast<W*>(child); typed && typed->isVisible()) found.push_back(typed);
        return found;
    };
    auto link = [&](const QString& text) -> TextLink* {
        for (auto* found : controls(static_cast<TextLink*>(nullptr)))
            if (found->accessibleText() == text) return found;
        return nullptr;
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return field("account.lastName") != nullptr; }));
    ASSERT_TRUE(QTest::qWaitFor([&] { return field("account.firstName")->hasFocus(); }));
    ui::testing::expectMatchesReference(window->grab().toImage(), "onboarding-form", 0.01, "onboarding");
    for (const char* text : {"Create your account", "We email you a code to sign in.", "Have an account?", "No card needed",
                             "No password to remember"})
        EXPECT_TRUE(says(text)) << text;
    // With a field missing, the button still answers, with the sentence that says why.
    ASSERT_TRUE(control("Create account"));
    EXPECT_TRUE(control("Create account")->isEnabled());
    click(control("Create account"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return says("Fill in your name and a valid email."); }));
    EXPECT_TRUE(signUps.empty());

    QTest::keyClicks(field("account.firstName"), "Ada");
    QTest::keyClicks(field("account.lastName"), " Lovelace ");
    QTest::keyClicks(field("account.email"), "ada@example.org");
    auto boxes = controls(static_cast<TickBox*>(nullptr));
    ASSERT_EQ(boxes.size(), 1u);
    QTest::mouseClick(boxes[0], Qt::LeftButton, {}, boxes[0]->frame().center().toPoint());
    EXPECT_TRUE(page->form().news);
    for (const char* name : {"Terms", "Privacy Policy"}) {
        TextLink* found = link(name);
        ASSERT_TRUE(found) << name;
        QTest::mouseClick(found, Qt::LeftButton, {}, found->frame().center().toPoint());
    }
    EXPECT_EQ(opened, (std::vector<std::string>{"/terms", "/privacy"}));
    // Return in a field sends.
    QTest::keyClick(field("account.email"), Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return signUps.size() == 1; }));
    EXPECT_TRUE(QTest::qWaitFor([&] {  // "Not now" waits while it sends
        Control* notNow = control("Not now");
        return notNow && !notNow->isEnabled();
    }));
    EXPECT_EQ(signUps[0], (SignUpRequest{"Ada", "Lovelace", "ada@example.org", true}));

    // The e-mail went: its code goes into six tiles, the keyboard already on them.
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(started.empty());
    answers[0](nullptr);
    // A sign-up of the first run, started once it went.
    EXPECT_EQ(started, (std::vector<std::pair<SignInFrom, bool>>{{SignInFrom::onboarding, true}}));
    settings::CodeTiles* tiles = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        auto found = controls(static_cast<settings::CodeTiles*>(nullptr));
        tiles = found.empty() ? nullptr : found[0];
        return tiles && tiles->field()->hasFocus();
    }));
    EXPECT_EQ(tiles->ring(), 0);
    QTest::keyClicks(tiles->field(), "12");
    EXPECT_EQ(tiles->ring(), 2);
    QTest::keyClick(tiles->field(), Qt::Key_Return);  // not "Done": the code is not whole
    EXPECT_EQ(model->step.peek(), OnboardingStep::form);
    EXPECT_EQ(tiles->field()->accessibleDescription(), "1 2");
    ui::testing::expectMatchesReference(window->grab().toImage(), "onboarding-check-email", 0.01, "onboarding");
    EXPECT_TRUE(says("Check your email"));
    EXPECT_TRUE(control("Done"));
    EXPECT_FALSE(control("Not now"));
    // The request that went is the step's choice.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "onboarding_step");
    EXPECT_EQ(events[0].properties.value("choice", ""), "sign_up");
    // Asked again, the code goes to the same address; the browser is a click away too.
    for (const char* name : {"Send a new code", "Sign in with your browser"}) {
        TextLink* found = link(name);
        ASSERT_TRUE(found) << name;
        QTest::mouseClick(found, Qt::LeftButton, {}, found->frame().center().toPoint());
    }
    ASSERT_EQ(signUps.size(), 2u);
    EXPECT_EQ(signUps[1].email, "ada@example.org");
    EXPECT_EQ(browser, 1);
    answers[1](nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] {
        auto found = controls(static_cast<settings::CodeTiles*>(nullptr));
        tiles = found.empty() ? nullptr : found[0];
        return tiles && tiles->field()->hasFocus();
    }));
    // A pasted code keeps its six digits and is checked at once.
    QTest::keyClicks(tiles->field(), "12-3456");
    ASSERT_TRUE(QTest::qWaitFor([&] { return codes.size() == 1; }));
    EXPECT_EQ(codes[0], (std::pair<std::string, std::string>{"ada@example.org", "123456"}));
    ASSERT_TRUE(QTest::qWaitFor([&] {
        auto found = controls(static_cast<settings::CodeTiles*>(nullptr));
        return !found.empty() && !found[0]->isEnabled();  // checking
    }));
    // The code signed in: the flow ends there, the choice told once.
    int finished = 0;
    model->finish = [&] { ++finished; };
    checked(nullptr);
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(model->step.peek(), std::nullopt);
    EXPECT_EQ(defaults->integer("onboardingStep"), Onboarding::finishedMark);
    EXPECT_EQ(std::count_if(events.begin(), events.end(),
                            [](const AnalyticsEvent& e) { return e.properties.value("choice", "") == "sign_up"; }),
              1);
}

TEST_F(AccountFormPage, SigningInAsksOnlyForTheAddress) {
    std::vector<std::string> links;
    account.sendingLink = [&](std::string email, AccountView::Done) { links.push_back(email); };
    FormStep* page = open();
    ASSERT_TRUE(page);
    TextLink* other = dynamic_cast<TextLink*>(control("Sign in"));
    ASSERT_TRUE(other);
    click(other);
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->findChild<QLineEdit*>("account.lastName") == nullptr; }));
    EXPECT_EQ(page->form().mode.peek(), settings::AccountFormModel::Mode::signIn);
    EXPECT_FALSE(page->findChild<QLineEdit*>("account.firstName"));
    QLineEdit* email = page->findChild<QLineEdit*>("account.email");
    ASSERT_TRUE(email);
    ASSERT_TRUE(QTest::qWaitFor([&] { return email->hasFocus(); }));  // the keyboard goes to the address
    ASSERT_TRUE(QTest::qWaitFor([&] { return says("New here?"); }));
    for (const char* text : {"Sign in", "New here?", "No password to remember", "Your presets and plugins come with you"})
        EXPECT_TRUE(says(text)) << text;
    EXPECT_TRUE(control("Create an account"));
    EXPECT_TRUE(visible<TickBox>().empty());
    EXPECT_FALSE(control("Terms"));
    // "Send code" waits for a well-formed address; Return says what is wrong with one.
    ASSERT_TRUE(control("Send code"));
    EXPECT_FALSE(control("Send code")->isEnabled());
    QTest::keyClicks(email, "ada@example");
    EXPECT_FALSE(control("Send code")->isEnabled());
    QTest::keyClick(email, Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return says("Fill in your name and a valid email."); }));
    email = page->findChild<QLineEdit*>("account.email");
    ASSERT_TRUE(QTest::qWaitFor([&] { return email && email->hasFocus(); }));
    QTest::keyClicks(email, ".org");
    ASSERT_TRUE(control("Send code")->isEnabled());
    click(control("Send code"));
    EXPECT_EQ(links, std::vector<std::string>{"ada@example.org"});
}

}  // namespace onboarding_window_test
}  // namespace
