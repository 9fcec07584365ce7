#pragma once
// What the desktop tells applications about the user's look and motion preferences: the
// colour scheme the user prefers, whether animations are turned off and whether scroll
// bars always show (overlay scrolling turned off). Read from the
// desktop portal's settings (org.freedesktop.portal.Settings on the D-Bus session bus) with
// sd-bus, one short call each, bounded in time; a desktop without the portal, or without a
// setting, answers nothing for it.

#include <chrono>
#include <optional>
#include <string>

namespace korvel::platform::desktop {

struct DesktopPreferences {
    // The preferred colour scheme: true dark, false light, none when the user has no
    // preference or the desktop does not say.
    std::optional<bool> dark;
    // Animations turned off in the desktop's settings (none: not said).
    std::optional<bool> reduceMotion;
    // Overlay scrolling turned off: scroll bars always show, taking room (none: not said).
    std::optional<bool> alwaysShowScrollBars;
};

// Reads the preferences on the session bus, or on the bus at `address`. Each call waits
// at most `timeout`. Without a bus, `why` tells the reason.
DesktopPreferences readDesktopPreferences(std::optional<std::string> address = std::nullopt,
                                          std::chrono::milliseconds timeout = std::chrono::milliseconds(300),
                                          std::string* why = nullptr);

}  // namespace korvel::platform::desktop
