#pragma once
// How a row comes into a window that is on screen: it fades in once whatever left has
// gone, sliding 6 points down into place (only fading under reduced motion), on the
// window's frame source. In a window that is not on screen it simply shows; a row that
// goes simply hides. Main thread only.

class QWidget;

namespace korvel::app::ui {

// Shows or hides `widget`, revealing it when it comes.
void reveal(QWidget* widget, bool shown);
// Whether `widget` is still on its way in, and how far (1 once in place).
bool revealing(const QWidget* widget);
double revealed(const QWidget* widget);

}  // namespace korvel::app::ui
