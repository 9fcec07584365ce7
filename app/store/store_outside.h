#pragma once
// `StoreOutside`: what the store is handed of the world outside it, each piece replaceable by
// the application or a test: the user's defaults, the road to the system, the folders, the
// services the application builds, the clock, the log and where usage events go. The store
// reads them; none of them reads the store.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "app/support/defaults.h"
#include "app/system/live_effects.h"
#include "app/usage/analytics.h"

namespace korvel::app {

class Pasteboard;
class StreamingPlayer;
class Updating;
struct UserFolders;

struct StoreOutside {
    // The user's defaults, read once by the store.
    std::shared_ptr<Defaults> defaults = std::make_shared<MemoryDefaults>();
    // The only road to the system.
    LiveEffects live = LiveEffects::inert();
    // The application's folders; none: the application has none.
    std::shared_ptr<const UserFolders> folders = nullptr;
    // The player bridge, built once and kept for the store's life.
    std::shared_ptr<StreamingPlayer> streamingPlayer = nullptr;
    // The updater; inert until the application installs a real one.
    std::shared_ptr<Updating> updates = nullptr;
    // Where presets are imported from: the desktop's clipboard.
    std::shared_ptr<Pasteboard> importPasteboard = nullptr;
    // Whether the pointer's button is down; the application installs the real test. The
    // drag hold asks it.
    std::function<bool()> pointerHeld = [] { return true; };
    // One log line; the application log unless replaced.
    std::function<void(const std::string&)> log = nullptr;
    // The current date.
    std::function<std::chrono::system_clock::time_point()> clock = [] { return std::chrono::system_clock::now(); };
    // Where usage events go.
    std::shared_ptr<Analytics> analytics = std::make_shared<Analytics>();
};

}  // namespace korvel::app
