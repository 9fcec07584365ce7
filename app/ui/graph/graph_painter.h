#pragma once
// `GraphPainter`: paints what lies under the response graph's points: its grid (frequency
// lines and labels, level lines that follow the range), the named regions along the top,
// each band's curve and area, the channel totals with the plugins' effect, the tint of a
// running drag, the draft's line while compare plays another preset and Sweep Tune's
// unsaved bells. What lasts between frames is kept: the grid as an image for its size,
// range and appearance, and while one band alone changes (a drag), what the other bands
// draw under and over it. Only the stretch of a curve that crosses the part drawn is built.
// Main thread only.

#include <cstddef>
#include <optional>
#include <vector>

#include <QImage>
#include <QPainter>
#include <QRectF>
#include <QSize>

#include "app/ui/graph/graph_frame.h"
#include "app/ui/graph/graph_scale.h"
#include "app/ui/kit/theme/theme.h"

namespace korvel::app::ui {

class GraphPainter {
public:
    static constexpr double regionStrip = 16;  // the region names' strip across the top
    static inline const std::vector<double> gridHz = {50, 100, 200, 500, 1000, 2000, 5000, 10000};
    static inline const std::vector<double> labelledHz = {100, 1000, 10000};

    // The grid, painted once for the size, the range and the appearance and laid in each
    // frame after.
    void grid(QPainter& painter, const GraphScale& scale, Appearance appearance);
    static void regions(QPainter& painter, const GraphScale& scale, Appearance appearance);
    // `dirty`: the part to be drawn (the rest is kept). `tint`: the total at a running
    // drag's press, the change the drag made is tinted against.
    void curves(QPainter& painter, const GraphFrame& frame, const GraphScale& scale, Appearance appearance,
                const QRectF& dirty, const std::vector<double>* tint);
    static void sweepPreview(QPainter& painter, const GraphFrame& frame, const GraphScale& scale);
    // The graph's size changed: the one-colour scheme's offscreen pass is made anew.
    void resized() { mask_ = QImage(); }

private:
    static void frequencyGrid(QPainter& painter, const GraphScale& scale, Appearance appearance);
    static void levelGrid(QPainter& painter, const GraphScale& scale, Appearance appearance);
    struct CurvePass;
    // A parametric preset's band curves, through the layers kept between frames.
    void bandCurves(QPainter& painter, const CurvePass& pass);

    QImage mask_;  // the one-colour scheme's offscreen pass
    // The bands drawn last, and once one of them alone changes, what the other bands draw
    // under and over it (in the one-colour scheme their strokes, with their fills in a pass
    // of their own, capped once the changing band's fill is added), kept while only that band
    // changes and nothing else that shapes their look (size, range, scheme, colours,
    // selection, solo) does.
    struct BandLayers {
        std::vector<Band> bands;
        std::size_t band = 0;
        bool built = false;
        QImage under, over, fills;
        QSize pixels;
        double dpr = 1, top = 0, rate = 0;
        bool matched = false, one = false;
        Appearance appearance{};
        std::optional<int> selected, solo;
        bool sameLook(const BandLayers& o) const {
            return pixels == o.pixels && dpr == o.dpr && top == o.top && rate == o.rate && matched == o.matched &&
                   one == o.one && appearance == o.appearance && selected == o.selected && solo == o.solo &&
                   bands.size() == o.bands.size();
        }
    };
    std::optional<BandLayers> layers_;
    struct Grid {
        QImage image;
        double dpr = 1, top = 0;
        Appearance appearance{};
    };
    Grid grid_, gridBase_;
};

}  // namespace korvel::app::ui
