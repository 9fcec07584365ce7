// The row under the panel's graph, over a source the test writes: a warning tip takes the
// line with its triangle and "Why" button, whatever the equaliser does; the graph key
// shows while the plugins change the sound, named where the row has room beside the
// whole sentence, bare strokes where only they fit, else not at all (a reviewed picture
// of the two keys in both colour schemes). The sub-page's back row reads as "Back" with
// the page's name, and Escape presses it only where the page asks.
#include <QBoxLayout>
#include <QTest>

#include <gtest/gtest.h>

#include "app/runtime/virtual_executor.h"
#include "app/runtime/observed.h"
#include "app/ui/help/tip_info.h"
#include "app/ui/kit/theme/appearance.h"
#include "app/ui/panel/back_header.h"
#include "app/ui/panel/graph_key.h"
#include "app/ui/panel/graph_line.h"
#include "app/ui/panel/graph_status.h"
#include "app/ui/panel/panel_model.h"
#include "tests/app/ui/kit/reference_image.h"
#include "tests/app/ui/panel/quiet_graph.h"

namespace korvel::app {
namespace {
namespace graph_status_test {

// The line tip the test lets the row show: PRE-03 while `tipped`.
struct LineTips final : TipsView {
    Observed<bool>& tipped;
    explicit LineTips(Observed<bool>& on) : tipped(on) {}
    // PRE-03 is a standing warning of the line; it explains itself.
    std::optional<ShownTip> lineTip(TipSurface surface) override {
        if (!tipped.get()) return std::nullopt;
        return ShownTip{"PRE-03", std::nullopt, "Peaks reach +9.0 dB and may clip.", "Above 0 dB it clips.", "PRE-03",
                        surface, 1};
    }
    void tipShown(const ShownTip&) override {}
    void tipHidden(const ShownTip&) override {}
    bool isOpen(TipWindow) override { return false; }
    void opened(TipWindow) override {}
    void closed(TipWindow) override {}
};

// One band at 1 kHz drawn in one colour, with a loudness curve lifting it while `plugins` is on.
struct RowGraph final : QuietGraph {
    explicit RowGraph(Observed<bool>& plugins) : plugins(plugins) {}
    std::optional<Preset> draft() override {
        Preset p;
        p.bands.push_back(Band{.frequency = 1000, .gain = 3});
        return p;
    }
    GraphColours graphColours() override { return GraphColours::one; }
    std::vector<PluginCurve> pluginCurves() override {
        const double lift = plugins.get() ? 2.0 : 0.05;
        return {{"loudness", std::vector<double>(8, lift), std::nullopt}};
    }
    Observed<bool>& plugins;
};

struct Row : ::testing::Test {
    VirtualExecutor main;
    QWidget window;
    Observed<bool> on{true};
    Observed<bool> tipped{false};
    Observed<bool> plugins{true};
    LineTips tips{tipped};
    RowGraph graph{plugins};
    PanelSource source;
    GraphStatus* status = nullptr;

