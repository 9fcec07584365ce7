// The first-run window's pages on their own: the presets picture, the correction graph's
// scale, and the headphone search.
#include "tests/app/ui/onboarding/onboarding_window_cases.h"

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
    ui::testing::expectMatchesReference(window.grab().toImage(), "onboarding-corrected", "onboarding");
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
