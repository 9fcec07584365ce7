#pragma once
// What the X server shows on the screen, read as a user's eye would see it: the root
// window's pixels (GetImage on the root), over the application's own connection, so that
// every drawing request Qt sent before is done by the time they are read. Tools that read
// the screen window by window (xwd, import) paste each window that has a colormap of its
// own over the others, and show a Qt window over another Qt window as black on a server
// without a compositor, though the screen shows it drawn: tests read the root whole.
// Also paints the root a colour of its own (Xvfb's is black, which hides a black hole in a
// window against it), reads the frame buffer as ffmpeg's x11grab does (what a compositing
// manager shows included), and runs a compositing manager (picom). Main thread only.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <QColor>
#include <QGuiApplication>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QSize>

#include <xcb/xcb.h>

namespace korvel::app::testing {

inline xcb_connection_t* qtConnection() {
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    auto* native = app ? app->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return native ? native->connection() : nullptr;
}

inline xcb_window_t rootWindow(xcb_connection_t* c) { return xcb_setup_roots_iterator(xcb_get_setup(c)).data->root; }

// Where the X server has `window`'s top left corner on the screen (what the user sees, not
// what Qt last heard); -1,-1 when it cannot say.
inline QPoint serverPlace(WId window, xcb_connection_t* c = qtConnection()) {
    if (!c) return QPoint(-1, -1);
    auto* reply = xcb_translate_coordinates_reply(
        c, xcb_translate_coordinates(c, static_cast<xcb_window_t>(window), rootWindow(c), 0, 0), nullptr);
    const QPoint place = reply ? QPoint(reply->dst_x, reply->dst_y) : QPoint(-1, -1);
    std::free(reply);
    return place;
}

// The size the X server has `window` at (what the user sees, not what Qt last heard); an
// empty size when it cannot say.
inline QSize serverSize(WId window, xcb_connection_t* c = qtConnection()) {
    if (!c) return {};
    auto* geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, static_cast<xcb_window_t>(window)), nullptr);
    const QSize size = geometry ? QSize(geometry->width, geometry->height) : QSize();
    std::free(geometry);
    return size;
}

// Where the X server has the whole of `window`'s top-level on the screen: the window
// manager's frame (title bar and borders) when one frames it, else the window itself; an
// empty rectangle when it cannot say.
inline QRect serverFrame(WId window, xcb_connection_t* c = qtConnection()) {
    if (!c) return {};
    const xcb_window_t root = rootWindow(c);
    auto top = static_cast<xcb_window_t>(window);
    for (int depth = 0; depth < 16; ++depth) {
        auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, top), nullptr);
        if (!tree) return {};
        const xcb_window_t parent = tree->parent;
        std::free(tree);
        if (parent == root || parent == XCB_NONE) break;
        top = parent;
    }
    auto* geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, top), nullptr);
    if (!geometry) return {};
    const int border = geometry->border_width;
    const QRect frame(serverPlace(top, c) - QPoint(border, border),
                      QSize(geometry->width + 2 * border, geometry->height + 2 * border));
    std::free(geometry);
    return frame;
}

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

// The frame buffer's pixels in `area` (global coordinates), as ffmpeg's x11grab reads them
// from the display in DISPLAY; a null image when ffmpeg is missing, reads nothing or has
// not read the frame in 30 s.
inline QImage grabbedPixels(const QRect& area) {
    const char* display = std::getenv("DISPLAY");
    if (!display || area.isEmpty()) return {};
    const std::string command = "timeout 30 ffmpeg -loglevel error -nostdin -f x11grab -draw_mouse 0 -video_size " +
                                std::to_string(area.width()) + "x" + std::to_string(area.height()) + " -i " + display +
                                "+" + std::to_string(area.x()) + "," + std::to_string(area.y()) +
                                " -frames:v 1 -f rawvideo -pix_fmt rgb24 - 2>/dev/null";
    FILE* out = ::popen(command.c_str(), "r");
    if (!out) return {};
    const std::size_t wanted = static_cast<std::size_t>(area.width()) * static_cast<std::size_t>(area.height()) * 3;
    std::vector<unsigned char> bytes(wanted);
    std::size_t got = 0;
    while (got < wanted) {
        const std::size_t n = std::fread(bytes.data() + got, 1, wanted - got, out);
        if (n == 0) break;
        got += n;
    }
    ::pclose(out);
    if (got != wanted) return {};
    return QImage(bytes.data(), area.width(), area.height(), area.width() * 3, QImage::Format_RGB888)
        .convertToFormat(QImage::Format_RGB32);
}

// A compositing manager (picom, reading the configuration file `config`) on the display in
// DISPLAY, until this goes; `running()` once it owns the screen's _NET_WM_CM_S0.
class Compositor {
public:
    explicit Compositor(const std::string& config) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        std::vector<std::string> args{"picom", "--config", config};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawnp(&pid_, "picom", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        // Claiming the screen takes it a moment, longer on a busy machine: up to thirty
        // seconds, asked every 20 ms.
        for (int i = 0; pid_ > 0 && i < 1500 && !running(); ++i) ::usleep(20000);
    }
    ~Compositor() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    Compositor(const Compositor&) = delete;
    Compositor& operator=(const Compositor&) = delete;
    // Owning the selection, and still running: picom takes it before it sets up its
    // drawing, and quits when that fails.
    bool running() {
        xcb_connection_t* c = qtConnection();
        if (!c || pid_ <= 0) return false;
        if (::waitpid(pid_, nullptr, WNOHANG) != 0) {
            pid_ = -1;
            return false;
        }
        const char* name = "_NET_WM_CM_S0";
        auto* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
        if (!atom) return false;
        auto* owner = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom->atom), nullptr);
        const bool owned = owner && owner->owner != XCB_WINDOW_NONE;
        std::free(owner);
        std::free(atom);
        return owned;
    }

private:
    pid_t pid_ = -1;
};

}  // namespace korvel::app::testing
