#pragma once
// Draws a widget and everything inside it scaled about its centre, for the slight shrink of
// a pressed card; at 1 it is drawn as it is, without an effect. Main thread only.

class QWidget;

namespace korvel::app::ui {

void setScale(QWidget* widget, double scale);
// The scale a widget is drawn at now (1 without an effect).
double scaleOf(const QWidget* widget);

}  // namespace korvel::app::ui
