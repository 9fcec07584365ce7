/*
 * Turns a stored or forced choice of appearance into the kit's appearance and the Qt palette. Text
 * is parsed into a choice, `apply` lets the forced one win and passes the result to the `set`
 * hook, and `qt`, which fits that hook, changes the application itself. `launchForced` is read on
 * each `apply`, so it has to be filled before the first one.
 */
#include "app/desktop/appearance.h"

#include <QApplication>
#include <QPalette>
#include <QStyle>

#include "app/ui/kit/theme/appearance.h"

namespace korvel::app {

// Starts as a function that does nothing, since calling an empty `std::function` throws.
std::function<void(std::optional<AppearanceSetting::Choice>)> AppearanceSetting::set = [](std::optional<Choice>) {};
std::optional<AppearanceSetting::Choice> AppearanceSetting::launchForced;

std::optional<AppearanceSetting::Choice> AppearanceSetting::fromRaw(const std::string& raw) {
    if (raw == "system") return Choice::system;
    if (raw == "light") return Choice::light;
    if (raw == "dark") return Choice::dark;
    return std::nullopt;
}

// A missing value and an unknown one end alike: "Dark" with a capital matches nothing in
// `fromRaw`, so the result is `system`.
AppearanceSetting::Choice AppearanceSetting::fromDefaults(const Defaults& defaults) {
    auto raw = defaults.text("appearance");
    auto choice = raw ? fromRaw(*raw) : std::nullopt;
    return choice.value_or(Choice::system);
}

// Only an unset variable forces nothing; an empty value, or even "system", gives light.
std::optional<AppearanceSetting::Choice> AppearanceSetting::forcedBy(const std::optional<std::string>& variable) {
    if (!variable) return std::nullopt;
    return *variable == "dark" ? Choice::dark : Choice::light;
}

void AppearanceSetting::apply(Choice choice) {
    // With dark forced, a choice of light still hands on dark; with nothing forced, `system`
    // becomes an empty optional.
    Choice effective = launchForced.value_or(choice);
    set(effective == Choice::system ? std::nullopt : std::optional<Choice>(effective));
}

void AppearanceSetting::qt(std::optional<Choice> choice) {
    if (!qApp) return;
    std::optional<ui::Appearance> picked;
    if (choice == Choice::dark) picked = ui::Appearance::dark;
    if (choice == Choice::light) picked = ui::Appearance::light;
    // The standard widgets follow what the kit draws: the choice, else the desktop's scheme.
    const bool dark = picked.value_or(ui::Appearances::desktop()) == ui::Appearance::dark;
    // Starting from the style's own palette, not the current one, keeps dark colours from staying
    // behind after a switch to light.
    QPalette palette = QApplication::style()->standardPalette();
    if (dark) {
        palette.setColor(QPalette::Window, QColor(0x2B, 0x2D, 0x31));
        palette.setColor(QPalette::WindowText, QColor(0xEC, 0xEE, 0xF0));
        palette.setColor(QPalette::Base, QColor(0x1F, 0x21, 0x24));
        palette.setColor(QPalette::AlternateBase, QColor(0x2B, 0x2D, 0x31));
        palette.setColor(QPalette::Text, QColor(0xEC, 0xEE, 0xF0));
        palette.setColor(QPalette::Button, QColor(0x35, 0x38, 0x3D));
        palette.setColor(QPalette::ButtonText, QColor(0xEC, 0xEE, 0xF0));
        palette.setColor(QPalette::ToolTipBase, QColor(0x35, 0x38, 0x3D));
        palette.setColor(QPalette::ToolTipText, QColor(0xEC, 0xEE, 0xF0));
        palette.setColor(QPalette::Highlight, QColor(0x3D, 0x8B, 0xD9));
        palette.setColor(QPalette::HighlightedText, Qt::white);
    }
    // The kit's choice first: the palette's change then reaches every widget with the new
    // appearance in force, for those that follow it as it arrives.
    ui::Appearances::choose(picked);
    QApplication::setPalette(palette);
}

}  // namespace korvel::app
