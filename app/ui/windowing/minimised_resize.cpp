/*
 * Puts off a resize of a minimised window and makes it when the window is back. A true answer from
 * `holds()` records the debt and puts an event filter on the window and those it hangs from. A
 * state change, show or expose there leads, one turn of the event loop later, to `settle()`, which
 * calls `apply_` once none of them is minimised.
 */
#include "app/ui/windowing/minimised_resize.h"

#include <algorithm>

#include <QEvent>
#include <QGuiApplication>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>

#include "platform/window/x11_window_state.h"

namespace korvel::app {

namespace {

// The window and each window it is a sheet of, nearest first.
std::vector<const QWidget*> chain(const QWidget& window) {
    std::vector<const QWidget*> out;
    for (const QWidget* w = window.window(); w; w = w->parentWidget() ? w->parentWidget()->window() : nullptr) out.push_back(w);
    return out;
}

bool iconic(const QWidget& window) {
    if (window.isMinimized()) return true;
    const QWindow* handle = window.windowHandle();
    // `winId()` on a handle not yet created would create the native window, so such a window
    // counts as not iconic here.
    if (!handle || !window.testAttribute(Qt::WA_WState_Created)) return false;
    if (handle->visibility() == QWindow::Minimized) return true;
    // The window manager may have made it iconic before Qt has read it.
    if (auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>())
        return platform::window::x11WindowIconic(x11->connection(), static_cast<xcb_window_t>(handle->winId()));
    return false;
}

}  // namespace

MinimisedResize::MinimisedResize(QWidget& window, std::function<void()> apply)
    : QObject(&window), window_(window), apply_(std::move(apply)) {}

bool MinimisedResize::minimised(const QWidget& window) {
    const auto windows = chain(window);
    return std::any_of(windows.begin(), windows.end(), [](const QWidget* w) { return iconic(*w); });
}

bool MinimisedResize::holds() {
    // While `apply_` runs, `settling_` lets its own resize through. A hidden window is not held
    // either, and nothing is owed for it.
    if (settling_ || !window_.isVisible() || !minimised(window_)) return false;
    owed_ = true;
    watch();
    return true;
}

void MinimisedResize::watch() {
    std::erase_if(watched_, [](const QPointer<QWidget>& w) { return w.isNull(); });
    for (const QWidget* w : chain(window_)) {
        auto* shown = const_cast<QWidget*>(w);
        // Repeated `holds()` calls add no second filter, but a window newly joined to the chain
        // gets one.
        if (std::any_of(watched_.begin(), watched_.end(), [&](const QPointer<QWidget>& p) { return p == shown; })) continue;
        shown->installEventFilter(this);
        watched_.emplace_back(shown);
    }
}

bool MinimisedResize::eventFilter(QObject*, QEvent* event) {
    if (owed_ && (event->type() == QEvent::WindowStateChange || event->type() == QEvent::Show ||
                  event->type() == QEvent::Expose))
        // After the event: Qt takes the new state in as it delivers it.
        QTimer::singleShot(0, this, [this] { settle(); });
    return false;
}

void MinimisedResize::settle() {
    // With a sheet still iconic after its parent came back, the debt and the filters stay for the
    // next event. Several queued calls still apply once: the first clears `owed_`.
    if (!owed_ || minimised(window_)) return;
    owed_ = false;
    for (const QPointer<QWidget>& w : watched_)
        if (w) w->removeEventFilter(this);
    watched_.clear();
    settling_ = true;
    apply_();
    settling_ = false;
}

}  // namespace korvel::app
