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
#include "app/ui/kit/controls/segments.h"
#include "app/ui/kit/controls/toggles.h"
#include "app/ui/settings/account_form.h"
#include "app/ui/kit/motion/frame_source.h"
#include "app/ui/kit/theme/appearance.h"
#include "app/ui/onboarding/account_pages.h"
#include "app/ui/onboarding/capture_page.h"
#include "app/ui/onboarding/code_tiles.h"
#include "app/ui/onboarding/correction_graph.h"
#include "app/ui/onboarding/kind_page.h"
#include "app/ui/onboarding/notifications_page.h"
#include "app/ui/onboarding/onboarding_window.h"
#include "app/ui/onboarding/presets_picture.h"
#include "app/ui/onboarding/sound_page.h"
#include "app/ui/onboarding/status_dot.h"
#include "app/ui/onboarding/welcome_page.h"
#include "base/json.h"
#include "tests/app/ui/kit/reference_image.h"
#include "tests/zov/korveld/daemon_process.h"

using namespace korvel::app;
using namespace korvel::app::ui;
namespace fs = std::filesystem;
namespace kt = korvel::testing;

namespace {
namespace onboarding_window_test {

struct PlacedItem final : StatusItem {
    void setIcon(const QImage&) override {}
    std::optional<QRect> iconFrame() const override { return QRect(1000, 0, 24, 24); }
    bool inTray() const override { return true; }
};

// The korveld of a world with one output, "Speakers", and a player at `dbfs` (none: silence).
struct FirstLaunch : ::testing::Test {
    kt::TempFolder dir;
    fs::path data = dir.path() / "data";
    std::unique_ptr<kt::DaemonProcess> daemon;
    MainThread main;
    std::shared_ptr<MemoryDefaults> defaults = std::make_shared<MemoryDefaults>();
    ManualFrameSource frames;
    std::unique_ptr<AppDelegate> delegate;

    void start(std::optional<double> dbfs) {
        korvel::json::Value processes = korvel::json::Value::array();
        if (dbfs)
            processes = korvel::json::Value::array(
                {{{"pid", 700}, {"bundle_id", "com.example.player"}, {"play", {{"sine", 440.0}, {"dbfs", *dbfs}}}}});
        korvel::json::Value world{
            {"devices", korvel::json::Value::array({{{"uid", "speakers"}, {"name", "Speakers"}, {"rate", 48000.0}, {"default", true}}})},
            {"processes", processes}};
        kt::write_file(dir.path() / "world.json", korvel::json::write(world));
        daemon = kt::DaemonProcess::start({"--port", "0", "--data", data.string()},
                                          {{"KORVEL_AUDIO_WORLD", (dir.path() / "world.json").string()}});
        ASSERT_TRUE(daemon && daemon->wait_listening()) << (daemon ? daemon->stderr_text() : "");
        AppDelegate::Setup setup;
        setup.base = QUrl(QString("http://127.0.0.1:%1").arg(daemon->port()));
        setup.defaults = defaults;
        setup.live = LiveEffects(LiveEffects::inertCalls(), false);
        setup.folders = UserFolders{dir.path() / "support", dir.path() / "logs"};
        setup.keychain = KeychainCalls::system();
        setup.keychain.fakeUnderTest = true;  // the session lives in memory
        setup.analyticsKey = std::nullopt;
        setup.environment = [](const char*) -> std::optional<std::string> { return std::nullopt; };
        // The window's motion runs on a clock of the test's own.
        setup.makeOnboarding = [this](AppDelegate& of) {
            auto shell = onboardingFlow()(of);
            shell->makeOnboardingWindow = [this, make = shell->makeOnboardingWindow] {
                auto made = make();
                FrameSource::install(made.get(), &frames);
                return made;
            };
            return shell;
        };
        delegate = std::make_unique<AppDelegate>(main, setup);
        delegate->makeItem = [] { return std::make_unique<PlacedItem>(); };
        delegate->openPanel = [](MenuBarPanel&) {};
        delegate->didFinishLaunching();
        ASSERT_TRUE(until([&] { return window() && window()->isVisible() && window()->page(); }));
        Appearances::force(window(), Appearance::light);
    }
    void TearDown() override {
        // The daemon goes first: the store's event streams end before the store does (a
        // batch of events already on its way would reach a store that is gone).
        daemon.reset();
        if (delegate)
            until([&] { return delegate->store().connection.peek().state != EQStore::Connection::State::connected; }, 10000);
        delegate.reset();
        QTest::qWait(50);
    }

