/*
 * Settings travel as dynamic properties: a writer stores a value on one widget and repaints
 * everything under it, and a reader climbs from its own widget to the nearest ancestor that
 * carries the property. The user's settings are plain flags shared by the whole process, read when
 * next asked for, so setting one repaints nothing by itself. Keyboard use is learned by a single
 * event filter on the application, made by the first call that needs it; it keeps the time of the
 * last key press and a mark on each window that decides the focus ring.
 */
#include "app/ui/kit/controls/control_environment.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QKeyEvent>
#include <QVariant>

namespace korvel::app::ui {

namespace {
constexpr const char* kForced = "korvel.forcedControlState";
constexpr const char* kBusy = "korvel.controlBusy";
constexpr const char* kKeyboardUsed = "korvel.keyboardUsed";
bool reduced = false;
bool keyboardAccess = true;
bool alwaysBars = false;

// Starts at the widget itself and stops at the first valid value. An invalid one counts as not
// set, so clearing an inner setting lets an outer one show through again.
QVariant nearest(const QWidget* widget, const char* name) {
    for (const QWidget* at = widget; at; at = at->parentWidget()) {
        QVariant value = at->property(name);
        if (value.isValid()) return value;
    }
    return {};
}

// Notes when the last key press came, and forgets it at the next pointer press; and, per
// window, whether the keyboard was used there since the last pointer press in it.
class KeyWatch final : public QObject {
public:
    // Each key press restarts the clock, and a pointer press or release drops key_, so a click 100
    // ms after a key does not count as keyboard input.
    bool recent() const { return key_ && since_.isValid() && since_.elapsed() < 320; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
            case QEvent::KeyPress:
                key_ = true;
                since_.start();
                // A modifier alone does not bring up the ring, so holding Shift for a click leaves
                // it as it was; the press still counts for recent().
                if (!modifierOnly(static_cast<QKeyEvent*>(event)->key())) used(watched, true);
                break;
            case QEvent::MouseButtonPress:
            case QEvent::TouchBegin:
                used(watched, false);
                key_ = false;
                break;
            case QEvent::MouseButtonRelease:
                key_ = false;
                break;
            default: break;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    static bool modifierOnly(int key) {
        return key == Qt::Key_Shift || key == Qt::Key_Control || key == Qt::Key_Alt || key == Qt::Key_Meta ||
               key == Qt::Key_AltGr || key == Qt::Key_Super_L || key == Qt::Key_Super_R;
    }
    // The keyboard used in the window of `watched`, or not since a press of the pointer:
    // the focused control's ring shows or goes.
    static void used(QObject* watched, bool on) {
        // A filter on the application also sees events sent to objects that are not widgets, and
        // those have no window to mark.
        if (!watched->isWidgetType()) return;
        QWidget* window = static_cast<QWidget*>(watched)->window();
        // An unset property reads as false. Leaving early when nothing changes spares a repaint on
        // every key typed.
        if (window->property(kKeyboardUsed).toBool() == on) return;
        window->setProperty(kKeyboardUsed, on);
        if (QWidget* focused = window->focusWidget()) focused->update();
    }
    bool key_ = false;
    QElapsedTimer since_;
};

KeyWatch* keyWatch() {
    static KeyWatch* watch = [] {
        auto* w = new KeyWatch;
        if (qApp) {
            w->setParent(qApp);
            qApp->installEventFilter(w);
        }
        return w;
    }();
    return watch;
}

void redrawInside(QWidget* widget) {
    widget->update();
    for (QWidget* child : widget->findChildren<QWidget*>()) child->update();
}
}  // namespace

void ControlEnvironment::force(QWidget* widget, std::optional<ControlState> state) {
    // Setting an invalid QVariant removes a dynamic property, which is how a forced state is
    // lifted.
    widget->setProperty(kForced, state ? QVariant(static_cast<int>(*state)) : QVariant());
    redrawInside(widget);
}

std::optional<ControlState> ControlEnvironment::forced(const QWidget* widget) {
    QVariant value = nearest(widget, kForced);
    if (!value.isValid()) return std::nullopt;
    return static_cast<ControlState>(value.toInt());
}

void ControlEnvironment::setBusy(QWidget* widget, std::optional<QString> text) {
    widget->setProperty(kBusy, text ? QVariant(*text) : QVariant());
    redrawInside(widget);
    // The busy text stands in for the label and may differ in width, so the layout has to measure
    // again.
    widget->updateGeometry();
}

std::optional<QString> ControlEnvironment::busy(const QWidget* widget) {
    QVariant value = nearest(widget, kBusy);
    if (!value.isValid()) return std::nullopt;
    return value.toString();
}

bool ControlEnvironment::reduceMotion() {
    return reduced;
}
void ControlEnvironment::setReduceMotion(bool on) {
    reduced = on;
}
bool ControlEnvironment::keyPressJustNow() { return keyWatch()->recent(); }
void ControlEnvironment::watchKeyPresses() { keyWatch(); }
bool ControlEnvironment::focusShown(const QWidget* widget) {
    if (!widget->hasFocus() || !keyboardAccess) return false;
    // Starts the watch if nothing has yet; keys pressed before that moment left no mark on the
    // window.
    keyWatch();
    return widget->window()->property(kKeyboardUsed).toBool();
}
bool ControlEnvironment::fullKeyboardAccess() {
    return keyboardAccess;
}
void ControlEnvironment::setFullKeyboardAccess(bool on) {
    keyboardAccess = on;
}
bool ControlEnvironment::alwaysShowScrollBars() {
    return alwaysBars;
}
void ControlEnvironment::setAlwaysShowScrollBars(bool on) {
    alwaysBars = on;
}

}  // namespace korvel::app::ui
