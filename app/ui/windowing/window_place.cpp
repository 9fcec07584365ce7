#include "app/ui/windowing/window_place.h"

#include <algorithm>

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QVariant>
#include <QWidget>

namespace korvel::app::WindowPlace {

namespace {

constexpr const char* kCentred = "korvel.centred";
constexpr const char* kAsked = "korvel.askedAt";  // the frame's corner last asked for

QMargins frameOf(const QWidget& window) {
    const QRect frame = window.frameGeometry(), inner = window.geometry();
    const QMargins told(inner.left() - frame.left(), inner.top() - frame.top(), frame.right() - inner.right(),
                        frame.bottom() - inner.bottom());
    // Before the window system has framed it, a window's frame is its own rectangle.
    return told.isNull() && !window.testAttribute(Qt::WA_Mapped) ? assumedFrame : told;
}

QScreen* screenOf(const QWidget& window) {
    if (QScreen* at = QGuiApplication::screenAt(window.frameGeometry().center())) return at;
    return pointerScreen();
}

void apply(QWidget& window, QRect frame, QMargins margins) {
    const QRect inner = frame.marginsRemoved(margins);
    if (inner.size() != window.size()) window.resize(inner.size());
    // `move` places the frame's top-left corner.
    window.setProperty(kAsked, frame.topLeft());
    if (frame.topLeft() != window.frameGeometry().topLeft() || !window.testAttribute(Qt::WA_Moved))
        window.move(frame.topLeft());
}

}  // namespace

QScreen* pointerScreen() {
    if (QScreen* at = QGuiApplication::screenAt(QCursor::pos())) return at;
    return QGuiApplication::primaryScreen();
}

QRect placed(QRect free, QSize size, QMargins frame, bool centre, QPoint at) {
    const QSize room = free.size().shrunkBy(frame);
    const QSize inner = size.boundedTo(room).expandedTo(QSize(1, 1));
    const QSize outer = inner.grownBy(frame);
    QPoint corner = centre ? free.center() - QPoint(outer.width() / 2, outer.height() / 2) + QPoint(1, 1) : at;
    corner.setX(std::clamp(corner.x(), free.left(), std::max(free.left(), free.right() + 1 - outer.width())));
    corner.setY(std::clamp(corner.y(), free.top(), std::max(free.top(), free.bottom() + 1 - outer.height())));
    return QRect(corner, outer);
}

void beforeShow(QWidget& window) {
    // A window that was placed (restored, moved by its owner, or shown before) keeps its
    // place as far as the screen allows.
    const bool own = window.testAttribute(Qt::WA_Moved);
    QScreen* screen = own ? screenOf(window) : pointerScreen();
    if (!screen) return;
    window.ensurePolished();
    QSize size = window.size();
    if (!window.testAttribute(Qt::WA_Resized) && !window.isVisible()) size = window.sizeHint().expandedTo(window.minimumSize());
    const QMargins frame = frameOf(window);
    window.setProperty(kCentred, !own);
    apply(window, placed(screen->availableGeometry(), size, frame, !own, window.frameGeometry().topLeft()), frame);
}

void asSheet(QWidget& sheet, const QWidget& parent) {
    QScreen* screen = screenOf(parent);
    if (!screen) return;
    sheet.ensurePolished();
    QSize size = sheet.size();
    if (!sheet.testAttribute(Qt::WA_Resized) && !sheet.isVisible()) size = sheet.sizeHint().expandedTo(sheet.minimumSize());
    const QMargins frame = frameOf(parent);
    const QRect over = parent.frameGeometry();
    const QPoint corner(over.center().x() + 1 - (size.width() + frame.left() + frame.right()) / 2, parent.geometry().top());
    const QRect inside = placed(screen->availableGeometry(), size, frame, false, corner);
    if (inside.size() != size.grownBy(frame)) sheet.resize(inside.marginsRemoved(frame).size());
    // Not framed yet, the window is placed by its own corner, which the window manager
    // keeps as it frames it.
    sheet.move(inside.topLeft() + QPoint(frame.left(), frame.top()));
}

bool centred(const QWidget& window) { return window.property(kCentred).toBool(); }

void keepInside(QWidget& window, bool centre) {
    // While the window manager frames a window, its frame may read smaller than the window
    // itself (under openbox on a busy machine, 1 × 1 at the screen's corner for a moment):
    // a place judged by it would move the window's corner to where its centre belongs. Qt
    // meanwhile takes that frame's corner for the window's place, and its next resize would
    // ask the window manager to put the window there (past the top left edge): the place
    // asked for is asked again. The next move or resize brings the frame the window
    // manager made.
    const QRect now = window.frameGeometry();
    if (!now.contains(window.geometry())) {
        const QVariant asked = window.property(kAsked);
        if (asked.isValid() && window.pos() != asked.toPoint()) window.move(asked.toPoint());
        return;
    }
    QScreen* screen = screenOf(window);
    if (!screen || !window.isVisible()) return;
    const QMargins frame = frameOf(window);
    const QRect inside = placed(screen->availableGeometry(), window.size(), frame, centre, now.topLeft());
    if (inside != now) apply(window, inside, frame);
}

}  // namespace korvel::app::WindowPlace
