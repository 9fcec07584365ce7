#include "app/ui/graph/graph_damage.h"

#include <algorithm>
#include <cmath>

#include <QRectF>

#include "app/store/curves.h"

namespace korvel::app::ui::GraphDamage {

namespace {

// A stretch's box is kept this narrow at most, so that a wide change stays close to the
// curves along its length.
constexpr double widest = 12;
// Less than this on screen draws the same.
constexpr double unseen = 1e-3;

QRect padded(double left, double top, double right, double bottom) {
    return QRectF(QPointF(left - pad, top - pad), QPointF(right + pad, bottom + pad)).toAlignedRect();
}

}  // namespace

QRegion curve(const GraphScale& scale, const std::vector<double>& before, const std::vector<double>& after,
              bool area) {
    const auto& grid = Curves::frequencies();
    const std::size_t n = std::min({grid.size(), before.size(), after.size()});
    QRegion out;
    if (before.size() != after.size()) return QRegion(padded(0, 0, scale.size.width(), scale.size.height()));
    const double zero = scale.y(0);
    auto moved = [&](std::size_t j) { return std::abs(scale.y(before[j]) - scale.y(after[j])) > unseen; };
    // One box per run of changed segments, cut every `widest` points.
    bool open = false;
    double left = 0, right = 0, top = 0, bottom = 0;
    auto close = [&] {
        if (open) out += padded(left, top, right, bottom);
        open = false;
    };
    for (std::size_t j = 0; j + 1 < n; ++j) {
        if (!moved(j) && !moved(j + 1)) {
            close();
            continue;
        }
        const double x0 = scale.x(grid[j]), x1 = scale.x(grid[j + 1]);
        if (open && x1 - left > widest) close();
        double low = std::min({scale.y(before[j]), scale.y(after[j]), scale.y(before[j + 1]), scale.y(after[j + 1])});
        double high = std::max({scale.y(before[j]), scale.y(after[j]), scale.y(before[j + 1]), scale.y(after[j + 1])});
        if (area) {
            low = std::min(low, zero);
            high = std::max(high, zero);
        }
        if (!open) {
            open = true;
            left = x0;
            top = low;
            bottom = high;
        }
        right = x1;
        top = std::min(top, low);
        bottom = std::max(bottom, high);
    }
    close();
    return out;
}

QRegion spot(QPointF at, double side) {
    return QRegion(padded(at.x() - side / 2, at.y() - side / 2, at.x() + side / 2, at.y() + side / 2));
}

}  // namespace korvel::app::ui::GraphDamage
