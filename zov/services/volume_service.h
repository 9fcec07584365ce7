#pragma once
// The volume service: the current output's volume (the device's own or korvel's), its
// caps, Keep full volume's gain mover, the output devices' profiles and settings, and
// the per-app volumes. Every volume change goes through here: the reported state with
// an active Keep full volume move folded in, device writes read back, software volumes
// handed to the engine, and the "volume" event with the plugins told.
//
// Lock order: the measurement slot, then `output_lock`, then the engine's status lock
// and the store lock; the gain mover is taken with the store lock released (after
// `output_lock` when both are held), and inside it the mover takes the store lock, the
// engine handle's lock and the planner's hand-over locks, one at a time.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json.h"
#include "eq-macos/supervisor/apps.h"
#include "eq-macos/supervisor/status.h"
#include "zov/gain/mover.h"
#include "zov/http/reply.h"
#include "zov/services/measurement_service.h"
#include "zov/services/plugin_service.h"
#include "zov/services/store_service.h"
#include "zov/store/settings_records.h"
#include "zov/support/channel.h"
#include "zov/support/poison_lock.h"
#include "zov/volume/gain_output.h"
#include "zov/volume/requests.h"

namespace korvel::engine {
class SystemEq;
}

namespace zov {

class VolumeService {
public:
    VolumeService(StoreService& store, EngineService& engine, PluginService& plugins, MeasurementService& measurement,
                  Hub& hub)
        : store_(store), engine_(engine), plugins_(plugins), measurement_(measurement), hub_(hub) {}
    VolumeService(const VolumeService&) = delete;
    VolumeService& operator=(const VolumeService&) = delete;

    // Serialises work on the current output's volume: held through POST /volume, POST
    // /volume/limit, POST /advanced, the Keep full volume check and around
    // `cap_hardware` after a status change. Taken before the status lock and the store
    // lock.
    PoisonLock<NoValue> output_lock;
    // The volume state last published; taken inside the engine's status lock.
    PoisonLock<std::optional<VolumeState>> last_volume;
    // Raised once per status the daemon stores and per change of the published volume;
    // read with the status and `last_volume` by `told`.
    std::atomic<std::uint64_t> told_count{0};
    // Set once the hardware cap was enforced after the last change of the volume device
    // or of the volume setting; claimed by an atomic swap.
    std::atomic<bool> cap_done{false};
    // Taken only by raises of the device volume under Keep full volume.
    PoisonLock<NoValue> raise_lock;
    // The one gain mover (Keep full volume). Taken with the store lock released.
    PoisonLock<gain_move::GainMover> mover;
    // Wake-ups of the "apps-events" thread: the engine's apps callback and `follow_apps`.
    Channel<Nudge> apps_wakeups;

    // The status, the published volume and the told counter from one moment.
    struct Told {
        korvel::engine::Status status;
        std::optional<VolumeState> volume;
        std::uint64_t count = 0;
    };
    Told told();

    // --- the output volume (services/volume_control.cpp, volume_limit.cpp) ---
    // The volume report for `status`, with an active Keep full volume move folded in.
    std::variant<VolumeState, StatusText> volume_state(const korvel::engine::Status& status);
    // GET /volume.
    Routed current_volume();
    // POST /volume.
    Routed set_volume(const VolumeRequest& request);
    // Writes a dB and/or a mute on the device, reads it back and publishes.
    std::optional<StatusText> write_hardware(const std::string& uid, std::optional<double> db,
                                             std::optional<bool> mute);
    // Hands the software volumes to the engine and publishes.
    void software_changed();
    // Publishes the volume when it changed (and tells plugins); `output_changed` tells
    // plugins even when it did not.
    void volume_changed(bool output_changed);
    // POST /volume/limit.
    Routed set_volume_limit(const VolumeLimitRequest& request);
    // Lowers a device volume found above its hardware cap, once per trigger.
    void cap_hardware();
    // The engine's current reading of the device's own volume; none without an engine.
    std::optional<korvel::engine::Volume> read_own(const std::string& uid);

    // --- Keep full volume (services/gain_moving.cpp) ---
    // Offers a new device volume to the gain mover: whether it took it over.
    std::variant<bool, StatusText> request_gain(const korvel::engine::Status& status, double target_db);
    // What the gain mover is told about the volume device; none without one.
    std::optional<GainOutput> gain_output(const Store& store, const korvel::engine::Status& status);
    // Brings the mover in line with the engine's output: the gain situation under the
    // store lock, then `GainMover::sync` under the mover's lock.
    void move_gain();
    // Before the engine plays on `uid`: lets the mover lower a raise recorded for it;
    // whether the output is known to be at its level.
    bool prepare_handoff(const std::string& uid);
    // On the way out: every raised output back at its level, or muted; logs how it went.
    void undo_gain_moves();
    // Whether Keep full volume may be switched on for the output.
    std::optional<StatusText> gain_moving_allowed(const std::string& uid);

    // --- the output devices (services/outputs.cpp) ---
    // The profile of one output as clients see it; `store` is held by the caller.
    korvel::json::Value output_profile(const Store& store, const std::string& uid);
    // GET /outputs.
    korvel::json::Value outputs_info();
    // The measurement check of POST /outputs/{uid}: the measurement slot, held (or
    // empty) until the change is committed, or the refusal.
    std::variant<std::optional<PoisonLock<measure::LeaseSlot>::Guard>, StatusText> output_changes(
        const std::string& uid, bool turns_gain_moving_on, const std::optional<std::optional<OutputKind>>& kind);
    // POST /outputs/{uid}: the checks, then the output settings through the store's
    // write transaction.
    Routed set_output(const std::string& uid, const OutputRequest& request);

    // --- per-app volumes (services/app_volumes.cpp) ---
    // The apps the engine reports; empty without an engine. Takes the engine lock only.
    std::vector<korvel::engine::apps::App> running_apps();
    // GET /apps and the "apps" event.
    korvel::json::Value apps_info();
    // POST /apps/{id}, DELETE /apps/{id}.
    Routed set_app_volume(std::string_view id, std::string_view body);
    Routed reset_app_volume(std::string_view id);
    // Hands the saved per-app levels to the engine and wakes "apps-events".
    void follow_apps();
    // 400 for an id that is not an app id.
    std::optional<StatusText> levelable(std::string_view id);

private:
    StoreService& store_;
    EngineService& engine_;
    PluginService& plugins_;
    MeasurementService& measurement_;
    Hub& hub_;
};

}  // namespace zov
