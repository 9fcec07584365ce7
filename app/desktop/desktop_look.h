#pragma once
// The desktop's look and motion preferences handed to the windows at launch: the colour
// scheme the desktop prefers (else the lightness of the palette the application started
// with), reduced motion ("KORVEL_REDUCE_MOTION", else the desktop's animations setting,
// else off), full keyboard access ("KORVEL_FULL_KEYBOARD_ACCESS", else on: Tab reaches
// every control on these desktops, and no desktop setting says otherwise) and whether
// scroll bars always show (GTK's "GTK_OVERLAY_SCROLLING" turned off, else the desktop's
// overlay-scrolling setting turned off, else not: thin overlay bars). The variables take
// 1, on, true or 0, off, false; anything else is not said. The colour scheme is
// followed while the application runs: the settings portal's announcements (from the
// portal alone) and, where Qt's platform theme tells one, its colour-scheme change. Main
// thread only; the desktop's answers are waited for on threads of their own.

#include <functional>
#include <memory>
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
    bool alwaysShowScrollBars = false;

    static DesktopLook decide(const platform::desktop::DesktopPreferences& said, bool paletteDark,
                              const Environment& environment);
    // Applies what the environment and the palette say now, then reads the desktop's
    // preferences on the session bus (or the bus at `bus`) off the main thread (a portal
    // that never answers holds nothing up) and applies what it said once it has answered,
    // on `main`; from then on every change of the colour scheme the desktop announces is
    // applied too, each followed by `applied` (the windows' own look decided again), for
    // as long as the handle returned is kept.
    static std::shared_ptr<void> follow(Executor& main, Environment environment, std::function<void()> applied,
                                        std::optional<std::string> bus = std::nullopt);
    // Hands the look to the kit.
    void apply() const;
};

}  // namespace korvel::app
