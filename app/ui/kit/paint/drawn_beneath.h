#pragma once
// What lies beneath a widget in its window.
// `liesBeneath(widget, above)`: `widget` is drawn before `above` where they overlap: it is
// one of `above`'s ancestors, or it lies in a branch stacked below `above`'s at their
// closest common ancestor.
// `drawnBeneath(widget)`: what its window draws under `widget`'s box, as the window draws
// it there: the window's own paint and, at each level down to `widget`'s parent, that
// parent's paint and the children stacked below the next level, whole. Nothing at or
// above `widget` is drawn. An image of the box's size at the widget's pixel ratio,
// transparent where nothing draws. Main thread only.

#include <QImage>

class QWidget;

namespace korvel::app::ui {

bool liesBeneath(const QWidget& widget, const QWidget& above);
QImage drawnBeneath(const QWidget& widget);

}  // namespace korvel::app::ui
