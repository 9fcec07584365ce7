#pragma once
// `StoreEngineView`: the store's side of `EngineView`. It reads the connection, the
// switch, the daemon's health and builds (`HealthDomain`) and the domains that keep the rest (the messages, the restarts, the clipping, quitting), each
// read observed as the field's `get()` is. Main thread only.

#include <optional>
#include <string>

#include "app/client/app_message.h"
#include "app/runtime/observed.h"
#include "app/store/domains/health_domain.h"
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
        const Observed<StoreConnection>& connection;
        // The switch, the daemon's health and the builds.
        const HealthDomain& health;
        const LiveEffects& live;
    };
    StoreEngineView(MessagesDomain& messages, RestartNeeds& restarts, SoundDomain& sound, QuitDomain& quit, Reads reads)
        : messages_(messages), restarts_(restarts), sound_(sound), quit_(quit), reads_(reads) {}
    StoreEngineView(const StoreEngineView&) = delete;
    StoreEngineView& operator=(const StoreEngineView&) = delete;

    PanelLink link() override;
    std::string statusLine() override;
    DeviceStatus status() override { return reads_.health.status().get(); }
    std::optional<std::string> storeRefused() override { return reads_.health.storeRefused().get(); }
    std::optional<std::string> safeMode() override { return reads_.health.safeMode().get(); }
    std::optional<Recovered> recoveredFromBackup() override { return reads_.health.recoveredFromBackup().get(); }
    std::optional<AppMessage> daemonBlocked() override { return reads_.health.daemonBlocked().get(); }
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
