#include "app/ui/windowing/window_composition.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include <QGuiApplication>
#include <QPainterPath>
#include <QWidget>
#include <QWindow>

#include "platform/window/x11_composition.h"

namespace korvel::app::ui {

namespace {

xcb_connection_t* x11() {
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    auto* native = app ? app->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return native ? native->connection() : nullptr;
}

}  // namespace

WindowComposition WindowComposition::of(QWidget& window) {
    xcb_connection_t* connection = x11();
    if (!connection) return {};
    const auto said = platform::window::x11Composition(connection, static_cast<xcb_window_t>(window.winId()));
    return {said.composited, said.blurs};
}

QRegion WindowComposition::pixelsOf(const QPainterPath& face) {
    return QRegion(face.toFillPolygon().toPolygon(), Qt::WindingFill);
}

void WindowComposition::shape(QWidget& window, const QRegion& face) const {
    // The native window only: the widget's mask would clip its drawing too.
    window.winId();
    QWindow* handle = window.windowHandle();
    const QRegion cut = translucent ? QRegion() : face;
    if (handle && handle->mask() != cut) handle->setMask(cut);
}

void WindowComposition::blurBehind(QWidget& window, const QRegion& region) {
    xcb_connection_t* connection = x11();
    if (!connection) return;
    std::vector<platform::window::X11Rect> rects;
    for (const QRect& r : region)
        rects.push_back({r.x(), r.y(), static_cast<std::uint32_t>(r.width()), static_cast<std::uint32_t>(r.height())});
    platform::window::x11BlurBehind(connection, static_cast<xcb_window_t>(window.winId()), rects);
}

void WindowComposition::ownShadow(QWidget& window, const QRect& face) {
    xcb_connection_t* connection = x11();
    if (!connection) return;
    auto room = [](int px) { return static_cast<std::uint32_t>(std::max(px, 0)); };
    const QRect whole = window.rect();
    if (face.isEmpty())
        platform::window::x11OwnShadow(connection, static_cast<xcb_window_t>(window.winId()), 0, 0, 0, 0);
    else
        platform::window::x11OwnShadow(connection, static_cast<xcb_window_t>(window.winId()), room(face.left() - whole.left()),
                                       room(whole.right() - face.right()), room(face.top() - whole.top()),
                                       room(whole.bottom() - face.bottom()));
}

}  // namespace korvel::app::ui
