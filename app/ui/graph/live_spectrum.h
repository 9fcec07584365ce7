#pragma once
// The live spectrum under the response graph: the analyser's band levels as a soft filled
// curve across the graph's logarithmic axis (20 Hz at the left edge, 20 kHz at the right),
// 0 dB and above at the top edge and −78 dB and below at the bottom. Main thread.

#include <vector>

#include <QPointF>
#include <QSizeF>

#include "app/ui/kit/theme/appearance.h"

class QPainter;

namespace korvel::app::ui::LiveSpectrum {

inline constexpr double floorDb = -78;

// Where the bins stand in an area of `size`: bin i of n at 20·1000^((i + 0.5)/n) Hz.
std::vector<QPointF> points(const std::vector<double>& bins, QSizeF size);
// Fills and outlines the bins over the area; false (nothing drawn) with fewer than two.
bool draw(QPainter& painter, const std::vector<double>& bins, QSizeF size, Appearance appearance);

}  // namespace korvel::app::ui::LiveSpectrum
