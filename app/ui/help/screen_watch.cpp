#include "app/ui/help/screen_watch.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>

namespace korvel::app::ui {

ScreenWatch::ScreenWatch(QWidget* probe, std::function<void(QScreen*)> changed)
    : QObject(probe), changed(std::move(changed)), probe_(probe) {
    // The set of screens and their sizes count whether or not the widget has a window yet
    // (a hidden top-level window is prepared for the screen it will show on).
    auto again = [this] { report(); };
    auto watchScreen = [this, again](QScreen* screen) {
        connect(screen, &QScreen::geometryChanged, this, again);
        connect(screen, &QScreen::availableGeometryChanged, this, again);
    };
    connect(qApp, &QGuiApplication::screenAdded, this, [watchScreen, again](QScreen* screen) {
        watchScreen(screen);
        again();
    });
    connect(qApp, &QGuiApplication::screenRemoved, this, again);
    connect(qApp, &QGuiApplication::primaryScreenChanged, this, again);
    for (QScreen* screen : QGuiApplication::screens()) watchScreen(screen);
    probe->installEventFilter(this);
    rewatch();
}

bool ScreenWatch::eventFilter(QObject* watched, QEvent* event) {
    if (watched == probe_ && (event->type() == QEvent::Show || event->type() == QEvent::ParentChange)) rewatch();
    return QObject::eventFilter(watched, event);
}

void ScreenWatch::rewatch() {
    QWindow* window = probe_->window() ? probe_->window()->windowHandle() : nullptr;
    if (window == window_ && windowWatch_) return;
    disconnect(windowWatch_);
    window_ = window;
    if (!window) return;
    windowWatch_ = connect(window, &QWindow::screenChanged, this, [this] { report(); });
    // The first report comes one turn after entering the window.
    QMetaObject::invokeMethod(this, [this] { report(); }, Qt::QueuedConnection);
}

void ScreenWatch::report() {
    QWindow* window = probe_->window() ? probe_->window()->windowHandle() : nullptr;
    if (changed) changed(window && window == window_ ? window->screen() : nullptr);
}

}  // namespace korvel::app::ui
