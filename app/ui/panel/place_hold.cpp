#include "app/ui/panel/place_hold.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <utility>

#include <QGuiApplication>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

namespace korvel::app {

namespace {

constexpr int kInsistence = 20;  // moves in a row the window system may make before it keeps its way
constexpr std::chrono::seconds kInARow{1};

}  // namespace

PlaceHold::PlaceHold(QWidget& window, std::function<Clock::time_point()> now) : window_(window), now_(std::move(now)) {
    if (auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr) {
        x_ = x11->connection();
        qApp->installNativeEventFilter(this);
    }
}

PlaceHold::~PlaceHold() {
    if (x_ && qApp) qApp->removeNativeEventFilter(this);
}

void PlaceHold::hold(QPoint at) {
    at_ = at;
    putBack_ = 0;
    heardSincePutBack_ = true;
    lookLater();
}

bool PlaceHold::nativeEventFilter(const QByteArray& type, void* message, qintptr*) {
    if (!at_ || type != "xcb_generic_event_t") return false;
    const WId id = window_.internalWinId();
    if (id == 0) return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    xcb_window_t about = XCB_WINDOW_NONE;
    switch (event->response_type & 0x7f) {
    case XCB_CONFIGURE_NOTIFY: about = reinterpret_cast<const xcb_configure_notify_event_t*>(event)->window; break;
    case XCB_MAP_NOTIFY: about = reinterpret_cast<const xcb_map_notify_event_t*>(event)->window; break;
    case XCB_REPARENT_NOTIFY: about = reinterpret_cast<const xcb_reparent_notify_event_t*>(event)->window; break;
    default: return false;
    }
    if (about != static_cast<xcb_window_t>(id)) return false;
    // Each event carries the number of the last request the server had done when it made
    // it: one made before the way back was done tells of the move already put back.
    if (!heardSincePutBack_ && static_cast<std::int16_t>(event->sequence - static_cast<std::uint16_t>(putBackRequest_)) >= 0)
        heardSincePutBack_ = true;
    lookLater();
    return false;
}

void PlaceHold::lookLater() {
    if (!at_ || std::exchange(looking_, true)) return;
    QTimer::singleShot(0, &window_, [this] { look(); });
}

void PlaceHold::look() {
    looking_ = false;
    if (!at_ || !window_.isVisible()) return;
    const std::optional<QPoint> now = seen();
    if (!now || *now == *at_) return;
    // A busy window manager carries out the way back late, and what it told of the move
    // meanwhile is no new move: the way back's own events will come.
    if (!heardSincePutBack_) return;
    const Clock::time_point at = now_();
    if (at - lastPutBack_ > kInARow) putBack_ = 0;
    if (putBack_ >= kInsistence) return;
    ++putBack_;
    lastPutBack_ = at;
    putBack();
}

std::optional<QPoint> PlaceHold::seen() const {
    QWindow* window = window_.windowHandle();
    if (!window) return std::nullopt;
    if (!x_) return window->position();
    const auto id = static_cast<xcb_window_t>(window_.internalWinId());
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(x_)).data->root;
    auto* reply = xcb_translate_coordinates_reply(x_, xcb_translate_coordinates(x_, id, root, 0, 0), nullptr);
    if (!reply) return std::nullopt;
    const double scale = window->devicePixelRatio();
    const QPoint at(static_cast<int>(std::lround(reply->dst_x / scale)), static_cast<int>(std::lround(reply->dst_y / scale)));
    std::free(reply);
    return at;
}

void PlaceHold::putBack() {
    QWindow* window = window_.windowHandle();
    if (!x_) {
        window->setPosition(*at_);
        return;
    }
    // Straight to the server: Qt would take the place it last asked for as the window's own
    // and ask nothing.
    const double scale = window->devicePixelRatio();
    const std::uint32_t to[] = {static_cast<std::uint32_t>(std::lround(at_->x() * scale)),
                                static_cast<std::uint32_t>(std::lround(at_->y() * scale))};
    putBackRequest_ = xcb_configure_window(x_, static_cast<xcb_window_t>(window_.internalWinId()),
                                           XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, to)
                          .sequence;
    heardSincePutBack_ = false;
    xcb_flush(x_);
}

}  // namespace korvel::app
