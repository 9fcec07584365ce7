// The band points of the editor's graph drawn whole inside the graph, however deep or high
// the band and however short the graph: the point's rectangle read from the graph, and the
// point read from what the graph draws.
#include "tests/app/ui/editor/editor_window_fixture.h"

namespace korvel::app::ui {
namespace {
namespace editor_window_test {

// How much of a point the graph draws: the share of 24 directions from its centre in which
// the point's hue shows, in its fill (a colour per band: the fill is the band's colour, the
// ring the face's) or in its 1.5-pt ring (one colour: the ring is the accent, the fill the
// face's), for a point of diameter `d`. The graph's lines, fills and halo are pale or grey.
double pointShown(const QImage& drawn, QPointF at, double d) {
    auto strong = [&](QPointF p) {
        const QPoint spot = p.toPoint();
        if (!drawn.rect().contains(spot)) return false;
        const QColor c = drawn.pixelColor(spot);
        return std::max({c.red(), c.green(), c.blue()}) - std::min({c.red(), c.green(), c.blue()}) > 120;
    };
    int shown = 0;
    constexpr int directions = 24;
    for (int i = 0; i < directions; ++i) {
        const double a = 2 * M_PI * i / directions;
        const QPointF towards(std::cos(a), std::sin(a));
        if (strong(at + towards * (d / 2 - 3.5)) || strong(at + towards * (d / 2 - 0.75))) ++shown;
    }
    return static_cast<double>(shown) / directions;
}

TEST_F(EditorWindowOnKorveld, EveryBandPointLiesWholeInsideTheGraph) {
    struct Case {
        const char* what;
        double hz, db;
    };
    // The range's ends: ±24 dB, the most the graph's range reaches, puts the point on the
    // graph's top or bottom edge; 20 Hz and 20 kHz are its sides.
    const Case cases[] = {
        {"a cut of -13.6 dB", 1000, -13.6},  {"the range's bottom", 1000, -24}, {"the range's top", 1000, 24},
        {"at 20 Hz", 20, -13.6},             {"at 20 kHz", 20000, 13.6},
        {"a 20 Hz band at the top", 20, 24},
    };
    bool opened = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!opened) {
            open(mine({bell(c.hz, c.db)}));
            opened = true;
        } else {
            choose(mine({bell(c.hz, c.db)}));
        }
        ResponseGraph& graph = window->graph();
        // At the window's first size and at its least, where the graph is shortest; the band
        // selected (its point at its largest) and not.
        for (const bool least : {false, true}) {
            SCOPED_TRACE(least ? "the least size" : "the first size");
            if (least)
                window->resize(EditorWindow::minWidth, window->minimumHeight());
            else
                window->resize(EditorWindow::defaultWidth, window->minimumHeight() + EditorWindow::defaultHeight - EditorWindow::minHeight);
            {
                // Selected, as the window keeps its band: the point at its largest.
                const bool selected = true;
                store->editing.selectBand(0);
                ASSERT_TRUE(until([&] {
                    settle();
                    clock.settle();
                    return graph.spots().bands.size() == 1 && store->editing.selectedBand().peek() == (selected ? std::optional<int>(0) : std::nullopt) &&
                           !graph.moving() && store->presets.draft().peek()->bands.front().gain == c.db;
                }));
                if (least) {
                    EXPECT_LE(graph.height(), EditorWindow::graphMinHeight + 40);
                }
                const PointSpots::Spot spot = graph.spots().bands.front();
                const double d = spot.selected ? BandPoints::selectedSize : BandPoints::size;
                const QRectF point(spot.at - QPointF(d / 2, d / 2), QSizeF(d, d));
                EXPECT_TRUE(QRectF(graph.rect()).contains(point))
                    << "point " << point.x() << "," << point.y() << " " << d << " px in a graph of " << graph.width() << "x"
                    << graph.height();
                // Where the band is not at an edge, its point is on its level.
                const GraphScale s = graph.scale();
                if (std::abs(c.db) < s.top - 3 && c.hz > 100 && c.hz < 10000) {
                    EXPECT_NEAR(spot.at.y(), s.y(c.db), 0.01);
                }
                // What the graph draws: the whole point, nothing of it cut off at an edge.
                const QImage drawn = graph.grab().toImage();
                EXPECT_EQ(pointShown(drawn, spot.at * drawn.devicePixelRatio(), d * drawn.devicePixelRatio()), 1.0)
                    << "the point drawn only in part";
            }
        }
    }
}

}  // namespace editor_window_test
}  // namespace
}  // namespace korvel::app::ui
