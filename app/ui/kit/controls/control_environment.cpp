#include "app/ui/kit/controls/control_environment.h"

#include <QVariant>

namespace korvel::app::ui {

namespace {
constexpr const char* kForced = "korvel.forcedControlState";
constexpr const char* kBusy = "korvel.controlBusy";
bool reduced = false;
bool keyboardAccess = true;

QVariant nearest(const QWidget* widget, const char* name) {
    for (const QWidget* at = widget; at; at = at->parentWidget()) {
        QVariant value = at->property(name);
        if (value.isValid()) return value;
    }
    return {};
}

void redrawInside(QWidget* widget) {
    widget->update();
    for (QWidget* child : widget->findChildren<QWidget*>()) child->update();
}
}  // namespace

void ControlEnvironment::force(QWidget* widget, std::optional<ControlState> state) {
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
bool ControlEnvironment::fullKeyboardAccess() {
    return keyboardAccess;
}
void ControlEnvironment::setFullKeyboardAccess(bool on) {
    keyboardAccess = on;
}

}  // namespace korvel::app::ui
