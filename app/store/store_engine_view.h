#pragma once
// `StoreEngineView`: the store's side of `EngineView`. It reads the store's own fields it
// is built with (the connection, the switch, the daemon's health and builds) and the
// domains that keep the rest (the messages, the restarts, the clipping, quitting), each
// read observed as the field's `get()` is. Main thread only.

#include <optional>
#include <string>

#include "app/client/app_message.h"
#include "app/runtime/observed.h"
#include "app/store/sources/engine_source.h"
#include "app/store/store_connection.h"
#include "app/system/live_effects.h"
#include "app/wire/device_status.h"
#include "app/wire/state.h"

namespace korvel::app {

class MessagesDomain;
class QuitDomain;
class RestartNeeds;
class SoundDomain;

class StoreEngineView final : public EngineView {
public:
    // The store's own fields the view reads.
    struct Reads {
        Observed<StoreConnection>& connection;
        Observed<bool>& enabled;
        Observed<DeviceStatus>& status;
        Observed<std::optional<std::string>>& storeRefused;
        Observed<std::optional<std::string>>& safeMode;
        Observed<std::optional<Recovered>>& recoveredFromBackup;
        Observed<std::optional<AppMessage>>& daemonBlocked;
        // This application's build, the daemon's, and the build the application was
        // updated from.
        const std::string& appBuild;
        Observed<std::optional<std::string>>& zovBuild;
        const std::optional<std::string>& updatedFrom;
        const LiveEffects& live;
    };
    StoreEngineView(MessagesDomain& messages, RestartNeeds& restarts, SoundDomain& sound, QuitDomain& quit, Reads reads)
        : messages_(messages), restarts_(restarts), sound_(sound), quit_(quit), reads_(reads) {}
    StoreEngineView(const StoreEngineView&) = delete;
    StoreEngineView& operator=(const StoreEngineView&) = delete;

    PanelLink link() override;
    std::string statusLine() override;
    DeviceStatus status() override { return reads_.status.get(); }
    std::optional<std::string> storeRefused() override { return reads_.storeRefused.get(); }
    std::optional<std::string> safeMode() override { return reads_.safeMode.get(); }
    std::optional<Recovered> recoveredFromBackup() override { return reads_.recoveredFromBackup.get(); }
    std::optional<AppMessage> daemonBlocked() override { return reads_.daemonBlocked.get(); }
    // Observed: the message follows the daemon's build.
    std::optional<AppMessage> buildMismatch() override;
    std::vector<std::string> restartNeeded() override;
    std::optional<AppMessage> lastError() override;
    std::optional<AppMessage> notice() override;
    bool menuBarClipping() override;
    std::optional<std::string> soundSettings() override { return reads_.live.soundSettings(); }
    void openSoundSettings() override { reads_.live.openSoundSettings(); }
    void relaunch() override;

private:
    MessagesDomain& messages_;
    RestartNeeds& restarts_;
    SoundDomain& sound_;
    QuitDomain& quit_;
    Reads reads_;
};

}  // namespace korvel::app
