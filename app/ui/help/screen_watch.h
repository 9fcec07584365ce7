#pragma once
// `ScreenWatch`: tells which screen a widget's window is on: first one event-loop turn
// after the widget enters a window, then whenever the window changes screen or any
// screen's size or set changes (none: the window is on no screen, or the widget has no
// window yet or has left it). It keeps no state beyond its connections. Main thread only.

#include <functional>

#include <QMetaObject>
#include <QObject>
#include <QPointer>

class QScreen;
class QWidget;
class QWindow;

namespace korvel::app::ui {

class ScreenWatch final : public QObject {
public:
    // Watches `probe`; the watch goes with it.
    ScreenWatch(QWidget* probe, std::function<void(QScreen*)> changed);
    std::function<void(QScreen*)> changed;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rewatch();
    void report();
    QWidget* probe_;
    QPointer<QWindow> window_;
    QMetaObject::Connection windowWatch_;
};

}  // namespace korvel::app::ui
