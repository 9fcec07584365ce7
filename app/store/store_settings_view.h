#pragma once
// `StoreSettingsView`: the store's side of `SettingsAppView`, what the settings tabs share
// of the application: the store's message, the presets, the output's rate, the updater,
// the notifications, the music seen playing, the volume keys, the usage-data switch and the
// site opener. It reads the domains and the store's own fields it is built with, each read
// observed as the field's `get()` is. Main thread only.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/client/app_message.h"
#include "app/runtime/observed.h"
#include "app/store/sources/settings_source.h"
#include "app/store/store_shared.h"
#include "app/wire/device_status.h"

namespace korvel::app {

class Notifications;
class PlaybackDomain;
class PresetsDomain;
class Updating;
class VolumeDomain;

class StoreSettingsView final : public SettingsAppView {
public:
    // The store's own fields the view reads.
    struct Reads {
        const Observed<std::optional<AppMessage>>& lastError;
        const Observed<std::optional<AppMessage>>& notice;
        const Observed<DeviceStatus>& status;
        const std::shared_ptr<Updating>& updates;
        const Observed<std::shared_ptr<Notifications>>& notifications;
        const std::function<void(std::string path)>& openSite;
    };
    StoreSettingsView(StoreShared& shared, PresetsDomain& presets, PlaybackDomain& playback, VolumeDomain& volume,
                      Reads reads);
    StoreSettingsView(const StoreSettingsView&) = delete;
    StoreSettingsView& operator=(const StoreSettingsView&) = delete;

    std::optional<AppMessage> lastErrorNow() override { return reads_.lastError.get(); }
    std::optional<AppMessage> noticeNow() override { return reads_.notice.get(); }
    const PresetList& presetsNow() override;
    std::optional<double> sampleRateNow() override { return reads_.status.get().sampleRate; }
    std::shared_ptr<Updating> updates() override { return reads_.updates; }
    std::shared_ptr<Notifications> notificationsNow() override { return reads_.notifications.get(); }
    std::shared_ptr<SeenMusic> seenMusic() override;
    bool keysTrustedNow() override;
    bool keysTakeable() override;
    bool keysApprovable() override;
    bool keysAsked() override;
    void setSharing(bool on) override;
    void followKeys() override;
    void recheckKeys() override;
    void openSite(std::string path) override;

private:
    StoreShared& shared_;
    PresetsDomain& presets_;
    PlaybackDomain& playback_;
    VolumeDomain& volumes_;
    Reads reads_;
};

}  // namespace korvel::app
