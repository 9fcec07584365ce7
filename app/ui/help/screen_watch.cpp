#include "app/ui/help/screen_watch.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>

namespace korvel::app::ui {

ScreenWatch::ScreenWatch(QWidget* probe, std::function<void(QScreen*)> changed)
    : QObject(probe), changed(std::move(changed)), probe_(probe) {
    probe->installEventFilter(this);
    rewatch();
}

bool ScreenWatch::eventFilter(QObject* watched, QEvent* event) {
    if (watched == probe_ && (event->type() == QEvent::Show || event->type() == QEvent::ParentChange)) rewatch();
    return QObject::eventFilter(watched, event);
}

void ScreenWatch::rewatch() {
    QWindow* window = probe_->window() ? probe_->window()->windowHandle() : nullptr;
    if (window == window_ && !connections_.empty()) return;
    for (const auto& c : connections_) disconnect(c);
    connections_.clear();
    window_ = window;
    if (!window) return;
    auto again = [this] { report(); };
    connections_.push_back(connect(window, &QWindow::screenChanged, this, again));
    connections_.push_back(connect(qApp, &QGuiApplication::screenAdded, this, again));
    connections_.push_back(connect(qApp, &QGuiApplication::screenRemoved, this, again));
    connections_.push_back(connect(qApp, &QGuiApplication::primaryScreenChanged, this, again));
    for (QScreen* screen : QGuiApplication::screens())
        connections_.push_back(connect(screen, &QScreen::availableGeometryChanged, this, again));
    // The first report comes one turn after entering the window.
    QMetaObject::invokeMethod(this, again, Qt::QueuedConnection);
}

void ScreenWatch::report() {
    QWindow* window = probe_->window() ? probe_->window()->windowHandle() : nullptr;
    if (changed) changed(window && window == window_ ? window->screen() : nullptr);
}

}  // namespace korvel::app::ui
