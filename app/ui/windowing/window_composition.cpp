/*
 * Fits a window with a transparent margin to what the X server says of compositing and blur. `of`
 * takes the answer, `shape` cuts the native window by it, and `blurBehind` and `ownShadow` pass
 * hints on to the desktop. Without an X connection, `of` gives the defaults and the two hints do
 * nothing. The one thing kept between calls is a marker object, a child of the window, which
 * `ownShadow` finds by name.
 */
#include "app/ui/windowing/window_composition.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include <QEvent>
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

// Keeps the frame a window manager puts the window in marked as wanting no shadow: the
// frame comes as the window is mapped and is made anew when the window manager restarts,
// and the window is exposed after each.
class FrameShadowMark final : public QObject {
public:
    explicit FrameShadowMark(QWidget& window) : QObject(&window), window_(window) {
        setObjectName(kName);
        // The native window hears of its exposure; the widget does not.
        window.winId();
        // `windowHandle()` is null for a widget without a native window, hence the `winId()` call
        // before it.
        if (QWindow* handle = window.windowHandle()) handle->installEventFilter(this);
        mark();
    }
    static constexpr const char* kName = "korvel.frameShadow";
    void takeBack() {
        if (xcb_connection_t* c = x11())
            platform::window::x11FrameWithoutShadow(c, static_cast<xcb_window_t>(window_.winId()), false, XCB_WINDOW_NONE);
        // Deletion waits for the event loop, so the filter goes now: an expose in between would
        // set the mark again.
        if (QWindow* handle = window_.windowHandle()) handle->removeEventFilter(this);
        deleteLater();
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Expose) mark();
        return false;
    }

private:
    void mark() {
        if (xcb_connection_t* c = x11())
            marked_ = platform::window::x11FrameWithoutShadow(c, static_cast<xcb_window_t>(window_.winId()), true, marked_);
    }
    QWidget& window_;
    // What the last marking call returned, handed back to the next one.
    xcb_window_t marked_ = XCB_WINDOW_NONE;
};

}  // namespace

WindowComposition WindowComposition::of(QWidget& window) {
    xcb_connection_t* connection = x11();
    if (!connection) return {};
    const auto said = platform::window::x11Composition(connection, static_cast<xcb_window_t>(window.winId()));
    return {said.composited, said.blurs};
}

QRegion WindowComposition::pixelsOf(const QPainterPath& face) {
    // `toPolygon()` rounds each point to whole pixels: an edge at 10.6 lands on 11. With winding
    // fill, overlapping parts drawn in the same direction stay filled instead of cutting a hole.
    return QRegion(face.toFillPolygon().toPolygon(), Qt::WindingFill);
}

void WindowComposition::shape(QWidget& window, const QRegion& face) const {
    // The native window only: the widget's mask would clip its drawing too.
    window.winId();
    QWindow* handle = window.windowHandle();
    // An empty region removes the mask, so a window cut earlier becomes whole again once a
    // compositor runs.
    const QRegion cut = translucent ? QRegion() : face;
    if (handle && handle->mask() != cut) handle->setMask(cut);
}

void WindowComposition::blurBehind(QWidget& window, const QRegion& region) {
    xcb_connection_t* connection = x11();
    if (!connection) return;
    std::vector<platform::window::X11Rect> rects;
    // A region iterates as rectangles that don't overlap. An empty one leaves `rects` empty, and
    // the call below is still made, to take the blur back.
    for (const QRect& r : region)
        rects.push_back({r.x(), r.y(), static_cast<std::uint32_t>(r.width()), static_cast<std::uint32_t>(r.height())});
    platform::window::x11BlurBehind(connection, static_cast<xcb_window_t>(window.winId()), rects);
}

void WindowComposition::ownShadow(QWidget& window, const QRect& face) {
    xcb_connection_t* connection = x11();
    if (!connection) return;
    // A face reaching 3 pixels past the window's edge gives -3, which unsigned would turn into a
    // huge margin; it counts as 0.
    auto room = [](int px) { return static_cast<std::uint32_t>(std::max(px, 0)); };
    // `right()` and `bottom()` name the last pixel inside, in both rectangles, so plain
    // differences are the margins: a window 300 wide ends at 299, a face 260 wide from 20 ends at
    // 279, leaving 20 on each side.
    const QRect whole = window.rect();
    auto* mark = window.findChild<FrameShadowMark*>(FrameShadowMark::kName, Qt::FindDirectChildrenOnly);
    if (face.isEmpty() && mark) mark->takeBack();
    // The window is the mark's parent and deletes it when it goes.
    if (!face.isEmpty() && !mark) new FrameShadowMark(window);
    if (face.isEmpty())
        platform::window::x11OwnShadow(connection, static_cast<xcb_window_t>(window.winId()), 0, 0, 0, 0);
    else
        platform::window::x11OwnShadow(connection, static_cast<xcb_window_t>(window.winId()), room(face.left() - whole.left()),
                                       room(whole.right() - face.right()), room(face.top() - whole.top()),
                                       room(whole.bottom() - face.bottom()));
}

}  // namespace korvel::app::ui
