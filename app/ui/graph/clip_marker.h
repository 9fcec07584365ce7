#pragma once
// `ClipMarker`: where the loudest boost lies while the daemon reports clipping. On the
// graph's canvas a shaded band over the boost's range with a line at its peak (a bar at
// the right edge when the peak is above 20 kHz); over the graph a capsule, the chip, whose
// caption names the range and the stage that boosts, glowing at each clip and fading to
// its resting strength over the report's hold time. Plain functions; main thread (they
// paint).

#include <optional>
#include <string>

#include <QLocale>
#include <QPainter>
#include <QSizeF>

#include "app/ui/graph/graph_scale.h"
#include "app/ui/kit/theme/theme.h"
#include "app/wire/clipping.h"

namespace korvel::app::ui::ClipMarker {

// A range in Hz as text: "60–200 Hz", "500 Hz–2 kHz", "1–1.5 kHz".
std::string span(double low, double high, const QLocale& locale);
// "Clipping · loudest boost " with where and which stage, or that no boost is to blame.
std::string caption(const std::optional<BoostRegion>& region, const QLocale& locale);
// The shading and peak line on the canvas; nothing without a region.
void draw(QPainter& painter, const GraphScale& scale, const std::optional<BoostRegion>& region, Appearance appearance);
// The chip's size for a caption, and the chip itself with its centre at `centre`;
// `highlight` in 0…1 (1 just after a clip).
QSizeF chipSize(const std::string& caption);
void chip(QPainter& painter, QPointF centre, const std::string& caption, double highlight, Appearance appearance);
// The highlight `seconds` after the clip for a hold of `holdMs`: from 1 down to 0 over the
// hold, 0 without a hold.
double highlight(double seconds, std::optional<std::int64_t> holdMs);

}  // namespace korvel::app::ui::ClipMarker
