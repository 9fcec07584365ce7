#pragma once
// `EngineView`: how the panel, the tray icon and the status menu see korvel's sound engine:
// how it is reached and its status line, what it reports of the device and of its own
// health (settings it cannot store, safe mode, settings recovered from a backup, a block),
// a build that does not belong to this application, the plugins whose change takes a
// restart of korvel, the passing notice and the last error, whether the menu-bar icon shows
// clipping, and the desktop's sound settings where korvel is allowed to record; restarting
// korvel. Answered by the store and held through `HeldView`: once the store is gone `live()`
// turns false. Reads are observed. Main thread only.

#include <optional>
#include <string>
#include <vector>

#include "app/client/app_message.h"
#include "app/store/sources/held_view.h"
#include "app/wire/device_status.h"
#include "app/wire/state.h"

namespace korvel::app {

// How the panel sees the daemon: still being reached, not answering (with the last
// failure), or answering.
struct PanelLink {
    enum class State { connecting, unreachable, connected };
    State state = State::connecting;
    std::string failure;
    bool operator==(const PanelLink&) const = default;
};

class EngineView {
public:
    virtual PanelLink link() = 0;
    // How the engine is doing, in one line (the log and the tray's tool tip).
    virtual std::string statusLine() = 0;
    virtual DeviceStatus status() = 0;
    virtual std::optional<std::string> storeRefused() = 0;
    virtual std::optional<std::string> safeMode() = 0;
    virtual std::optional<Recovered> recoveredFromBackup() = 0;
    virtual std::optional<AppMessage> daemonBlocked() = 0;
    virtual std::optional<AppMessage> buildMismatch() = 0;
    // What changed that needs korvel restarted, one entry per part.
    virtual std::vector<std::string> restartNeeded() = 0;
    virtual std::optional<AppMessage> lastError() = 0;
    virtual std::optional<AppMessage> notice() = 0;
    virtual bool menuBarClipping() = 0;
    // The words of a link that opens the desktop's sound settings, saying what opens on
    // this computer (none: nothing here does), and opening them.
    virtual std::optional<std::string> soundSettings() = 0;
    virtual void openSoundSettings() = 0;
    // Quits and opens korvel again.
    virtual void relaunch() = 0;

protected:
    ~EngineView() = default;
};

}  // namespace korvel::app
