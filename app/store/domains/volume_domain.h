#pragma once
// `VolumeDomain`: the output's volume as the store shows and writes it, and the engine gain
// beside it. It owns the shown volume and the one sender of volume writes (changes shown at
// once and merged into one pending request, replies settled against the daemon's pushed
// volumes), the wait before the panel says the volume cannot be read, the volume cap, the
// volume keys and their bursts, and the engine-gain readout with the rules that drop it.
// Main thread only.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/runtime/executor.h"
#include "app/runtime/observed.h"
#include "app/runtime/task.h"
#include "app/store/store_services.h"
#include "app/store/sources/volume_source.h"
#include "app/store/store_shared.h"
#include "app/wire/device_status.h"
#include "app/wire/engine_gain.h"
#include "app/wire/output_profile.h"
#include "app/wire/state.h"
#include "app/wire/volume.h"

namespace korvel::app {

class VolumeDomain final : public VolumeView {
public:
    using Date = std::chrono::system_clock::time_point;

    // What the volume reads of the rest of the store: the device status and the output
    // (both observed), whether the engine gain reads as what the user hears now (the
    // equaliser on, no band solo, no compare), and the store's last state revision.
    struct Around {
        const Observed<DeviceStatus>& status;
        const Observed<std::optional<OutputProfile>>& output;
        std::function<bool()> plainGain;
        std::function<std::int64_t()> stateRevision;
    };
    VolumeDomain(StoreShared& shared, Around around);
    VolumeDomain(const VolumeDomain&) = delete;
    VolumeDomain& operator=(const VolumeDomain&) = delete;

    // The output's volume as shown: the daemon's, with local changes laid over it.
    const Observed<std::optional<Volume>>& volume() const { return volume_; }
    // Shows a volume a full read brought.
    void showRead(std::optional<Volume> read) { volume_.set(std::move(read)); }
    std::optional<Volume> shownVolume() override { return volume_.get(); }
    // The daemon's last volume, and the changes not yet sent.
    const std::optional<Volume>& volumeApplied() const { return volumeApplied_; }
    const Observed<VolumeRequest>& volumePending() const { return volumePending_; }
    // Whether the panel says now that the output's volume cannot be read.
    const Observed<bool>& volumeUnreadShown() const { return volumeUnreadShown_; }
    const Observed<std::optional<EngineGain>>& engineGain() const { return engineGain_; }
    bool offPending() const { return offPending_; }  // switched off while a readout was shown
    // The user turned the volume up soon after choosing a preset on the same output.
    const Observed<bool>& raisedAfterPreset() const { return raisedAfterPreset_; }
    // When and on which output the user last chose a preset.
    struct PresetChange {
        Date at;
        std::optional<std::string> outputUID;
    };
    const std::optional<PresetChange>& presetChanged() const { return presetChanged_; }
    // Whether a Sweep Tune session or a room measurement runs: the engine gain is then not
    // what the user hears. The store answers them; unset, none runs.
    std::function<bool()> sweepTuneActive;
    std::function<bool()> measuring;
    // Volume writes: one sender; pushed volumes are set aside while it writes.
    const Observed<bool>& volumeSender() const { return volumeSender_; }
    const Observed<bool>& volumeSending() const { return volumeSending_; }
    const Observed<std::int64_t>& keyPresses() const { return keyPresses_; }  // volume-key presses of the current burst
    // The volume keys; made once by the store's makers, kept for the store's life (none
    // until then).
    VolumeKeys* keys() const { return keys_.get(); }
    void keysMade(std::unique_ptr<VolumeKeys> made) { keys_ = std::move(made); }

    // Whether the panel shows the volume row.
    bool volumeRowShown() override;
    // The volume display waits for the output's volume to be read.
    bool unreadState() const;
    // Shows or hides the unread line as the display enters or leaves the unread state, and
    // starts the wait over (the connection or the output changed).
    void followUnread();
    void restartUnread();
    // GET /volume; none when the daemon has no readable volume (503 or 409).
    Task<std::optional<Volume>> fetchVolume();
    // Reads the volume again and shows it unless a write is on its way; throws the read's
    // failure.
    Task<void> readUnlessSending();
    // A volume the daemon pushed: set aside while a write is on its way, else shown.
    void pushed(const std::optional<Volume>& volume);
    // The data of a "volume" event; throws when it does not decode, changing nothing.
    void volumeCame(const std::string& data);
    // The daemon was lost: no volume and no engine gain are known.
    void lost();
    // Forgets a pending volume that can no longer be written; true when it did.
    bool dropUnwritableVolume();
    // The slider: capped, and unmuting.
    void setVolume(double db) override;
    // Shows the change at once and sends it; none leaves that part as it is.
    void changeVolume(std::optional<double> db, std::optional<bool> mute) override;
    // None removes the cap.
    void setVolumeLimit(std::optional<double> db) override;
    // A keyboard volume key; only for the application's own volume.
    void pressVolumeKey(VolumeKey key, bool fine) override;
    // The user chose a preset now, on the output with this uid (none: no output).
    void presetChosen(std::optional<std::string> outputUID);
    // The output changed: a raise after a preset no longer counts.
    void outputChanged();

    // Starts a read of the engine gain; the read, done once its reply is taken or dropped.
    Job readEngineGain();
    // Drops the engine-gain readout and any read in flight.
    void dropEngineGain();
    // The equaliser was switched: a readout shown while it goes off is carried over the
    // state that follows.
    void enabledChanged(bool enabled);
    // Carries the engine-gain readout over the state that follows switching off.
    void stateCame(const EQState& state);

private:
    Task<void> readVolumeSending();
    Task<void> sendVolumes();
    Task<void> sendVolumeLoop();
    Task<void> readBack();
    void volumeChanged(const std::optional<Volume>& previous);

    StoreShared& shared_;
    Around around_;
    Observed<std::optional<Volume>> volume_;
    std::optional<Volume> volumeApplied_;
    Observed<VolumeRequest> volumePending_;
    Observed<bool> volumeUnreadShown_{false};
    Observed<std::optional<EngineGain>> engineGain_;
    bool offPending_ = false;
    Observed<bool> raisedAfterPreset_{false};
    std::optional<PresetChange> presetChanged_;
    Observed<bool> volumeSender_{false};
    Observed<bool> volumeSending_{false};
    Observed<std::int64_t> keyPresses_{0};
    std::unique_ptr<VolumeKeys> keys_;
    // Set while a local change assigns `volume`; the volume pushed while a write was on
    // its way, for the sender to settle.
    bool volumeLocal_ = false;
    std::optional<std::optional<Volume>> volumeIgnored_;
    std::optional<Job> keyBurst_;
    // How long the output's volume may stay unread before the panel says so.
    Executor::Duration unreadWait_ = std::chrono::seconds(2);
    std::optional<Job> unreadWaiting_;
};

}  // namespace korvel::app
