#pragma once
// `HealthDomain`: the daemon's health as the store shows it: whether the equaliser is on,
// the device status, what the daemon says of its stored state (restored from a backup,
// plugins paused after repeated stops, settings it cannot read), this application's build
// and the daemon's, the build the application was updated from, and the supervisor's block.
// The merge feeds it what the daemon reports, the user's switch shows here at once, and the
// application tells it its builds and the block. Main thread only.

#include <functional>
#include <optional>
#include <string>

#include "app/client/app_message.h"
#include "app/runtime/observed.h"
#include "app/store/store_shared.h"
#include "app/wire/device_status.h"
#include "app/wire/state.h"

namespace korvel::app {

class HealthDomain {
public:
    explicit HealthDomain(StoreShared& shared) : shared_(shared) {}
    HealthDomain(const HealthDomain&) = delete;
    HealthDomain& operator=(const HealthDomain&) = delete;

    const Observed<bool>& enabled() const { return enabled_; }
    const Observed<DeviceStatus>& status() const { return status_; }
    // Whether the daemon has told its status yet (until then `status` holds the defaults).
    bool statusKnown() const { return statusKnown_; }
    const Observed<std::optional<Recovered>>& recoveredFromBackup() const { return recoveredFromBackup_; }
    const Observed<std::optional<std::string>>& safeMode() const { return safeMode_; }
    const Observed<std::optional<std::string>>& storeRefused() const { return storeRefused_; }
    // The daemon's build as it last said it (empty: a daemon too old to say); none before.
    const Observed<std::optional<std::string>>& zovBuild() const { return zovBuild_; }
    const Observed<std::optional<AppMessage>>& daemonBlocked() const { return daemonBlocked_; }
    const std::string& appBuild() const { return appBuild_; }
    // The build the application was updated from, on the first run after an update.
    const std::optional<std::string>& updatedFrom() const { return updatedFrom_; }

    // The switch as the daemon reports it; false when it is the one shown, which changes
    // nothing.
    bool enabledCame(bool on);
    // The user's switch, shown at once.
    void switched(bool on) { enabled_.set(on); }
    // What a snapshot with plugin settings says of the daemon's stored state; a value equal
    // to the one shown is not set again.
    void storedStateCame(const EQState& state);
    // The device status the daemon reports; a new audio error and some new output names
    // are counted in the usage events.
    void statusCame(const DeviceStatus& next);
    // The daemon's build after a read; false when it is the one known.
    bool buildCame(const std::string& build);
    // The supervisor's block (none: the daemon is not blocked).
    void blocked(std::optional<AppMessage> message) { daemonBlocked_.set(std::move(message)); }
    // This application's build, and the one it replaced in an update (none: no update).
    void builtAs(std::string build) { appBuild_ = std::move(build); }
    void updatedFromBuild(std::optional<std::string> build) { updatedFrom_ = std::move(build); }
    // The message shown when the daemon's build does not belong to this application.
    std::optional<AppMessage> buildMismatch() const;

    // What a change of the switch and of the device status starts elsewhere: run inside
    // every change with the value it replaced.
    void followEnabled(std::function<void(const bool& previous)> then) { enabled_.onChange(std::move(then)); }
    void followStatus(std::function<void(const DeviceStatus& previous)> then) { status_.onChange(std::move(then)); }

private:
    StoreShared& shared_;
    Observed<bool> enabled_{true};
    Observed<DeviceStatus> status_;
    bool statusKnown_ = false;
    Observed<std::optional<Recovered>> recoveredFromBackup_;
    Observed<std::optional<std::string>> safeMode_;
    Observed<std::optional<std::string>> storeRefused_;
    Observed<std::optional<std::string>> zovBuild_;
    Observed<std::optional<AppMessage>> daemonBlocked_;
    std::string appBuild_;
    std::optional<std::string> updatedFrom_;
};

}  // namespace korvel::app