    static bool until(const std::function<bool()>& done, int ms = 20000) { return QTest::qWaitFor(done, ms); }
    OnboardingWindow* window() const { return dynamic_cast<OnboardingWindow*>(delegate->onboardingWindow.get()); }
    Onboarding& model() const { return window()->model(); }
    template <class Page>
    Page* page() const {
        return window() ? dynamic_cast<Page*>(window()->page()) : nullptr;
    }
    template <class Page>
    Page* waitFor() {
        Page* found = nullptr;
        EXPECT_TRUE(until([&] { return (found = page<Page>()) != nullptr && found->isVisible(); }))
            << "page not shown; step " << (model().step.peek() ? rawValue(*model().step.peek()) : "none");
        return found;
    }
    // The visible kit control whose label reads `text`.
    // (The kit's widgets have no meta-objects of their own: found by their C++ type.)
    template <class W>
    static std::vector<W*> all(QWidget* in) {
        std::vector<W*> found;
        for (QWidget* child : in->findChildren<QWidget*>())
            if (auto* typed = dynamic_cast<W*>(child)) found.push_back(typed);
        return found;
    }
    static Control* control(QWidget* in, const QString& text) {
        for (auto* button : all<ActionButton>(in))
            if (button->text() == text && button->isVisible()) return button;
        for (auto* link : all<TextLink>(in))
            if (link->accessibleText() == text && link->isVisible()) return link;
        return nullptr;
    }
    // Some visible text of the page reads `text`.
    bool says(const QString& text) const {
        for (auto* shown : all<PageText>(window()))
            if (shown->isVisible() && shown->text() == text) return true;
        return false;
    }
    static void click(QWidget* in, const QString& text) {
        Control* found = control(in, text);
        ASSERT_TRUE(found) << "no visible " << text.toStdString();
        ASSERT_TRUE(found->isEnabled()) << text.toStdString() << " is disabled";
        QTest::mouseClick(found, Qt::LeftButton, {}, found->frame().center().toPoint());
    }
    EQStore& store() const { return delegate->store(); }
    // The window once laid out, as its reviewed picture.
    void expectMatchesReferenceAfterLayout(const std::string& name) {
        QCoreApplication::processEvents();
        ui::testing::expectMatchesReference(window()->grab().toImage(), "onboarding-" + name, 0.01, "onboarding");
    }
};

TEST_F(FirstLaunch, AWalkFromWelcomeToThePanelHearsThePlayerAndSetsUpTheSpeakers) {
    start(-20.0);
    auto* welcome = waitFor<WelcomePage>();
    ASSERT_TRUE(welcome);
    EXPECT_FALSE(delegate->panel);
    EXPECT_FALSE(delegate->daemon->supervising());  // the capture page starts the engine
    expectMatchesReferenceAfterLayout("welcome");
    QTest::keyClick(window(), Qt::Key_Return);  // "Get started" is the default action

    auto* capture = waitFor<CapturePage>();
    ASSERT_TRUE(capture);
    EXPECT_EQ(defaults->integer("onboardingStep"), 2);
    EXPECT_FALSE(control(capture, "Continue"));
    expectMatchesReferenceAfterLayout("capture-ask");
    click(capture, "Allow audio capture");
    EXPECT_TRUE(delegate->daemon->supervising());
    // The player's -20 dBFS comes back as the output's peak level.
    ASSERT_TRUE(until([&] { return says("Sound is coming through"); }))
        << "level " << model().capture->level.peek().value_or(-999);
    EXPECT_EQ(model().capture->state.peek(), CaptureCheck::State::heard);
    EXPECT_TRUE(says("korvel hears your computer"));
    EXPECT_GT(*model().capture->level.peek(), -30);
    click(capture, "Continue");

    auto* kind = waitFor<KindPage>();
    ASSERT_TRUE(kind);
    ASSERT_TRUE(until([&] { return kind->hasFocus(); }));
    EXPECT_TRUE(kind->tile(OutputKind::headphones)->selected());  // the output has no kind yet
    expectMatchesReferenceAfterLayout("kind");
    QTest::keyClick(kind, Qt::Key_Right);
    ASSERT_TRUE(until([&] { return kind->tile(OutputKind::speakers)->selected(); }));
    EXPECT_FALSE(kind->tile(OutputKind::headphones)->selected());
    EXPECT_EQ(model().step.peek(), OnboardingStep::kind);  // the arrows only move the highlight
    QTest::keyClick(kind, Qt::Key_Return);
    ASSERT_TRUE(until([&] {
        const auto& out = store().output.peek();
        return out && out->kind == OutputKind::speakers;
    }));

    auto* shortlist = waitFor<ShortlistPage>();
    ASSERT_TRUE(shortlist);
    expectMatchesReferenceAfterLayout("shortlist");
    QTest::mouseClick(shortlist->row(StarterSound::warm), Qt::LeftButton);
    ASSERT_TRUE(until([&] { return shortlist->row(StarterSound::warm)->on(); }));
    const auto& playing = store().draft.peek();
    ASSERT_TRUE(playing);
    EXPECT_EQ(playing->id, "parametric-warm");
    QTest::keyClick(shortlist, Qt::Key_Down);  // the next sound plays
    ASSERT_TRUE(until([&] { return shortlist->row(StarterSound::bassBoost)->on(); }));
    QTest::keyClick(window(), Qt::Key_Return);

    auto* notifications = waitFor<NotificationsPage>();
    ASSERT_TRUE(notifications);
    expectMatchesReferenceAfterLayout("notifications");
    click(notifications, "Not now");
    EXPECT_EQ(defaults->boolean("notificationsPostponed"), true);
    auto* account = waitFor<AccountPage>();
    ASSERT_TRUE(account);
    expectMatchesReferenceAfterLayout("account");
    click(account, "Not now");

    // The flow ends: the window goes and the panel comes, the engine playing on.
    EXPECT_EQ(defaults->integer("onboardingStep"), Onboarding::finishedMark);
    ASSERT_TRUE(until([&] { return !delegate->onboardingWindow && delegate->panel; }));
    EXPECT_TRUE(delegate->daemon->supervising());
    EXPECT_EQ(store().draft.peek()->id, "parametric-bass-boost");
}

TEST_F(FirstLaunch, ASilentComputerGoesQuietAndAnUnheardTestSoundSaysSo) {
    start(std::nullopt);
    QTest::keyClick(window(), Qt::Key_Return);
    auto* capture = waitFor<CapturePage>();
    ASSERT_TRUE(capture);
    click(capture, "Allow audio capture");
    EXPECT_EQ(model().capture->state.peek(), CaptureCheck::State::waiting);
    ASSERT_TRUE(until([&] { return says("Listening for sound"); }));
    // While it listens the status dot breathes: a quarter opaque 0.7 s on, full again
    // after as long again.
    auto dots = all<StatusDot>(capture);
    ASSERT_EQ(dots.size(), 1u);
    StatusDot* dot = dots[0];
    ASSERT_TRUE(until([&] { return dot->isVisible(); }));
    frames.advance(0.7);
    EXPECT_NEAR(dot->opacity(), 0.25, 1e-9);
    frames.advance(0.7);
    EXPECT_NEAR(dot->opacity(), 1, 1e-9);
    // Five seconds without sound: the dot goes, and with it its frames.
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
    auto* dot = new StatusDot(&ground);
    dot->move(6, 6);
    dot->setSwatch(Theme::Swatch{{0, 0, 0, 1}, {0, 0, 0, 1}});
    dot->setPulsing(true);
    ground.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&ground));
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
    OnboardingWindow window(model, main);
    FrameSource::install(&window, &frames);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    WelcomePage* page = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (page = dynamic_cast<WelcomePage*>(window.page())) && page->isVisible(); }));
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
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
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