    Row() {
        ui::Appearances::force(&window, ui::Appearance::light);
        QFont font("DejaVu Sans");
        font.setPixelSize(11);
        window.setFont(font);
        source.enabled = [this] { return on.get(); };
        source.graph = HeldView<GraphView>(graph, nullptr);
        source.tips = HeldView<TipsView>(tips, nullptr);
        status = new GraphStatus(source, main, &window);
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window, 30000));
    }
    void sized(int width) {
        window.resize(width, 20);
        status->setGeometry(0, 0, width, status->sizeHint().height());
        QCoreApplication::processEvents();
    }
};

TEST_F(Row, AWarningTipTakesTheLineWithItsTriangleAndWhyButtonEvenWithTheEqualiserOff) {
    sized(400);
    EXPECT_EQ(status->line().text(), "Click a band on the graph to adjust it.");
    EXPECT_FALSE(status->warns());
    EXPECT_EQ(status->why(), nullptr);
    tipped.set(true);
    main.runUntilIdle();
    EXPECT_EQ(status->line().text(), "Peaks reach +9.0 dB and may clip.");
    EXPECT_TRUE(status->warns());
    ASSERT_NE(status->why(), nullptr);
    EXPECT_EQ(status->why()->why(), "Above 0 dB it clips.");
    on.set(false);
    main.runUntilIdle();
    EXPECT_EQ(status->line().text(), "Peaks reach +9.0 dB and may clip.");
    // Without a tip the equaliser's state speaks, and the key goes with the sound it heard.
    tipped.set(false);
    main.runUntilIdle();
    EXPECT_EQ(status->line().text(), "EQ is off. You hear the computer as it is.");
    EXPECT_EQ(status->key(), nullptr);
}

TEST_F(Row, TheKeyIsNamedWhereThereIsRoomThenBareStrokesThenNone) {
    const QString sentence = "Click a band on the graph to adjust it.";
    const int said = status->line().sizeHint().width();
    const int named = GraphKey::widthFor(true, status->font()), strokes = GraphKey::widthFor(false, status->font());
    ASSERT_GT(named, strokes);
    struct Case {
        int width;
        const char* key;  // the key's accessibility identifier, or "" for none
    };
    // The sentence keeps its room and 8 points before the key.
    for (const Case& c : {Case{said + 8 + named, "graph-key"}, Case{said + 8 + named - 1, "graph-key-strokes"},
                          Case{said + 8 + strokes, "graph-key-strokes"}, Case{said + 8 + strokes - 1, ""}}) {
        SCOPED_TRACE(c.width);
        sized(c.width);
        EXPECT_EQ(status->line().text(), sentence);
        EXPECT_EQ(status->line().width(), said);
        EXPECT_EQ(status->key() ? status->key()->objectName() : QString(), QString(c.key));
        if (status->key()) {
            EXPECT_EQ(status->key()->geometry().right(), c.width - 1);
        }
    }
    // Plugins that leave the sound as it is (within 0.1 dB) bring no key.
    sized(600);
    EXPECT_NE(status->key(), nullptr);
    plugins.set(false);
    main.runUntilIdle();
    EXPECT_EQ(status->key(), nullptr);
}

// What the graph edits speaks on the line: a tone handle held or clicked, or pointed at
// while the tone card is open on the sound page, reads "Tone: " with its part and value;
// a handle the graph does not show, tone handles hidden, or the bands clicked fall back to
// the selected band. The line follows the panel's points as they change.
TEST(GraphLines, NameTheToneHandleTheGraphEditsAndFallBackToTheBand) {
    VirtualExecutor main;
    QWidget window;
    PanelModel model;
    Observed<bool> toneOn{true};
    // One band selected, and the tone plugin's bass and tilt, on while `toneOn` is.
    struct LineGraph final : QuietGraph {
        explicit LineGraph(Observed<bool>& toneOn) : toneOn(toneOn) {}
        std::optional<Preset> draft() override {
            Preset p;
            p.bands.push_back(Band{.frequency = 250, .gain = -2});
            return p;
        }
        std::optional<int> selectedBand() override { return 0; }
        std::optional<ToneSettings> tone() override {
            ToneSettings t;
            t.enabled = toneOn.get();
            t.bass = 3;
            t.tilt = 0.5;
            return t;
        }
        Observed<bool>& toneOn;
    } graph{toneOn};
    PanelSource source;
    source.graph = HeldView<GraphView>(graph, nullptr);
    using Kind = ui::GraphPoints::Kind;
    using ui::ToneHandle;
    const std::string bandLine = "Band 1: 250 Hz, -2.0 dB";
    struct Case {
        const char* what;
        PanelState page;
        ui::GraphPoints points;
        std::optional<SoundCard> open;
        bool toneOn;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"tone card open, bass pointed at", PanelState::sound, {{}, ToneHandle::bass, {}}, SoundCard::tone, true,
         "Tone: Bass +3.0 dB"},
        {"tilt clicked last", PanelState::sound, {Kind::tone, ToneHandle::tilt, {}}, std::nullopt, true,
         "Tone: Tilt +0.5 dB/oct"},
        {"treble held on the tweak page", PanelState::tweak, {Kind::bands, ToneHandle::treble, Kind::tone}, std::nullopt,
         true, "Tone: Treble 0.0 dB"},
        {"second mids not in use", PanelState::sound, {{}, ToneHandle::mid2, {}}, SoundCard::tone, true, bandLine},
        {"bands clicked last", PanelState::sound, {Kind::bands, ToneHandle::bass, {}}, SoundCard::tone, true, bandLine},
        {"no card open", PanelState::sound, {{}, ToneHandle::bass, {}}, SoundCard::loudness, true, bandLine},
        {"tone plugin off", PanelState::sound, {Kind::tone, ToneHandle::bass, {}}, SoundCard::tone, false, bandLine},
        {"tone card open on the first page", PanelState::glance, {{}, ToneHandle::bass, {}}, SoundCard::tone, true,
         bandLine},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        toneOn.set(c.toneOn);
        const GraphLine::Points points{c.points, c.open};
        EXPECT_EQ(GraphLine::content(source, c.page, points).text.toStdString(), c.line);
    }
    // In the row, as the panel's points change.
    toneOn.set(true);
    auto* status = new GraphStatus(source, main, &window, &model);
    status->setPage(PanelState::sound);
    main.runUntilIdle();
    EXPECT_EQ(status->line().text().toStdString(), bandLine);
    model.openPlugin.set(SoundCard::tone);
    model.points.modify([](ui::GraphPoints& p) { p.tone = ToneHandle::bass; });
    main.runUntilIdle();
    EXPECT_EQ(status->line().text().toStdString(), "Tone: Bass +3.0 dB");
    model.points.modify([](ui::GraphPoints& p) { p.clicked = Kind::bands; });
    main.runUntilIdle();
    EXPECT_EQ(status->line().text().toStdString(), bandLine);
}

