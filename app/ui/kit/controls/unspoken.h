#pragma once
// A widget that assistive technology passes over: drawn for the eye only (the full stop
// after a link, which a screen reader would otherwise speak on its own). Main thread only.

class QWidget;

namespace korvel::app::ui {

void unspoken(QWidget* widget);
bool isUnspoken(const QWidget* widget);

}  // namespace korvel::app::ui
