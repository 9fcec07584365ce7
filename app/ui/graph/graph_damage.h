#pragma once
// What a redraw of the response graph must cover when only curves and points move (a band
// dragged): for each stretch where a curve drawn before and the same curve drawn now differ,
// the box from the lower to the higher of the two (down or up to the 0 dB line too for a
// curve whose area is filled), a few pixels wider than the widest stroke and its smoothing.
// Plain values; any thread.

#include <vector>

#include <QPointF>
#include <QRegion>

#include "app/ui/graph/graph_scale.h"

namespace korvel::app::ui::GraphDamage {

// Room around every box: the 2-point stroke's half, its round cap and the smoothed edge.
inline constexpr double pad = 3;

// Where `before` and `after` (curves on the response grid) are drawn differently; empty when
// they are drawn alike.
QRegion curve(const GraphScale& scale, const std::vector<double>& before, const std::vector<double>& after,
              bool area);
// The square of side `side` centred on `at`, padded.
QRegion spot(QPointF at, double side);

}  // namespace korvel::app::ui::GraphDamage
