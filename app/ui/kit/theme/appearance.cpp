/*
 * Decides which appearance holds for a widget and keeps the colours of tinted widgets in step with
 * it. Two kinds of state feed the answer: dynamic properties on the widgets themselves, and two
 * values for the whole application, its choice and the desktop's preference. Tinted widgets get a
 * new palette when either changes, because a palette stores a finished colour and would otherwise
 * keep the old one.
 */
#include "app/ui/kit/theme/appearance.h"

#include <cstdlib>

#include <QApplication>
#include <QPalette>

namespace korvel::app::ui {

namespace {
constexpr const char* kForced = "korvel.appearance";
constexpr const char* kTinted = "korvel.brandTint";
std::optional<Appearance> chosen;
std::optional<Appearance> desktopPreferred;

void retint(QWidget* widget) {
    QPalette palette = widget->palette();
    QColor tint = Theme::brandTint(Appearances::of(widget));
    palette.setColor(QPalette::Highlight, tint);
    palette.setColor(QPalette::Link, tint);
    widget->setPalette(palette);
}

void redrawAll() {
    for (QWidget* widget : QApplication::allWidgets()) {
        if (widget->property(kTinted).toBool()) retint(widget);
        widget->update();
    }
}

void retintInside(QWidget* widget) {
    // findChildren leaves out the widget itself, so it is handled first.
    if (widget->property(kTinted).toBool()) retint(widget);
    for (QWidget* child : widget->findChildren<QWidget*>())
        if (child->property(kTinted).toBool()) retint(child);
}
}  // namespace

std::optional<Appearance> Appearances::forcedBy(const std::optional<std::string>& variable) {
    if (!variable) return std::nullopt;
    return *variable == "dark" ? Appearance::dark : Appearance::light;
}

std::optional<Appearance> Appearances::forcedByEnvironment() {
    static const std::optional<Appearance> forced = [] {
        const char* raw = std::getenv("KORVEL_APPEARANCE");
        return forcedBy(raw ? std::optional<std::string>(raw) : std::nullopt);
    }();
    return forced;
}

void Appearances::setDesktop(std::optional<Appearance> preferred) {
    desktopPreferred = preferred;
    redrawAll();
}

Appearance Appearances::desktop() {
    if (desktopPreferred) return *desktopPreferred;
    QColor window = QGuiApplication::palette().color(QPalette::Window);
    return window.lightnessF() < 0.5 ? Appearance::dark : Appearance::light;
}

Appearance Appearances::of(const QWidget* widget) {
    for (const QWidget* at = widget; at; at = at->parentWidget()) {
        // The nearest widget with the property wins: one forced light inside a window forced dark
        // is light. A null `widget` skips the walk and gets the application-wide answer.
        QVariant value = at->property(kForced);
        if (value.isValid()) return value.toInt() == 0 ? Appearance::dark : Appearance::light;
    }
    if (auto forced = forcedByEnvironment()) return *forced;
    return chosen.value_or(desktop());
}

void Appearances::force(QWidget* widget, std::optional<Appearance> appearance) {
    // An invalid QVariant removes the property, so the walk in `of` passes this widget by and goes
    // on to its parent.
    widget->setProperty(kForced, appearance ? QVariant(*appearance == Appearance::dark ? 0 : 1) : QVariant());
    for (QWidget* above = widget; above; above = above->parentWidget())
        if (above->property(kTinted).toBool()) retint(above);
    retintInside(widget);
    widget->update();
    for (QWidget* child : widget->findChildren<QWidget*>()) child->update();
}

void Appearances::choose(std::optional<Appearance> appearance) {
    chosen = appearance;
    redrawAll();
}

void Appearances::tint(QWidget* widget) {
    // Marked for good: later changes find the widget by this property and tint it again.
    widget->setProperty(kTinted, true);
    retint(widget);
}

}  // namespace korvel::app::ui
