#include "app/ui/panel/outside_presses.h"

#include <QApplication>
#include <QInputEvent>
#include <QWidget>
#include <QWindow>

namespace korvel::app {

OutsidePresses::OutsidePresses(QWidget& panel, std::function<void(std::optional<double>)> pressed)
    : panel_(panel), pressed_(std::move(pressed)) {
    QCoreApplication::instance()->installEventFilter(this);
    // korvel lost the keyboard to another program: the press went somewhere else.
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        state_ = QObject::connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState now) {
            if (now != Qt::ApplicationActive && panel_.isVisible()) pressed_(std::nullopt);
        });
}

OutsidePresses::~OutsidePresses() {
    QObject::disconnect(state_);
    if (QCoreApplication* app = QCoreApplication::instance()) app->removeEventFilter(this);
}

bool OutsidePresses::ownWindow(const QWindow* window) const {
    const QWindow* mine = panel_.windowHandle();
    for (const QWindow* up = window; up; up = up->transientParent())
        if (up == mine) return true;
    return false;
}

bool OutsidePresses::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::NonClientAreaMouseButtonPress && type != QEvent::TouchBegin &&
        type != QEvent::TabletPress)
        return false;
    if (!panel_.isVisible()) return false;
    // A press reaches the window first, then its widget: either tells where it landed.
    bool own = false;
    const QWindow* window = qobject_cast<QWindow*>(watched);
    QWidget* widget = nullptr;
    if (watched->isWidgetType()) {
        widget = static_cast<QWidget*>(watched)->window();
        window = widget->windowHandle();
    } else if (window) {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->windowHandle() == window) widget = top;
    } else {
        return false;
    }
    // A pop-up of the panel's widgets is a window of its own, parented to one of them.
    for (QWidget* up = widget; up && !own; up = up->parentWidget()) own = up == &panel_;
    own = own || (window && ownWindow(window));
    if (own) return false;
    pressed_(static_cast<double>(static_cast<QInputEvent*>(event)->timestamp()));
    return false;
}

}  // namespace korvel::app
