#pragma once
// How a row comes into and goes from a window that is on screen: it comes fading in once
// whatever left has gone, sliding 6 points down into place (only fading under reduced
// motion); it goes fading out where it was drawn while the rest closes up at once. Both
// run on the window's frame source. In a window that is not on screen a row simply shows
// or hides. Main thread only.

class QWidget;

namespace korvel::app::ui {

struct Transition;

// Shows or hides `widget`, revealing it when it comes.
void reveal(QWidget* widget, bool shown);
// The same with another transition: `Transition::fadeThrough()` has a view come only once
// the one it replaces has gone; an immediate one (every motion of length 0) simply shows
// or hides.
void reveal(QWidget* widget, bool shown, const Transition& transition);
// Whether `widget` is still on its way in, and how far (1 once in place).
bool revealing(const QWidget* widget);
double revealed(const QWidget* widget);
// The picture of a row that went, while it fades out over its parent (null once gone).
QWidget* going(const QWidget* parent);

}  // namespace korvel::app::ui
