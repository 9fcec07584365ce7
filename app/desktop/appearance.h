#pragma once
// The user's choice of light, dark or the system's appearance for the application's
// windows and panel: read from the defaults at launch, applied to the whole application,
// and applied again whenever the store's choice changes. "KORVEL_APPEARANCE" forces one
// appearance for the whole run ("dark" dark, anything else light). Main thread only.

#include <functional>
#include <optional>
#include <string>

#include "app/store/window_choices.h"
#include "app/support/defaults.h"

namespace korvel::app {

struct AppearanceSetting {
    using Choice = WindowChoices::Appearance;

    // Hands an appearance (none: follow the system) to the application; does nothing
    // until the application entry sets it.
    static std::function<void(std::optional<Choice>)> set;
    // The appearance forced for this run, set once at launch.
    static std::optional<Choice> launchForced;

    // The palette hook of the Qt application.
    static void qt(std::optional<Choice> choice);
    // "light" and "dark"; anything else, or nothing, is the system's.
    static Choice fromDefaults(const Defaults& defaults);
    static std::optional<Choice> fromRaw(const std::string& raw);
    // What "KORVEL_APPEARANCE" forces.
    static std::optional<Choice> forcedBy(const std::optional<std::string>& variable);
    // Applies a choice, or the forced one.
    static void apply(Choice choice);
};

}  // namespace korvel::app
