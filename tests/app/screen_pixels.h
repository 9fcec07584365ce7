#pragma once
// What the X server shows on the screen, read as a user's eye would see it: the root
// window's pixels (GetImage on the root), over the application's own connection, so that
// every drawing request Qt sent before is done by the time they are read. Tools that read
// the screen window by window (xwd, import) paste each window that has a colormap of its
// own over the others, and show a Qt window over another Qt window as black on a server
// without a compositor, though the screen shows it drawn: tests read the root whole.
// Also paints the root a colour of its own (Xvfb's is black, which hides a black hole in a
// window against it). Main thread only.

#include <cstdlib>

#include <QColor>
#include <QGuiApplication>
#include <QImage>
#include <QRect>

#include <xcb/xcb.h>

namespace korvel::app::testing {

inline xcb_connection_t* qtConnection() {
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    auto* native = app ? app->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return native ? native->connection() : nullptr;
}

inline xcb_window_t rootWindow(xcb_connection_t* c) { return xcb_setup_roots_iterator(xcb_get_setup(c)).data->root; }

// The screen's pixels in `area` (global coordinates), opaque RGB, read over `c` (the
// application's own connection unless told); a null image when there is no X server or
// the area is off the screen.
inline QImage screenPixels(const QRect& area, xcb_connection_t* c = qtConnection()) {
    if (!c || area.isEmpty()) return {};
    auto* reply = xcb_get_image_reply(c,
                                      xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, rootWindow(c), area.x(), area.y(),
                                                    area.width(), area.height(), ~0u),
                                      nullptr);
    if (!reply) return {};
    QImage image;
    // A 24-bit screen's pixels are 32-bit words, blue in the lowest byte, as Format_RGB32.
    if (reply->depth == 24 &&
        xcb_get_image_data_length(reply) >= static_cast<int>(area.width() * area.height() * 4))
        image = QImage(xcb_get_image_data(reply), area.width(), area.height(), area.width() * 4, QImage::Format_RGB32)
                    .copy();
    std::free(reply);
    return image;
}

// Paints the root window `colour` (what shows where no window is) and waits until the
// server has done it.
inline void paintRoot(const QColor& colour) {
    xcb_connection_t* c = qtConnection();
    if (!c) return;
    const xcb_window_t root = rootWindow(c);
    const std::uint32_t pixel = colour.rgb() & 0xffffffu;
    xcb_change_window_attributes(c, root, XCB_CW_BACK_PIXEL, &pixel);
    xcb_clear_area(c, 0, root, 0, 0, 0, 0);
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

}  // namespace korvel::app::testing
