/*
 * Draws the spectrum's bins as a smoothed outline over a gradient fill. `points` places the bins
 * and `draw` builds both paths from them, reporting whether it painted anything.
 */
#include "app/ui/graph/live_spectrum.h"

#include <algorithm>
#include <cmath>

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include "app/ui/kit/theme/theme.h"

namespace korvel::app::ui::LiveSpectrum {

std::vector<QPointF> points(const std::vector<double>& bins, QSizeF size) {
    std::vector<QPointF> out;
    out.reserve(bins.size());
    const double n = static_cast<double>(bins.size());
    for (std::size_t i = 0; i < bins.size(); ++i) {
        // log10(f / 20) / 3 of the bin's frequency is its place across the axis.
        const double across = (static_cast<double>(i) + 0.5) / n;
        // A bin of 0 lies at the top edge and one at `floorDb` at the bottom; infinite or NaN bins
        // also go to the bottom.
        const double down = std::isfinite(bins[i]) ? std::clamp(bins[i] / floorDb, 0.0, 1.0) : 1.0;
        out.emplace_back(across * size.width(), down * size.height());
    }
    return out;
}

bool draw(QPainter& painter, const std::vector<double>& bins, QSizeF size, Appearance appearance) {
    const std::vector<QPointF> at = points(bins, size);
    if (at.size() < 2) return false;
    // Quadratic steps through the midpoints smooth the bins' corners.
    QPainterPath outline(at.front());
    // Each bin's point is the control point and each midpoint an end, so the curve passes near the
    // peaks, not through them. The last step stops at a midpoint, hence the closing line to the
    // last bin.
    for (std::size_t i = 1; i < at.size(); ++i) outline.quadTo(at[i - 1], (at[i - 1] + at[i]) / 2);
    outline.lineTo(at.back());
    QPainterPath fill = outline;
    // The outline ends half a bin short of each edge, so the fill slopes down to the corners.
    fill.lineTo(size.width(), size.height());
    fill.lineTo(0, size.height());
    fill.closeSubpath();
    QColor top = Theme::inkSecondary.color(appearance), bottom = top, line = top;
    top.setAlphaF(static_cast<float>(top.alphaF() * 0.16));
    bottom.setAlphaF(static_cast<float>(bottom.alphaF() * 0.03));
    line.setAlphaF(static_cast<float>(line.alphaF() * 0.22));
    QLinearGradient gradient(0, 0, 0, size.height());
    gradient.setColorAt(0, top);
    gradient.setColorAt(1, bottom);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(fill, gradient);
    QPen pen(line, 1);
    pen.setCapStyle(Qt::FlatCap);
    pen.setJoinStyle(Qt::MiterJoin);
    painter.strokePath(outline, pen);
    painter.restore();
    return true;
}

}  // namespace korvel::app::ui::LiveSpectrum