TEST(GraphKeys, DrawTheirStrokesInEachColourSchemeAndNameBothCurvesToAccessibility) {
    QWidget face;
    ui::Appearances::force(&face, ui::Appearance::light);
    QFont font("DejaVu Sans");
    face.setFont(font);
    face.setAutoFillBackground(true);
    QPalette palette;
    palette.setColor(QPalette::Window, ui::Theme::surface.color(ui::Appearance::light));
    face.setPalette(palette);
    auto* column = new QVBoxLayout(&face);
    for (bool named : {true, false})
        for (auto colours : {GraphView::GraphColours::one, GraphView::GraphColours::perBand}) {
            auto* key = new GraphKey(named, colours, &face);
            EXPECT_EQ(key->accessibleName(), "What you hear, EQ alone");
            EXPECT_EQ(key->objectName(), named ? "graph-key" : "graph-key-strokes");
            column->addWidget(key);
        }
    face.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&face, 30000));
    ui::testing::expectMatchesReference(face.grab().toImage(), "graph-keys-light", "panel");
}

TEST(BackHeaders, ReadAsBackWithThePageNameAndEscapePressesOnlyWhereAsked) {
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    column->setContentsMargins(16, 16, 16, 16);
    int plugins = 0, headphones = 0;
    auto* plain = new BackHeader("Plugins", "Plugins", {}, false, [&] { ++plugins; }, &window);
    plain->addTo(column);
    auto* outset = new BackHeader("Headphone Correction", "Headphone Correction", Qt::LeftEdge | Qt::RightEdge, true,
                                  [&] { ++headphones; }, &window);
    outset->addTo(column);
    window.resize(300, 200);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 30000));
    EXPECT_EQ(plain->accessibleText(), "Back");
    EXPECT_EQ(plain->accessibleValue(), "Plugins");
    // No outset: the row sits inside the container's inset at its full height; with one it
    // reaches 10 past the inset sideways and lies 4 past its cell at top and bottom.
    EXPECT_EQ(plain->geometry().left(), 16);
    EXPECT_EQ(plain->geometry().width(), 300 - 32);
    EXPECT_EQ(outset->geometry().left(), 16 - 10);
    EXPECT_EQ(outset->geometry().width(), 300 - 32 + 20);
    EXPECT_EQ(outset->outsets().top(), 4);
    EXPECT_EQ(outset->outsets().bottom(), 4);
    QTest::mouseClick(plain, Qt::LeftButton, {}, plain->rect().center());
    EXPECT_EQ(plugins, 1);
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window, 30000));
    QTest::keyClick(&window, Qt::Key_Escape);
    EXPECT_EQ(headphones, 1);
    EXPECT_EQ(plugins, 1);
}

}  // namespace graph_status_test
}  // namespace
}  // namespace korvel::app
