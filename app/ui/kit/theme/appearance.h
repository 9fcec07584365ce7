#pragma once
// Which appearance a widget is drawn in. A window (or any widget above the one drawn) may
// be forced to one appearance; otherwise "KORVEL_APPEARANCE" forces the whole run ("dark"
// dark, any other value light); otherwise the application's choice holds; otherwise the
// desktop's colour scheme, as the desktop says it or, when it says nothing, by the
// lightness of the application's window colour. A
// swatch is resolved each time it is drawn, so it follows its window. Main thread only.

#include <optional>
#include <string>

#include <QWidget>

#include "app/ui/kit/theme/theme.h"

namespace korvel::app::ui {

struct Appearances {
    // The appearance `widget` is drawn in.
    static Appearance of(const QWidget* widget);
    // Forces `widget` and everything inside it to an appearance (none: inherit again), and
    // redraws them.
    static void force(QWidget* widget, std::optional<Appearance> appearance);
    // The application's choice (none: the desktop's); redraws every widget.
    static void choose(std::optional<Appearance> appearance);
    // What "KORVEL_APPEARANCE" forces, read once.
    static std::optional<Appearance> forcedByEnvironment();
    static std::optional<Appearance> forcedBy(const std::optional<std::string>& variable);
    // The desktop's colour scheme: the one the desktop said it prefers, else the lightness
    // of the application's window colour.
    static Appearance desktop();
    // What the desktop says it prefers (none: it says nothing); redraws every widget.
    static void setDesktop(std::optional<Appearance> preferred);
    // Gives `widget` and everything inside it the brand's tint (the highlight and link
    // colours of standard widgets), decided again whenever its appearance is forced or
    // chosen anew.
    static void tint(QWidget* widget);
};

}  // namespace korvel::app::ui
