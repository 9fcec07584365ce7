// The first-run window's motion: the status dot's breath, the section marks, the capture
// meter's bars and the welcome curve's tour and handles.
#include "tests/app/ui/onboarding/onboarding_window_cases.h"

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
