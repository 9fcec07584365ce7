// The response graph as a user meets it, against the real korveld through the store: the
// curve drawn is the daemon's own response at every drawn point, a band point dragged with
// the mouse moves the band, a double click adds a band or resets a gain, the wheel over
// the selected point changes its Q and the arrow keys nudge its gain, and while the daemon
// clips and the panel is open the loudest boost is marked.
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include <QAccessible>
#include <QImage>
#include <QMouseEvent>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/client/event_stream.h"
#include "app/store/sources/presets_source.h"
#include "app/ui/graph/clip_marker.h"
#include "app/ui/graph/response_graph.h"
#include "eq-core/preset.h"
#include "tests/app/ui/editor/editor_fixture.h"
#include "tests/app/ui/kit/reference_image.h"
#include "app/store/domains/editing_domain.h"
#include "app/store/domains/health_domain.h"
#include "app/store/domains/levels_domain.h"
#include "app/store/domains/plugins_domain.h"
#include "app/store/domains/presets_domain.h"
#include "app/store/domains/sound_domain.h"
#include "app/store/domains/windows_domain.h"
#include "app/store/enabled_switch.h"
#include "app/store/sources/panel_source.h"

namespace korvel::app::ui {
namespace {
namespace response_graph_test {

using testing::bell;

struct GraphOnKorveld : testing::EditorOnKorveld {
    std::unique_ptr<testing::Face> window;
    ResponseGraph* graph = nullptr;

