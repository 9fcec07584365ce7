#pragma once
// Draws the soft drop shadow of a `Theme::Shadow` under a shape: the shape blurred by the
// shadow's radius, moved down by its `y`, in its colour.

#include <QPainter>
#include <QPainterPath>

#include "app/ui/kit/theme/theme.h"

namespace korvel::app::ui {

void paintShadow(QPainter& painter, const QPainterPath& shape, const Theme::Shadow& shadow, double strength = 1);

}  // namespace korvel::app::ui
