#pragma once
// `MeasurementsDomain`: the room and phone measurements and the Sweep Tune session as the
// store keeps them: each built on first use through the makers the application installs
// (the phone measurement over the room model, which is built first), the one Measure Room
// session every window shares, and the store's side of Sweep Tune: the sound stages that
// colour its test tone, turning one off, and the AutoEq correction playing as the taste
// that may become the output's correction. Main thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/runtime/executor.h"
#include "app/runtime/task.h"
#include "app/store/sources/measure_room_source.h"
#include "app/store/sources/sweep_tune_source.h"
#include "app/store/store_services.h"
#include "app/store/store_shared.h"
#include "app/wire/preset.h"

namespace korvel::app {

class PluginsDomain;
class PresetsDomain;
class RemoteDomain;
class SoundDomain;

class MeasurementsDomain {
public:
    // What the measurements read of the rest of the store.
    struct Around {
        SoundDomain& sound;
        PluginsDomain& plugins;
        PresetsDomain& presets;
        RemoteDomain& remotes;
        // The store's last state revision; none before the first state was read.
        std::function<std::optional<std::int64_t>()> storeRevision;
        // A room measurement's trial tone starts playing.
        std::function<void()> trialPlays;
        // Where the shared session's wind-down is handed once the session is made.
        std::function<Task<void>(Executor::Duration)>& finishMeasurement;
        // The user's defaults the phone measurement and the Measure Room window keep.
        const std::shared_ptr<Defaults>& defaults;
    };
    MeasurementsDomain(StoreShared& shared, Around around);
    ~MeasurementsDomain();
    MeasurementsDomain(const MeasurementsDomain&) = delete;
    MeasurementsDomain& operator=(const MeasurementsDomain&) = delete;

    // How the measurements and Sweep Tune are built; stand-ins until the application
    // installs the real ones.
    MeasurementMakers makers = MeasurementMakers::inert();
    RoomMeasurement& room();
    PhoneMeasurement& phone();
    SweepTuneSession& sweepTune();
    // The data of a "sweep_tune" event: the session's state; one that does not read is
    // passed over.
    void sweepTuneCame(const std::string& data);
    // Whether a Sweep Tune session or a room measurement runs; neither is built to answer.
    bool sweepTuneActive() const;
    bool measuring() const;
    // The Measure Room session every window shares; none until a window first asked.
    const std::shared_ptr<MeasureRoomSession>& madeSession() const { return madeSession_; }
    // What a new Measure Room window reads, over the one shared measurement session.
    // The names of the apps that play now; none set: none known.
    std::function<std::vector<std::string>()> playingApps;
    MeasureRoomSource measureRoomSource();

    // The sound stages the Sweep Tune tone passes through now (each on and not held off on
    // the output), the draft that is an AutoEq correction playing as the taste while the
    // output has none, and turning a stage off.
    std::vector<SweepTuneStage> sweepTuneStages();
    std::optional<Preset> sweepTuneMigration();
    void turnOffSweepTuneStage(const std::string& stage);
    // The Sweep Tune flow's view; once the store is gone it answers nothing and does nothing.
    SweepTuneSource sweepTuneSource();

private:
    StoreShared& shared_;
    Around around_;
    std::unique_ptr<RoomMeasurement> room_;
    std::unique_ptr<PhoneMeasurement> phone_;
    std::unique_ptr<SweepTuneSession> sweepTune_;
    std::shared_ptr<MeasureRoomSession> madeSession_;
};

}  // namespace korvel::app
