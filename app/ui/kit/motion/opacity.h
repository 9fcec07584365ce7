#pragma once
// Draws a widget and everything inside it at an opacity, for fades; at 1 it is drawn as
// it is, without an effect. Main thread only.

class QWidget;

namespace korvel::app::ui {

void setOpacity(QWidget* widget, double opacity);
// The opacity a widget is drawn at now (1 without an effect).
double opacityOf(const QWidget* widget);

}  // namespace korvel::app::ui