    void show(const Preset& preset) {
        choose(preset);
        graph = showGraph(window);
    }
    void TearDown() override {
        window.reset();
        EditorOnKorveld::TearDown();
    }
    QPoint pointOf(int band) {
        for (const auto& spot : graph->spots().bands)
            if (spot.index == band) return spot.at.toPoint();
        ADD_FAILURE() << "no point for band " << band;
        return {};
    }
    // Press, release, the second press as a double click, release: as the window system
    // delivers a double click.
    void doubleClick(QPoint at) {
        for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease, QEvent::MouseButtonDblClick,
                                  QEvent::MouseButtonRelease}) {
            const bool down = type != QEvent::MouseButtonRelease;
            QMouseEvent event(type, QPointF(at), graph->mapToGlobal(QPointF(at)), Qt::LeftButton,
                              down ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
            QApplication::sendEvent(graph, &event);
        }
        settle();
    }
    Band band(int index) { return store->presets.draft().peek()->bands.at(static_cast<std::size_t>(index)); }
    void clips(std::optional<BoostRegion> region, bool active = true) {
        store->sound.clippingCame(Clipping{1, active, 2000, region});
        settle();
    }
    QImage drawn() {
        settle();
        return graph->grab().toImage();
    }
    // A drag in steps, each step's frame delivered, as the hand moves.
    void drag(QPoint from, QPoint by, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::mousePress(graph, Qt::LeftButton, modifiers, from);
        for (int i = 1; i <= 10; ++i) {
            const QPointF at = from + by * i / 10;
            QMouseEvent move(QEvent::MouseMove, at, graph->mapToGlobal(at), Qt::NoButton, Qt::LeftButton, modifiers);
            QApplication::sendEvent(graph, &move);
            window->clock.advance(1.0 / 60);
        }
        QTest::mouseRelease(graph, Qt::LeftButton, modifiers, from + by);
        settle();
    }
};

Preset mine(std::vector<Band> bands) {
    Preset p;
    p.id = "graph-test";
    p.name = "Graph test";
    p.bands = std::move(bands);
    return p;
}

// The rows the main line covers in a column: its darkest pixels (dark ink on a light
// ground; the fills, grid, band lines and labels are far lighter), between the region
// strip and the frequency labels.
std::optional<std::pair<int, int>> lineAt(const QImage& image, int x) {
    int darkest = 255;
    for (int y = 16; y < image.height() - 16; ++y) darkest = std::min(darkest, qGray(image.pixel(x, y)));
    if (darkest > 120) return std::nullopt;
    std::optional<std::pair<int, int>> rows;
    for (int y = 16; y < image.height() - 16; ++y)
        if (qGray(image.pixel(x, y)) <= darkest + 50) rows = rows ? std::pair(rows->first, y) : std::pair(y, y);
    return rows;
}

TEST_F(GraphOnKorveld, TheDrawnCurveIsTheDaemonsResponseAtEveryDrawnPoint) {
    show(mine({bell(60, 6, 0.9), bell(900, -8, 2.5), bell(6000, 5, 1.2)}));
    const Preset shown = *graph->shown();
    QImage image(graph->size(), QImage::Format_ARGB32);
    image.fill(Qt::white);
    graph->paintInto(image);
    // The reference: the daemon's own cascade response of the preset, left channel.
    eq::Preset core;
    for (const Band& b : shown.bands) {
        eq::Band c;
        c.frequency = b.frequency;
        c.gain = b.gain;
        c.bandwidth = b.bandwidth;
        c.q = b.q;
        core.bands.push_back(c);
    }
    const GraphScale scale = graph->scale();
    const auto& grid = Curves::frequencies();
    const auto reference = core.curve_db(0, grid, store->sound.advanced().peek().matched, store->health.status().peek().sampleRate.value_or(48000));
    int checked = 0;
    for (std::size_t j = 0; j < grid.size(); ++j) {
        const int x = static_cast<int>(std::lround(scale.x(grid[j])));
        // The level labels sit at the right edge and the points over their bands.
        if (x < 1 || x >= image.width() - 30) continue;
        if (std::ranges::any_of(shown.bands, [&](const Band& b) { return std::abs(scale.x(b.frequency) - x) < 10; })) continue;
        // The curve's level at the drawn point lies on the drawn line, within a pixel (pixel
        // row y covers y to y + 1).
        const double want = scale.y(reference[j]);
        const auto drawn = lineAt(image, x);
        if (!drawn) image.save("render-graph-curve.png");
        ASSERT_TRUE(drawn) << "no line drawn at x = " << x;
        EXPECT_GE(want, drawn->first - 1.0) << grid[j] << " Hz at x " << x;
        EXPECT_LE(want, drawn->second + 2.0) << grid[j] << " Hz at x " << x;
        EXPECT_LE(drawn->second - drawn->first, std::abs(scale.y(reference[std::min(j + 1, grid.size() - 1)]) - scale.y(reference[j > 0 ? j - 1 : 0])) + 4)
            << "the line is thicker than its slope at x " << x;
        ++checked;
    }
    EXPECT_GT(checked, 180);
}

// Frame by frame, as under a drag, one band of five moves: the graph that followed it draws
// the same picture as a graph that draws the preset for the first time, in either scheme.
TEST_F(GraphOnKorveld, ABandMovedFrameByFrameDrawsAsThePresetDrawnAfresh) {
    show(mine({bell(60, 6, 0.9), bell(300, -4, 1.4), bell(900, -8, 2.5), bell(3000, 3, 1), bell(6000, 5, 1.2)}));
    store->editing.selectBand(1);
    auto render = [&](ResponseGraph& g) {
        QImage image(g.size(), QImage::Format_ARGB32);
        image.fill(Qt::white);
        g.paintInto(image);
        return image;
    };
    const struct {
        GraphView::GraphColours colours;
        std::vector<double> gains;
    } cases[] = {{GraphView::GraphColours::perBand, {-6.0, -3.5, 1.0, 4.5}},
                 {GraphView::GraphColours::one, {-7.0, -2.5, 2.0, 5.5}}};
    for (const auto& c : cases) {
        store->windows.setGraphColours(c.colours);
        settle();
        QImage followed;
        for (const double gain : c.gains) {
            Preset moved = *store->presets.draft().peek();
            moved.bands[2].gain = gain;
            store->presets.showDraft(moved);
            settle();
            window->clock.settle();
            followed = render(*graph);
        }
        std::unique_ptr<testing::Face> fresh;
        ResponseGraph* afresh = showGraph(fresh);
        ASSERT_EQ(afresh->size(), graph->size());
        const QImage drawn = render(*afresh);
        const auto d = testing::compareImages(followed, drawn, 3);
        if (d.differing > 0) {
            followed.save("render-graph-followed.png");
            drawn.save("render-graph-afresh.png");
        }
        EXPECT_EQ(d.differing, 0) << "of " << d.total << " pixels, scheme " << static_cast<int>(c.colours);
    }
}

// A drag redraws only boxes of the graph, and each curve is built only where it crosses
// them: held mid-drag (the drag's tint shown), every box drawn alone has exactly the pixels
// the whole graph drawn at once has there (but for Qt's rounding), in either scheme. The boxes: strips through the
// dragged band and its neighbours, small boxes on the lines far from any cut, the 0 dB
// line, the edges, the level labels, the region strip, one column.
TEST_F(GraphOnKorveld, APartDrawnAloneHasTheWholeGraphsPixelsThere) {
    show(mine({bell(60, 6, 0.9), bell(300, -4, 1.4), bell(900, -8, 2.5), bell(3000, 3, 1), bell(6000, 5, 1.2)}));
    for (const auto colours : {GraphView::GraphColours::perBand, GraphView::GraphColours::one}) {
        SCOPED_TRACE(static_cast<int>(colours));
        store->windows.setGraphColours(colours);
        settle();
        const QPoint from = pointOf(2);
        QTest::mousePress(graph, Qt::LeftButton, {}, from);
        for (int i = 1; i <= 6; ++i) {
            const QPointF at = from + QPointF(i * 3, -i * 4);
            QMouseEvent move(QEvent::MouseMove, at, graph->mapToGlobal(at), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(graph, &move);
            window->clock.advance(1.0 / 60);
        }
        settle();
        ASSERT_TRUE(graph->dragging());
        const QRect all = graph->rect();
        auto drawn = [&](const QRect& box) {
            QImage image(box.size(), QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::white);
            graph->render(&image, QPoint(), QRegion(box));
            return image;
        };
        const QImage whole = drawn(all);
        const int w = all.width(), h = all.height();
        const int x = pointOf(2).x(), y = pointOf(2).y();
        const QRect boxes[] = {
            {x - 20, 0, 40, h},          {x - 3, y - 3, 6, 6},           {static_cast<int>(graph->scale().x(300)) - 8, 20, 16, h - 40},
            {static_cast<int>(graph->scale().x(3000)) - 30, h / 2 - 10, 60, 20}, {0, 0, 24, h},
            {w - 30, 0, 30, h},          {w / 2 - 40, 0, 80, 20},        {w / 4, h / 2 - 2, w / 2, 4},
            {x + 40, 0, 1, h},           {w - 60, 20, 60, h / 2},        {static_cast<int>(graph->scale().x(60)), h / 3, 30, h / 3},
        };
        for (const QRect& wanted : boxes) {
            const QRect box = wanted & all;
            SCOPED_TRACE(QString("%1,%2 %3x%4").arg(box.x()).arg(box.y()).arg(box.width()).arg(box.height()).toStdString());
            ASSERT_FALSE(box.isEmpty());
            const QImage part = drawn(box);
            // Qt blends the ends of a span and its middle with roundings up to 2 apart: a
            // box cuts spans where the whole graph has them whole.
            const auto d = testing::compareImages(part, whole.copy(box), 2);
            if (d.differing > 0) {
                part.save("render-graph-part.png");
                whole.copy(box).save("render-graph-part-whole.png");
            }
            EXPECT_EQ(d.differing, 0) << "of " << d.total << " pixels";
        }
        QTest::mouseRelease(graph, Qt::LeftButton, {}, from);
        settle();
    }
}

// A band that stands already at 20 Hz starts its line at the left edge, at its own level:
// the graph's first columns carry no stroke from the top down to it. Above the band's
// level, columns 0 and 1 hold what column 8 holds (the background and the level lines).
TEST_F(GraphOnKorveld, TheFirstColumnsHoldNoStrokeAboveABandStandingAt20Hz) {
    for (const Band& low : {bell(40, -9, 0.7), bell(40, 9, 0.7), bell(30, 4, 0.5)}) {
        window.reset();
        show(mine({low, bell(4000, 3, 1)}));
        settle();
        window->clock.settle();
        QImage image(graph->size(), QImage::Format_ARGB32);
        image.fill(Qt::white);
        graph->paintInto(image);
        const GraphScale scale = graph->scale();
        const auto curves = Curves::computed(*graph->shown(), store->health.status().peek().sampleRate.value_or(48000),
                                             store->sound.advanced().peek().matched).bands;
        ASSERT_GT(std::abs(curves.front().front()), 0.5) << "the band must stand at 20 Hz";
        // The highest any line reaches over the first ten columns: a band's or their sum.
        const auto& grid = Curves::frequencies();
        double highest = 0;
        for (std::size_t j = 0; j < grid.size() && scale.x(grid[j]) <= 10; ++j) {
            double sum = 0;
            for (const auto& band : curves) {
                highest = std::max(highest, band[j]);
                sum += band[j];
            }
            highest = std::max(highest, sum);
        }
        const int bottom = static_cast<int>(scale.y(highest)) - 3;
        ASSERT_GT(bottom, 40);
        int stray = 0;
        for (int y = 16; y < bottom; ++y)
            for (int x : {0, 1})
                if (std::abs(qGray(image.pixel(x, y)) - qGray(image.pixel(8, y))) > 24 ||
                    std::abs(image.pixelColor(x, y).saturation() - image.pixelColor(8, y).saturation()) > 40)
                    ++stray;
        if (stray > 0) image.save("render-graph-left-edge.png");
        EXPECT_EQ(stray, 0) << "ink in the first columns above a band of " << low.gain << " dB at " << low.frequency << " Hz";
    }
}

TEST_F(GraphOnKorveld, TheRegionStripNamesEachStretchBetweenHairlines) {
    show(mine({bell(1000, 0)}));
    QImage image(graph->size(), QImage::Format_ARGB32);
    image.fill(Qt::white);
    graph->paintInto(image);
    const double w = graph->width();
    // Where the stretches meet, on the logarithmic axis from 20 Hz to 20 kHz.
    const struct {
        double hz;
        const char* named;
    } bounds[] = {{60, "Sub|Bass"}, {200, "Bass|Low Mids"}, {500, "Low Mids|Mids"}, {2000, "Mids|Presence"},
                  {5000, "Presence|Highs"}, {10000, "Highs|Air"}};
    auto marked = [&](int x, int y) { return qGray(image.pixel(x, y)) < 253; };
    // Above the names (and below the top level line along the very edge), the only ink in
    // the strip is a hairline where two stretches meet.
    for (int y = 1; y < 3; ++y) {
        for (const auto& b : bounds) {
            const double x = w * std::log10(b.hz / 20) / 3;
            EXPECT_TRUE(marked(static_cast<int>(x), y) || marked(static_cast<int>(x) - 1, y)) << b.named << " at x " << x;
        }
        for (int x = 0; x < image.width(); ++x) {
            const bool nearBound = std::ranges::any_of(bounds, [&](const auto& b) { return std::abs(x - w * std::log10(b.hz / 20) / 3) < 2; });
            if (!nearBound) {
                EXPECT_FALSE(marked(x, y)) << "ink at x " << x << ", y " << y;
            }
        }
    }
    // A hairline along the strip's foot, the first stretch from the left edge on.
    for (int x = 0; x < image.width(); x += 7) EXPECT_TRUE(marked(x, 15)) << "no foot at x " << x;
    // Every name is written within its stretch: some ink in the middle of each.
    const double edges[] = {20, 60, 200, 500, 2000, 5000, 10000, 20000};
    for (std::size_t i = 0; i + 1 < std::size(edges); ++i) {
        const double left = w * std::log10(edges[i] / 20) / 3, right = w * std::log10(edges[i + 1] / 20) / 3;
        int ink = 0;
        for (int y = 3; y < 14; ++y)
            for (int x = static_cast<int>(left) + 2; x < static_cast<int>(right) - 1; ++x) ink += marked(x, y);
        EXPECT_GT(ink, 8) << "no name between " << edges[i] << " and " << edges[i + 1] << " Hz";
    }
}

// On a short graph the level labels at the right edge would reach into the region strip
// over "Air": such a level goes unlabelled, and the strip's right end holds only its name.
TEST_F(GraphOnKorveld, NoLevelLabelReachesIntoTheRegionStrip) {
    show(mine({bell(1000, 0)}));
    window->resize(600, 90);
    settle();
    window->clock.settle();
    ASSERT_EQ(graph->height(), 90);
    QImage image(graph->size(), QImage::Format_ARGB32);
    image.fill(Qt::white);
    graph->paintInto(image);
    // Right of "Air" (centred over 10 to 20 kHz), up to the strip's foot.
    const double airRight = 570 + 12;
    int ink = 0;
    for (int y = 1; y < 15; ++y)
        for (int x = static_cast<int>(airRight) + 2; x < image.width() - 1; ++x) ink += qGray(image.pixel(x, y)) < 200;
    if (ink > 0) image.save("render-graph-short.png");
    EXPECT_EQ(ink, 0) << "a level label in the region strip";
    // Lower down the labels still stand.
    int labels = 0;
    for (int y = 17; y < image.height() - 16; ++y)
        for (int x = image.width() - 20; x < image.width() - 2; ++x) labels += qGray(image.pixel(x, y)) < 200;
    EXPECT_GT(labels, 0) << "no level label at all";
}

TEST_F(GraphOnKorveld, DraggingAPointMovesItsBandAndAClickElsewhereDeselects) {
    show(mine({bell(250, 0), bell(2000, 3)}));
    const GraphScale scale = graph->scale();
    // Up by a quarter of the height: a quarter of the range's 2·top dB.
    drag(pointOf(1), QPoint(0, -75));
    EXPECT_NEAR(band(1).gain, 3 + scale.top / 2, 0.11);
    EXPECT_EQ(band(1).frequency, 2000);
    EXPECT_EQ(store->editing.selectedBand().peek(), 1);
    EXPECT_EQ(store->presets.draft().peek()->bands.size(), 2u);
    // Sideways with Shift: a quarter of the speed, no pull.
    drag(pointOf(0), QPoint(120, 0), Qt::ShiftModifier);
    EXPECT_EQ(band(0).frequency, std::round(250 * std::pow(1000.0, 30.0 / 600)));
    EXPECT_EQ(band(0).gain, 0);
    // A press that does not travel 2 pt changes nothing but selects.
    const Band before = band(1);
    QTest::mouseClick(graph, Qt::LeftButton, Qt::NoModifier, pointOf(1) + QPoint(1, 0));
    settle();
    EXPECT_EQ(band(1), before);
    EXPECT_EQ(store->editing.selectedBand().peek(), 1);
}

// A drag begun with Shift held is fine from its first step: the grip takes the band's own
// frequency, so a pixel moves it a quarter of a full-speed pixel (about 0.29 % of the
// frequency on a 600 pt graph of three decades), off a detent as much as beside one.
TEST_F(GraphOnKorveld, AShiftDragBegunOffADetentMovesAFractionOfAPercentAPixel) {
    for (const double start : {240.0, 260.0, 980.0, 1050.0}) {
        Preset preset = mine({bell(start, 0)});
        preset.id += "-" + std::to_string(static_cast<int>(start));  // each case a preset of its own
        ASSERT_NO_FATAL_FAILURE(show(preset));
        const QPoint from = pointOf(0);
        QTest::mousePress(graph, Qt::LeftButton, Qt::ShiftModifier, from);
        double last = start;
        // Past the 2 pt a press must travel, then a pixel at a time.
        for (const int dx : {2, 3, 4, 5}) {
            const QPointF at = from + QPoint(dx, 0);
            QMouseEvent move(QEvent::MouseMove, at, graph->mapToGlobal(at), Qt::NoButton, Qt::LeftButton, Qt::ShiftModifier);
            QApplication::sendEvent(graph, &move);
            window->clock.advance(1.0 / 60);
            settle();
            const double now = band(0).frequency;
            EXPECT_GE(now, last) << "from " << start << " Hz at " << dx << " px the frequency went down to " << now;
            EXPECT_LT(now, last * 1.01) << "from " << start << " Hz at " << dx << " px the frequency jumped to " << now;
            last = now;
        }
        EXPECT_GT(last, start) << "four Shift pixels did not move " << start << " Hz";
        QTest::mouseRelease(graph, Qt::LeftButton, Qt::ShiftModifier, from + QPoint(5, 0));
        settle();
        window.reset();
    }
}

// A pointer that reports four times a display frame over the graph, no button held,
// is painted once a frame: the paint of each frame shows where the pointer is then.
TEST_F(GraphOnKorveld, HoverIsPaintedOnceADisplayFrame) {
    show(mine({bell(250, 0), bell(2000, 3)}));
    struct Paints : QObject {
        int count = 0;
        bool eventFilter(QObject*, QEvent* event) override {
            count += event->type() == QEvent::Paint;
            return false;
        }
    } paints;
    graph->installEventFilter(&paints);
    constexpr int kFrames = 10;
    for (int frame = 0; frame < kFrames; ++frame) {
        for (int report = 0; report < 4; ++report) {
            const QPointF at(100 + 10 * frame + 2 * report, 120);
            QMouseEvent move(QEvent::MouseMove, at, graph->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
            QApplication::sendEvent(graph, &move);
            settle();
        }
        window->clock.advance(1.0 / 60.0);
        settle();
    }
    graph->removeEventFilter(&paints);
    EXPECT_GE(paints.count, kFrames / 2);  // the motion is drawn
    EXPECT_LE(paints.count, kFrames);
}

TEST_F(GraphOnKorveld, DoubleClicksAddAndResetTheWheelChangesQAndKeysNudge) {
    show(mine({bell(1000, 4)}));
    graph->clicks().afterInterval = [](std::function<void()> task) { task(); };
    // A double click on empty graph adds a bell at the spot.
    const GraphScale scale = graph->scale();
    const QPoint empty(static_cast<int>(scale.x(100)), static_cast<int>(scale.y(-6)));
    int added = 0;
    graph->onAdd = [&] { ++added; };
    doubleClick(empty);
    settle();
    ASSERT_EQ(store->presets.draft().peek()->bands.size(), 2u);
    EXPECT_EQ(added, 1);
    EXPECT_NEAR(band(1).frequency, 100, 100 * 0.02);
    EXPECT_NEAR(band(1).gain, -6, 0.15);
    EXPECT_EQ(store->editing.selectedBand().peek(), 1);
    // On a boosted point it resets the gain.
    doubleClick(pointOf(0));
    settle();
    EXPECT_EQ(band(0).gain, 0);
    EXPECT_EQ(store->editing.selectedBand().peek(), 0);
    // One wheel line up over the selected point: Q times about 1.088.
    QWheelEvent wheel(QPointF(pointOf(0)), graph->mapToGlobal(QPointF(pointOf(0))), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(graph, &wheel);
    settle();
    EXPECT_NEAR(*band(0).q, 1.41 * std::exp(40 * 0.0006 * std::log(100.0 / 3)), 1e-9);
    EXPECT_NEAR(band(0).bandwidth, 2 / std::numbers::ln2 * std::asinh(1 / (2 * *band(0).q)), 1e-9);
    // The arrow keys nudge the selected band to the next half decibel.
    graph->setFocus();
    QTest::keyClick(graph, Qt::Key_Up);
    settle();
    EXPECT_EQ(band(0).gain, 0.5);
    QTest::keyClick(graph, Qt::Key_Down);
    QTest::keyClick(graph, Qt::Key_Down);
    settle();
    EXPECT_EQ(band(0).gain, -0.5);
    // A click on empty graph clears the selection.
    QTest::mouseClick(graph, Qt::LeftButton, Qt::NoModifier, QPoint(static_cast<int>(scale.x(15000)), static_cast<int>(scale.y(-10))));
    settle();
    EXPECT_EQ(store->editing.selectedBand().peek(), std::nullopt);
}

using GraphWithPlugins = testing::WithPlugins<GraphOnKorveld>;

TEST_F(GraphWithPlugins, ToneHandlesDraggedAndNudgedWriteTheToneSettingsKorveldHolds) {
    show(mine({bell(2000, 3)}));
    // The tone plugin off: no handles.
    EXPECT_TRUE(graph->toneHandles().empty());
    store->sound.setTone([](ToneSettings& t) {
        t = ToneSettings{};
        t.enabled = true;
    });
    ASSERT_TRUE(until([&] {
        settle();
        const auto tone = testing::daemonTone(*this);
        return tone && tone->enabled == true && graph->toneHandles().size() == 4;
    })) << "daemon " << (testing::daemonTone(*this) ? json::encode(*testing::daemonTone(*this)) : "none") << " handles " << graph->toneHandles().size();
    auto at = [&](ToneHandle h) {
        for (const auto& [handle, point] : graph->toneHandles())
            if (handle == h) return point.toPoint();
        ADD_FAILURE() << "no handle " << static_cast<int>(h);
        return QPoint();
    };
    auto holds = [&](const std::function<bool(const ToneSettings&)>& want) {
        return until([&] {
            const auto tone = testing::daemonTone(*this);
            return tone && want(*tone);
        });
    };
    const double perDb = graph->height() / (2 * graph->scale().top);
    // The band points are edited; a press on the resting bass handle picks it and the
    // handles are edited from then on, without writing anything while it moves < 2 pt.
    EXPECT_FALSE(graph->editingTone());
    QTest::mouseClick(graph, Qt::LeftButton, Qt::NoModifier, at(ToneHandle::bass) + QPoint(1, 0));
    settle();
    EXPECT_TRUE(graph->editingTone());
    EXPECT_EQ(graph->pickedTone(), ToneHandle::bass);
    EXPECT_EQ(store->plugins.plugins().peek()->tone->bass, std::nullopt);
    // Up by the height of 6 dB: the bass shelf at +6 dB, on korveld.
    drag(at(ToneHandle::bass), QPoint(0, static_cast<int>(std::round(-6 * perDb))));
    EXPECT_TRUE(holds([](const ToneSettings& t) { return t.bass == 6.0; }));
    // Far right: the shelf's corner stops at 500 Hz; the gain stays.
    drag(at(ToneHandle::bass), QPoint(400, 0));
    EXPECT_TRUE(holds([](const ToneSettings& t) { return t.bassHz == 500.0 && t.bass == 6.0; }));
    // The tilt up by the height of 8 dB: 1 dB per octave.
    drag(at(ToneHandle::tilt), QPoint(0, static_cast<int>(std::round(-8 * perDb))));
    EXPECT_TRUE(holds([](const ToneSettings& t) { return t.tilt == 1.0; }));
    // Alt on the mids bell: up by the height of 4 dB widens it by an octave; its gain stays.
    drag(at(ToneHandle::mid), QPoint(0, static_cast<int>(std::round(-4 * perDb))), Qt::AltModifier);
    EXPECT_TRUE(holds([](const ToneSettings& t) { return t.midWidth == 2.5 && !t.mid.value_or(0); }));
    EXPECT_EQ(graph->pickedTone(), ToneHandle::mid);
    // The arrow keys nudge the picked handle: half a decibel a step for a bell.
    graph->setFocus();
    QTest::keyClick(graph, Qt::Key_Up);
    QTest::keyClick(graph, Qt::Key_Up);
    EXPECT_TRUE(holds([](const ToneSettings& t) { return t.mid == 1.0; }));
    // A press on a band point edits the bands again; the handles rest.
    drag(pointOf(0), QPoint(0, -20));
    EXPECT_FALSE(graph->editingTone());
    EXPECT_GT(band(0).gain, 3);
    // To accessibility each handle is named for its part; increasing the mids raises them.
    QAccessibleInterface* element = QAccessible::queryAccessibleInterface(graph);
    ASSERT_TRUE(element);
    QAccessibleInterface* mids = nullptr;
    QStringList names;
    for (int i = 0; i < element->childCount(); ++i) {
        names << element->child(i)->text(QAccessible::Name);
        if (names.back() == "Tone, Mids") mids = element->child(i);
    }
    EXPECT_EQ(names, (QStringList{"Band 1, 2k hertz", "Tone, Tilt", "Tone, Bass", "Tone, Mids", "Tone, Treble"}));
    ASSERT_TRUE(mids);
    EXPECT_EQ(mids->text(QAccessible::Value).right(9), ", at rest");  // the bands are edited
    mids->actionInterface()->doAction(QAccessibleActionInterface::increaseAction());
    EXPECT_TRUE(holds([](const ToneSettings& t) { return t.mid == 1.5; }));
    EXPECT_TRUE(graph->editingTone());
    EXPECT_EQ(graph->pickedTone(), ToneHandle::mid);

    // Switched off: no handles.
    store->sound.setTone([](ToneSettings& t) { t.enabled = false; });
    EXPECT_TRUE(until([&] {
        settle();
        return graph->toneHandles().empty();
    }));
}

// How red a pixel is: its red over its green and blue.
int redness(QRgb p) { return qRed(p) - (qGreen(p) + qBlue(p)) / 2; }

// A band point 9 points from the resting bass handle: a press on the handle's own square
// takes the handle, though it lies within the band's reach; once the handles are edited, a
// press on the band's own dot takes the band, though it lies within the handle's reach.
TEST_F(GraphWithPlugins, APressTakesTheNearCoreThenTheRestingShapeThenTheReach) {
    show(mine({bell(2000, 3)}));
    store->sound.setTone([](ToneSettings& t) {
        t = ToneSettings{};
        t.enabled = true;
    });
    ASSERT_TRUE(until([&] {
        settle();
        return graph->toneHandles().size() == 4;
    }));
    QPointF handle;
    for (const auto& [h, point] : graph->toneHandles())
        if (h == ToneHandle::bass) handle = point;
    const GraphScale s = graph->scale();
    const QPointF near = handle + QPointF(9, 0);
    Preset beside = mine({bell(std::round(s.frequency(near.x())), std::round(s.level(near.y()) * 10) / 10)});
    beside.id = "graph-beside";
    choose(beside);
    settle();
    window->clock.settle();
    ASSERT_EQ(graph->spots().bands.size(), 1u);
    const QPointF dot = graph->spots().bands.front().at;
    const double apart = std::hypot(dot.x() - handle.x(), dot.y() - handle.y());
    ASSERT_GT(apart, PointSpots::wins + 1);
    ASSERT_LT(apart, 12);
    store->editing.selectBand(std::nullopt);
    settle();

    ASSERT_FALSE(graph->editingTone());
    QTest::mouseClick(graph, Qt::LeftButton, Qt::NoModifier, handle.toPoint());
    settle();
    EXPECT_TRUE(graph->editingTone());
    EXPECT_EQ(graph->pickedTone(), ToneHandle::bass);
    EXPECT_EQ(store->editing.selectedBand().peek(), std::nullopt);

    QTest::mouseClick(graph, Qt::LeftButton, Qt::NoModifier, dot.toPoint());
    settle();
    EXPECT_EQ(store->editing.selectedBand().peek(), 0);
    EXPECT_FALSE(graph->editingTone());
}

TEST_F(GraphOnKorveld, TheLoudestBoostIsShadedWithItsPeakAndTheChipFades) {
    show(mine({bell(250, 9, 1.2)}));
    const BoostRegion region{250, 120, 520, 9, "eq"};
    store->panelSource().windows->setOpen(true);
    const QImage plain = drawn();
    clips(region);
    const QImage marked = drawn();
    const GraphScale s = graph->scale();
    const int peak = static_cast<int>(std::lround(s.x(250)));
    const int inside = static_cast<int>(std::lround(s.x(150)));
    const int outside = static_cast<int>(std::lround(s.x(2000)));
    const int y = graph->height() * 3 / 4;  // below the curve, clear of the chip
    EXPECT_GT(redness(marked.pixel(peak, y)), redness(plain.pixel(peak, y)) + 60) << "the peak line";
    EXPECT_GT(redness(marked.pixel(inside, y)), redness(plain.pixel(inside, y)) + 20) << "the shading";
    EXPECT_EQ(marked.pixel(outside, y), plain.pixel(outside, y)) << "nothing outside the range";

    // The chip over the graph's middle, 26 points down: brightest at the clip, then fading.
    const QSizeF chip = ClipMarker::chipSize(ClipMarker::caption(region, QLocale()));
    const QPoint edge(static_cast<int>(graph->width() / 2 - chip.width() / 2 + 3), 26);
    const int glowing = redness(marked.pixel(edge));
    window->clock.advance(2.5);  // past the hold
    settle();
    const int resting = redness(drawn().pixel(edge));
    EXPECT_GT(glowing, resting + 40);
    EXPECT_GT(resting, redness(plain.pixel(edge)) + 5);  // still there, at its resting strength
}

TEST_F(GraphOnKorveld, NothingIsMarkedWhileThePanelIsClosedOrTheDaemonStopsClipping) {
    show(mine({bell(250, 9, 1.2)}));
    const QImage plain = drawn();
    clips(BoostRegion{250, 120, 520, 9, "eq"});
    EXPECT_EQ(drawn(), plain);  // the panel is closed
    store->panelSource().windows->setOpen(true);
    EXPECT_NE(drawn(), plain);
    clips(BoostRegion{250, 120, 520, 9, "eq"}, false);
    EXPECT_EQ(drawn(), plain);
}

// A newer version of the preset on screen glides there, a preset switch morphs, and a press
// on a point freezes the glide until it lets go; all on the window's frame clock.
TEST_F(GraphOnKorveld, PointsGlideToANewerVersionMorphOnASwitchAndFreezeUnderAPress) {
    show(mine({bell(1000, 0)}));
    const GraphScale s = graph->scale();  // gains within ±7.5 dB keep the range at 12 dB
    auto pointY = [&] { return graph->spots().bands.at(0).at.y(); };
    // The daemon's newer version: the point starts where it was and eases out over 0.2 s.
    auto newer = [&](double gain) {
        Preset version = *store->presets.draft().peek();
        version.bands[0].gain = gain;
        call<Preset, Upsert>("POST", "/presets", Upsert{version, false});
        ASSERT_TRUE(until([&] { return store->presets.draft().peek()->bands[0].gain == gain; }));
        settle();
    };
    newer(6);
    EXPECT_NEAR(pointY(), s.y(0), 0.01);
    window->clock.advance(0.1);  // half the time: 1 − 0.5³ of the way
    EXPECT_NEAR(pointY(), s.y(6 * 0.875), 0.01);
    ASSERT_TRUE(window->clock.settle());
    EXPECT_NEAR(pointY(), s.y(6), 0.01);
    EXPECT_FALSE(graph->moving());

    // Pressed mid-glide: frozen where it stands; let go unmoved, it glides on from there.
    newer(-6);
    window->clock.advance(0.1);
    const double caught = s.y(6 - 12 * 0.875);
    EXPECT_NEAR(pointY(), caught, 0.01);
    const QPoint at = pointOf(0);
    QTest::mousePress(graph, Qt::LeftButton, Qt::NoModifier, at);
    settle();
    window->clock.advance(0.5);
    EXPECT_NEAR(pointY(), caught, 0.01);
    QTest::mouseRelease(graph, Qt::LeftButton, Qt::NoModifier, at);
    settle();
    EXPECT_NEAR(pointY(), caught, 0.01);
    window->clock.advance(0.1);
    EXPECT_NEAR(pointY(), caught + (s.y(-6) - caught) * 0.875, 0.01);
    ASSERT_TRUE(window->clock.settle());
    EXPECT_NEAR(pointY(), s.y(-6), 0.01);
    EXPECT_EQ(band(0).gain, -6);  // the press changed nothing

    // Another preset chosen: its point comes from where the old one's was.
    Preset other = mine({bell(1000, 4)});
    other.id = "graph-test-other";
    Preset stored;
    auto listed = [&] { return std::ranges::any_of(store->presets.presets().peek(), [&](const Preset& p) { return p.id == stored.id; }); };
    for (int attempt = 0; attempt < 10 && (stored.id.empty() || !listed()); ++attempt) {
        stored = call<Preset, Upsert>("POST", "/presets", Upsert{other, false}).reply;
        until(listed, 3);
    }
    store->presetsSource()->select(stored.id);
    settle();
    ASSERT_EQ(store->presets.draft().peek()->id, stored.id);
    EXPECT_NEAR(pointY(), s.y(-6), 0.01);
    window->clock.advance(0.1);
    EXPECT_NEAR(pointY(), s.y(-6 + 10 * 0.875), 0.01);
    ASSERT_TRUE(window->clock.settle());
    EXPECT_NEAR(pointY(), s.y(4), 0.01);
}

// The graph over korveld whose spectrum stream is the test's: every other stream is the
// daemon's own, the spectrum's frames are written here as korveld writes them.
struct GraphWithSpectrum : GraphOnKorveld {
    std::shared_ptr<LineFeed> spectrum;  // the spectrum stream's reader, kept as the streams' thread does

    void startDaemon() override {
        GraphOnKorveld::startDaemon();
        client.eventLines = [this, network = httpEventLines(StreamLimits{})](const QUrl& url, std::shared_ptr<LineFeed> lines) {
            if (url.path() != "/spectrum") return network(url, std::move(lines));
            spectrum = std::move(lines);
            return std::function<void()>([] {});
        };
    }
    // One frame of `bands` bands at `db`, as korveld writes it.
    void frame(std::size_t bands, double db) {
        nlohmann::json data{{"db", std::vector<double>(bands, db)}, {"level", {{"peakDb", db}, {"limiting", false}}}};
        for (const std::string& line : {std::string("event: spectrum"), "data: " + data.dump(), std::string()}) spectrum->line(line);
    }
};

// The live spectrum lies under the curves: a soft fill below its line, nothing above it;
// once the editor lets go of it, nothing is left of it.
TEST_F(GraphWithSpectrum, TheLiveSpectrumIsFilledBelowItsLine) {
    show(mine({bell(100, 0)}));
    const QImage plain = drawn();
    auto view = store->graphSource();
    view->holdSpectrum(true);  // as the editor does while it shows
    settle();
    ASSERT_TRUE(spectrum) << "the editor's hold opened no spectrum stream";
    frame(64, -20.0);
    const QImage shown = drawn();
    const int line = static_cast<int>(std::lround(graph->height() * 20.0 / 78));  // −20 dB of 0…−78 dB
    const int x = static_cast<int>(std::lround(graph->scale().x(3000)));       // clear of the grid lines
    for (int y = ResponseGraph::regionStrip + 2; y < line - 2; ++y) EXPECT_EQ(shown.pixel(x, y), plain.pixel(x, y)) << "above, row " << y;
    int tinted = 0;
    for (int y = line + 2; y < graph->height() / 2 - 3; ++y) tinted += shown.pixel(x, y) != plain.pixel(x, y);
    EXPECT_EQ(tinted, graph->height() / 2 - 3 - (line + 2)) << "below the line";
    view->holdSpectrum(false);
    EXPECT_EQ(drawn(), plain);
}

// To accessibility each point is an adjustable element named by its place and frequency;
// increasing one selects its band and raises its gain half a decibel, on korveld.
TEST_F(GraphOnKorveld, PointsAreNamedAndNudgedThroughAccessibility) {
    show(mine({bell(5000, 3), bell(100, 2)}));
    QAccessibleInterface* element = QAccessible::queryAccessibleInterface(graph);
    ASSERT_TRUE(element);
    EXPECT_EQ(element->role(), QAccessible::Chart);
    EXPECT_EQ(element->text(QAccessible::Name), "Frequency response");
    EXPECT_EQ(element->text(QAccessible::Value), "");  // no plugin changes the sound
    ASSERT_EQ(element->childCount(), 2);
    QAccessibleInterface* low = element->child(0);
    QAccessibleInterface* high = element->child(1);
    struct Read {
        QAccessibleInterface* point;
        const char *name, *value;
    } reads[] = {{low, "Band 1, 100 hertz", "+2.0 decibels, being edited"},
                 {high, "Band 2, 5k hertz", "+3.0 decibels, being edited"}};
    for (const Read& r : reads) {
        EXPECT_EQ(r.point->role(), QAccessible::Slider);
        EXPECT_EQ(r.point->text(QAccessible::Name), r.name);
        EXPECT_EQ(r.point->text(QAccessible::Value), r.value);
        EXPECT_EQ(element->indexOfChild(r.point), r.point == low ? 0 : 1);
    }
    auto* actions = high->actionInterface();
    ASSERT_TRUE(actions);
    EXPECT_TRUE(actions->actionNames().contains(QAccessibleActionInterface::increaseAction()));
    actions->doAction(QAccessibleActionInterface::increaseAction());
    settle();
    EXPECT_EQ(store->editing.selectedBand().peek(), 0);  // second by frequency, first in the preset
    EXPECT_EQ(band(0).gain, 3.5);
    EXPECT_EQ(high->text(QAccessible::Value), "+3.5 decibels, being edited");
    std::optional<double> listed;
    EXPECT_TRUE(until([&] {
        const auto presets = call<std::vector<Preset>>("GET", "/presets").reply;
        const auto at = std::ranges::find_if(presets, [&](const Preset& p) { return p.id == store->presets.draft().peek()->id; });
        listed = at != presets.end() && at->bands.size() == 2 ? std::optional(at->bands[0].gain) : std::nullopt;
        return listed == 3.5;
    })) << "korveld holds " << listed.value_or(-99);
    actions->doAction(QAccessibleActionInterface::decreaseAction());
    actions->doAction(QAccessibleActionInterface::decreaseAction());
    settle();
    EXPECT_EQ(band(0).gain, 2.5);

    // With the equaliser off the points are read out but offer nothing.
    store->enabledSwitch().set(false);
    ASSERT_TRUE(until([&] {
        settle();
        return !store->health.enabled().peek();
    }));
    EXPECT_TRUE(high->actionInterface()->actionNames().isEmpty());
    high->actionInterface()->doAction(QAccessibleActionInterface::increaseAction());
    settle();
    EXPECT_EQ(band(0).gain, 2.5);
    EXPECT_EQ(high->text(QAccessible::Name), "Band 2, 5k hertz");
    store->enabledSwitch().set(true);
}

}  // namespace response_graph_test
}  // namespace
}  // namespace korvel::app::ui
