#pragma once
// `WindowPlace`: where korvel's windows open. A window that has no place of its own yet
// (none restored, none given) opens centred on the screen the pointer is on; every window,
// frame included, lies wholly inside the free part of its screen (no part under a panel
// or past an edge), made smaller when it would not fit. The window system tells a window's
// frame only once it is mapped: until then a title bar of a usual height is assumed, and
// a shown window is placed again as soon as its frame is known. Main thread only.

#include <QMargins>
#include <QRect>
#include <QSize>

class QScreen;
class QWidget;

namespace korvel::app::WindowPlace {

// The frame assumed before the window system has told it: a title bar and thin edges.
inline constexpr QMargins assumedFrame{1, 32, 1, 1};

// The screen the pointer is on, else the primary one (none without a screen at all).
QScreen* pointerScreen();
// Where a window of `size` with `frame` goes in the free part `free` of a screen: its
// frame's rectangle, centred when `centre`, else from `at` (the frame's top-left) moved the
// least that keeps it inside; a window too big is made as big as the free part allows.
QRect placed(QRect free, QSize size, QMargins frame, bool centre, QPoint at = {});
// Places `window` before it is shown: centred on the pointer's screen when it has no
// place of its own yet, inside its screen in every case.
void beforeShow(QWidget& window);
// Places a shown window inside its screen again, with the frame it now has: centred
// again when `centre`.
void keepInside(QWidget& window, bool centre = false);
// Places a sheet of `parent` before it is shown, as a sheet hangs: centred across the
// parent, its frame's top at the top of the parent's content (just under its title bar),
// inside the free part of the parent's screen. The sheet is framed as its parent is, and
// has not been shown yet.
void asSheet(QWidget& sheet, const QWidget& parent);
// Whether `beforeShow` centred the window (it had no place of its own).
bool centred(const QWidget& window);

}  // namespace korvel::app::WindowPlace
