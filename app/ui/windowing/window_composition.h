#pragma once
// `WindowComposition`: how the screen shows a frameless window of ours whose face is a
// rounded shape inside a transparent margin (the panel, the volume display). Where a
// compositing manager runs, the margin is see-through and carries the face's shadow; where
// none runs, a transparent pixel comes out black, so the window is cut to its face (it
// draws the face opaque, without a shadow). Where the desktop also blurs behind a window
// that asks, the face may be a translucent material over the blurred desktop. Asked of the
// X server each time (a compositor may start or stop while korvel runs); other platforms
// always compose and blur nothing. Main thread only.

#include <QRegion>

class QPainterPath;
class QWidget;

namespace korvel::app::ui {

struct WindowComposition {
    bool translucent = true;  // transparent pixels show what lies behind the window
    bool blurs = false;       // and the desktop blurs it behind a window that asks

    // For the screen `window` (a top-level widget) is on; makes its native window.
    static WindowComposition of(QWidget& window);
    // The pixels of `face`, a shape in the window's own coordinates, as the server cuts a
    // window: every pixel more than half inside it.
    static QRegion pixelsOf(const QPainterPath& face);
    // Cuts `window` to `face` when the screen cannot show its margin, shows it whole
    // otherwise. The widget's own drawing (and so a grab of it) is left as it is.
    void shape(QWidget& window, const QRegion& face) const;
    // Asks the desktop to blur behind `region` of `window`; an empty region takes it back.
    static void blurBehind(QWidget& window, const QRegion& region);
    // Tells the desktop that `window` draws its own shadow in the margin round `face` (its
    // own coordinates), so a compositor casts no second one round the whole window: on the
    // window, and on each frame a window manager puts it in as it comes; an empty face
    // takes it back.
    static void ownShadow(QWidget& window, const QRect& face);

    bool operator==(const WindowComposition&) const = default;
};

}  // namespace korvel::app::ui