// The headphone search as a headphone listener meets it: typing searches once the typing
// pauses, the arrows move the highlight, Return installs the highlighted model and the
// corrected page names it; "Change" comes back to the same results.
TEST(HeadphoneSearchPage, TypingSearchesArrowsHighlightAndReturnInstallsTheModel) {
    MainThread main;
    auto defaults = std::make_shared<MemoryDefaults>();
    defaults->set("onboardingStep", 4);
    defaults->set("onboardingListening", "headphones");
    std::vector<std::string> asked;
    std::vector<Headphone> installed;
    OnboardingSource source;
    source.search = [&](std::string query) -> Task<std::vector<Headphone>> {
        asked.push_back(query);
        std::vector<Headphone> hits;
        for (int i = 1; i <= 6; ++i)
            hits.push_back({"HD " + std::to_string(i) + "00", "oratory1990", "oratory1990/HD " + std::to_string(i) + "00"});
        co_return hits;
    };
    source.install = [&](Headphone headphone) -> Task<bool> {
        installed.push_back(headphone);
        co_return true;
    };
    // What the store selects once the model is installed: its correction, whose treble
    // shelf reaches past the graph's top.
    Preset correction{.id = "hd600", .name = "HD 600"};
    correction.bands = {{.type = 9, .frequency = 105, .gain = 6, .q = 0.7},
                        {.type = 0, .frequency = 3000, .gain = -4, .q = 2},
                        {.type = 10, .frequency = 10000, .gain = 16, .q = 0.7}};
    source.selected = [&]() -> std::optional<Preset> {
        if (installed.empty()) return std::nullopt;
        return correction;
    };
    // The starting tip, and what the page reports of drawing it.
    int tipAsks = 0;
    std::vector<bool> drawn;
    const ShownTip tip{.tip = "NEW-37", .text = "A starting point. Adjust the bass to taste later.",
                       .why = "Fit and seal change bass the most.", .key = "NEW-37"};
    source.startingPoint = [&]() -> std::optional<ShownTip> {
        ++tipAsks;
        return tip;
    };
    source.drawn = [&](const ShownTip& shown, bool on) {
        EXPECT_EQ(shown, tip);
        drawn.push_back(on);
    };
    auto model = std::make_shared<Onboarding>(main, defaults, source);
    model->begin();
    OnboardingWindow window(model, main);
    Appearances::force(&window, Appearance::light);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    SearchPage* page = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (page = dynamic_cast<SearchPage*>(window.page())) && page->isVisible(); }));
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
    CorrectedPage* corrected = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (corrected = dynamic_cast<CorrectedPage*>(window.page())) && corrected->isVisible(); }));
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
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_EQ(tipAsks, 1);
    EXPECT_EQ(drawn, (std::vector<bool>{true, false, true}));
    TextLink* change = link("Change");
    ASSERT_TRUE(change);
    QTest::mouseClick(change, Qt::LeftButton, {}, change->frame().center().toPoint());
    ASSERT_TRUE(QTest::qWaitFor([&] { return (page = dynamic_cast<SearchPage*>(window.page())) && page->isVisible(); }));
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
// Signing in asks only for the address.
struct AccountFormPage : ::testing::Test {
    MainThread main;
    std::shared_ptr<MemoryDefaults> defaults = std::make_shared<MemoryDefaults>();
    OnboardingSource source;
    std::shared_ptr<Onboarding> model;
    std::unique_ptr<OnboardingWindow> window;

