#pragma once
// The windows that show tips, the surfaces tips appear on, and a tip as placed on one.

#include <cstdint>
#include <optional>
#include <string>

namespace korvel::app {

enum class TipWindow { panel, editor, onboarding };

struct TipSurface {
    enum class Kind { card, glance, tweak, editor, onboarding };
    Kind kind = Kind::glance;
    std::string card;  // with `card`: the card's id
    auto operator<=>(const TipSurface&) const = default;

    // The window the surface belongs to.
    TipWindow window() const {
        switch (kind) {
        case Kind::editor: return TipWindow::editor;
        case Kind::onboarding: return TipWindow::onboarding;
        default: return TipWindow::panel;
        }
    }
};

struct ShownTip {
    std::string tip;
    std::optional<std::int64_t> band;
    std::string text;
    std::string why;
    std::string key;
    TipSurface surface;
    std::optional<std::int64_t> opening;  // the opening of the window it was shown in
    bool operator==(const ShownTip&) const = default;
};

enum class SettingsTab { general, account, outputs, sound, plugins, remote, about };

}  // namespace korvel::app
