#pragma once
// The onboarding pictures' curve: the area between it and its base line tinted with the
// accent, and the curve itself stroked in the accent over it.

#include <QLineF>
#include <QPainter>
#include <QPainterPath>

#include "app/ui/kit/theme/theme.h"

namespace korvel::app::ui {

// `base` runs from the left end of the curve's base line to its right end.
void paintAccentCurve(QPainter& painter, const QPainterPath& curve, const QLineF& base, Appearance look);

}  // namespace korvel::app::ui
