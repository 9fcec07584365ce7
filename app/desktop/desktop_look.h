#pragma once
// The desktop's look and motion preferences handed to the windows at launch: the colour
// scheme the desktop prefers (else the lightness of the palette the application started
// with), reduced motion ("KORVEL_REDUCE_MOTION", else the desktop's animations setting,
// else off) and full keyboard access ("KORVEL_FULL_KEYBOARD_ACCESS", else on: Tab reaches
// every control on these desktops, and no desktop setting says otherwise). The variables
// take 1, on, true or 0, off, false; anything else is not said. Main thread only.

#include <functional>
#include <optional>
#include <string>

#include "app/ui/kit/theme/theme.h"
#include "platform/desktop/desktop_settings.h"

namespace korvel::app {

struct DesktopLook {
    using Environment = std::function<std::optional<std::string>(const char*)>;

    ui::Appearance scheme = ui::Appearance::light;
    bool reduceMotion = false;
    bool fullKeyboardAccess = true;

    static DesktopLook decide(const platform::desktop::DesktopPreferences& said, bool paletteDark,
                              const Environment& environment);
    // Reads the desktop's preferences on the session bus and decides.
    static DesktopLook read(const Environment& environment);
    // Hands the look to the kit.
    void apply() const;
};

}  // namespace korvel::app
