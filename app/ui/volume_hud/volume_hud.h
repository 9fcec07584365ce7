#pragma once
// The on-screen volume display: shows the volume for a moment after a volume key changed
// it. Behind a small interface so that the application delegate and its tests do not care
// how. And the volume keys: captured while the output's volume is the application's own,
// Shift+Alt with a key being the fine step.
// Main thread only.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "app/wire/volume.h"

namespace korvel::platform::notify {
class GlobalShortcuts;
}

namespace korvel::app {

class VolumeKeys;
// Connects to the desktop portal's global shortcuts, whose answers (the user's approval
// among them) are awaited at most `answerWait`; none, with why, where it offers none.
using PortalMaker =
    std::function<std::unique_ptr<platform::notify::GlobalShortcuts>(std::string* why, std::chrono::milliseconds answerWait)>;
// The one on the session bus.
PortalMaker sessionPortal();
// The store's volume keys: the keys pressed while one of the application's windows has
// the focus and, from the whole desktop, the portal's shortcuts once the user approved
// them, or without the portal on X11 the keys of the display while korvel can take all
// three.
std::unique_ptr<VolumeKeys> desktopVolumeKeys(PortalMaker portal = sessionPortal());

class VolumeHUD {
public:
    virtual ~VolumeHUD() = default;
    virtual void show(const Volume& volume) = 0;
    // The floating display in the screen's top-right corner.
    static std::unique_ptr<VolumeHUD> make();
};

}  // namespace korvel::app
