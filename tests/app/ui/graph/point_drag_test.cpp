// Which band point a location grabs, and what dragging and nudging one gives.
#include <gtest/gtest.h>

#include "app/ui/graph/point_drag.h"

namespace korvel::app::ui {
namespace {
namespace point_drag_test {

TEST(PointSpots, TheNearestCoreWinsThenTheLaterReach) {
    PointSpots spots;
    spots.bands = {{0, QPointF(100, 100), false}, {1, QPointF(103, 100), false}, {2, QPointF(200, 100), true}};
    struct Case {
        QPointF at;
        std::optional<int> band;
    };
    for (auto [at, band] : {Case{QPointF(100, 100), 1},       // both cores: the later one, drawn on top
                            Case{QPointF(94.5, 100), 0},      // only band 0's core
                            Case{QPointF(101.5, 113.4), 1},   // within the reach of both: the later
                            Case{QPointF(86.5, 100), 0},      // 13.5 pt from band 0
                            Case{QPointF(86.4, 100), std::nullopt},
                            Case{QPointF(215, 100), 2},       // the selected band reaches 15 pt
                            Case{QPointF(185, 100), 2},
                            Case{QPointF(150, 50), std::nullopt}})
        EXPECT_EQ(spots.hit(at), band) << at.x() << "," << at.y();
}

TEST(PointDrag, MovesFrequencySidewaysAndGainUpWithDetentsAndFineMode) {
    const GraphScale scale{QSizeF(600, 300), 12};
    Band band;
    band.frequency = 1000;
    band.gain = 3;
    band.bandwidth = 1;
    {
        PointDrag drag(band, Kind::parametric, false);
        drag.drag(QPointF(30, 0), scale, false);  // a twentieth of the width, clear of the detents' pull
        EXPECT_EQ(drag.frequency(), std::round(1000 * std::pow(1000.0, 30.0 / 600)));
        EXPECT_EQ(drag.gain(), std::nullopt);  // the gain axis has not moved
        drag.drag(QPointF(0, -25), scale, false);  // 25 pt up: 24 · 25 / 300 · 12 / 12... = +2 dB
        EXPECT_EQ(drag.gain(), 3 + 25 * 48.0 / (24 * 300 / 12.0));
    }
    {
        // Fine: a quarter of the travel.
        PointDrag drag(band, Kind::parametric, true);
        drag.drag(QPointF(30, 0), scale, true);
        EXPECT_EQ(drag.frequency(), std::round(1000 * std::pow(1000.0, 7.5 / 600)));
    }
    {
        // Near a detent the point is drawn to it: 40 pt right ends nearer 2 kHz than the hand.
        PointDrag drag(band, Kind::parametric, false);
        drag.drag(QPointF(40, 0), scale, false);
        EXPECT_GT(*drag.frequency(), std::round(1000 * std::pow(1000.0, 40.0 / 600)));
        EXPECT_LT(*drag.frequency(), 2000);
    }
    {
        // Near 0 dB the magnet pulls and the release settles on it.
        PointDrag drag(band, Kind::parametric, false);
        drag.drag(QPointF(0, 35.5), scale, false);  // to about -0.0 dB
        drag.release();
        EXPECT_EQ(drag.gain(), 0);
    }
    {
        // Past the ends the track stops.
        PointDrag drag(band, Kind::parametric, false);
        drag.drag(QPointF(5000, -5000), scale, false);
        EXPECT_EQ(drag.frequency(), 20000);
        EXPECT_EQ(drag.gain(), 24);
    }
    // A graphic band moves only up and down; a low-pass only sideways.
    EXPECT_FALSE(PointDrag(band, Kind::graphic, false).across);
    Band lowPass = band;
    lowPass.type = 3;
    EXPECT_FALSE(PointDrag(lowPass, Kind::parametric, false).up);
}

TEST(PointDrag, NudgesGoToTheNextHalfDecibel) {
    struct Case {
        double from;
        bool up;
        double to;
    };
    for (auto [from, up, to] : {Case{0.3, true, 0.5}, {0.5, true, 1.0}, {-0.3, false, -0.5}, {12.2, true, 12}, {12.2, false, 12},
                                {-12, false, -12}})
        EXPECT_DOUBLE_EQ(nudgedGain(from, up), to) << from;
}

}  // namespace point_drag_test
}  // namespace
}  // namespace korvel::app::ui
