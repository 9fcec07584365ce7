#pragma once
// The desktop's look and motion preferences handed to the windows at launch: the colour
// scheme the desktop prefers (else the lightness of the palette the application started
// with), reduced motion ("KORVEL_REDUCE_MOTION", else the desktop's animations setting,
// else off) and full keyboard access ("KORVEL_FULL_KEYBOARD_ACCESS", else on: Tab reaches
// every control on these desktops, and no desktop setting says otherwise). The variables
// take 1, on, true or 0, off, false; anything else is not said. Main thread only; the
// desktop's answer is waited for on a thread of its own.

#include <functional>
#include <optional>
#include <string>

#include "app/runtime/executor.h"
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
    // Applies what the environment and the palette say now, then reads the desktop's
    // preferences on the session bus off the main thread (a portal that never answers
    // holds nothing up) and applies what it said once it has answered, on `main`.
    static void follow(Executor& main, Environment environment);
    // Hands the look to the kit.
    void apply() const;
};

}  // namespace korvel::app