    void SetUp() override {
        defaults->set("onboardingStep", 7);  // the form
        source.account.pending = [] { return std::optional<Account::Pending>(); };
        source.account.waits = [] { return std::int64_t(0); };
        source.account.waitEnd = [] { return std::optional<Account::WaitEnd>(); };
        source.account.signedIn = [] { return false; };
        source.account.stopWaiting = [] {};
    }
    FormPage* open() {
        model = std::make_shared<Onboarding>(main, defaults, source);
        model->begin();
        window = std::make_unique<OnboardingWindow>(model, main);
        Appearances::force(window.get(), Appearance::light);
        window->show();
        window->activateWindow();
        FormPage* page = nullptr;
        EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
        EXPECT_TRUE(QTest::qWaitFor([&] { return (page = dynamic_cast<FormPage*>(window->page())) && page->isVisible(); }));
        return page;
    }
};

TEST_F(AccountFormPage, SignUpSendsBothNamesAndTheNewsAndTheCodeGoesIntoTiles) {
    std::vector<SignUpRequest> signUps;
    std::vector<AccountSource::Done> answers;
    std::vector<std::pair<std::string, std::string>> codes;
    std::vector<std::string> opened;
    int browser = 0;
    source.account.signUp = [&](SignUpRequest request, AccountSource::Done done) {
        signUps.push_back(request);
        answers.push_back(done);
    };
    source.account.signInWithCode = [&](std::string email, std::string code, std::int64_t, AccountSource::Done) {
        codes.emplace_back(email, code);
    };
    source.account.openSite = [&](std::string path) { opened.push_back(path); };
    source.account.openSignInPage = [&] { ++browser; };
    FormPage* page = open();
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
    ui::testing::expectMatchesReference(window->grab().toImage(), "onboarding-form", 0.01, "onboarding");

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
    ActionButton* send = nullptr;
    for (auto* found : controls(static_cast<ActionButton*>(nullptr)))
        if (found->text() == "Continue") send = found;
    ASSERT_TRUE(send);
    QTest::mouseClick(send, Qt::LeftButton, {}, send->frame().center().toPoint());
    ASSERT_TRUE(QTest::qWaitFor([&] { return signUps.size() == 1; }));
    EXPECT_EQ(signUps[0], (SignUpRequest{"Ada", "Lovelace", "ada@example.org", true}));

    // The e-mail went: its code goes into six tiles, the keyboard already on them.
    answers[0](nullptr);
    CodeTiles* tiles = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        auto found = controls(static_cast<CodeTiles*>(nullptr));
        tiles = found.empty() ? nullptr : found[0];
        return tiles && tiles->field()->hasFocus();
    }));
    EXPECT_EQ(tiles->ring(), 0);
    QTest::keyClicks(tiles->field(), "12");
    EXPECT_EQ(tiles->ring(), 2);
    EXPECT_EQ(tiles->field()->accessibleDescription(), "1 2");
    ui::testing::expectMatchesReference(window->grab().toImage(), "onboarding-check-email", 0.01, "onboarding");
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
        auto found = controls(static_cast<CodeTiles*>(nullptr));
        tiles = found.empty() ? nullptr : found[0];
        return tiles && tiles->field()->hasFocus();
    }));
    // A pasted code keeps its six digits and is checked at once.
    QTest::keyClicks(tiles->field(), "12-3456");
    ASSERT_TRUE(QTest::qWaitFor([&] { return codes.size() == 1; }));
    EXPECT_EQ(codes[0], (std::pair<std::string, std::string>{"ada@example.org", "123456"}));
    ASSERT_TRUE(QTest::qWaitFor([&] {
        auto found = controls(static_cast<CodeTiles*>(nullptr));
        return !found.empty() && !found[0]->isEnabled();  // checking
    }));
}

TEST_F(AccountFormPage, SigningInAsksOnlyForTheAddress) {
    FormPage* page = open();
    ASSERT_TRUE(page);
    Segments* modes = nullptr;
    for (QWidget* child : page->findChildren<QWidget*>())
        if (auto* found = dynamic_cast<Segments*>(child)) modes = found;
    ASSERT_TRUE(modes);
    QTest::mouseClick(modes, Qt::LeftButton, {}, modes->segmentRect(1).center().toPoint());
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->findChild<QLineEdit*>("account.lastName") == nullptr; }));
    EXPECT_EQ(page->form().mode.peek(), settings::AccountForm::Mode::signIn);
    EXPECT_FALSE(page->findChild<QLineEdit*>("account.firstName"));
    EXPECT_TRUE(page->findChild<QLineEdit*>("account.email"));
    for (QWidget* child : page->findChildren<QWidget*>()) {
        EXPECT_FALSE(dynamic_cast<TickBox*>(child) && child->isVisible());
        auto* link = dynamic_cast<TextLink*>(child);
        EXPECT_FALSE(link && link->isVisible() && link->accessibleText() == "Terms");
    }
}

}  // namespace onboarding_window_test
}  // namespace
