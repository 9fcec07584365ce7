// Volume caps: POST /volume/limit sets or clears the cap of the volume kind in effect
// and lowers the volume to a new cap at once; `cap_hardware` lowers a device volume
// found above its cap once after the volume device or the volume setting changed. A
// new device volume is first offered to Keep full volume's gain mover.

#include <cmath>

#include "zov/services/volume_service.h"
#include "zov/services/daemon_volume.h"
#include "zov/services/write_transaction.h"
#include "zov/support/log.h"
#include "zov/support/shortest_text.h"

namespace zov {

namespace json = korvel::json;
using korvel::engine::Status;

// Checks the request, saves the cap and, if the volume stands above it, the lowered software level
// in one store write, and only then touches the engine or the device. A refusal before or during
// that write therefore leaves the sound as it was.
Routed VolumeService::set_volume_limit(const VolumeLimitRequest& request) {
    // NaN has to be stopped here, because `std::clamp` further down can't order it. An absent `db`
    // means the cap is cleared.
    if (request.db && !std::isfinite(*request.db)) return StatusText{400, "db must be a number"};
    // Taken before `output_lock` to keep the lock order, and both are held until the function
    // returns.
    auto measuring = measurement_.end_measuring();
    auto serial = output_lock.lock();
    const Status now = *engine_.last_status.lock();
    auto found = volume_state(now);
    if (auto* refusal = std::get_if<StatusText>(&found)) return *refusal;
    const VolumeState state = std::get<VolumeState>(found);
    if (!now.reading_uid || *now.reading_uid != request.device) return StatusText{409, "that output isn't the current one"};
    // Only setting a cap needs a settable volume; clearing one is still possible on a device that
    // has lost its volume control.
    if (request.db && !state.settable)
        return StatusText{409, "the output device's volume can't be set, so it can't be capped"};
    std::optional<double> cap;
    if (request.db) {
        // Written as a negation so that a NaN bound fails too; `std::clamp` is undefined when its
        // lower bound exceeds its upper one.
        if (!(state.min_db <= state.max_db)) return StatusText{502, "the output device's volume range isn't a number"};
        // With a range of -60 to 0 dB, a request for 6 is stored as 0 and one for -80 as -60.
        cap = std::clamp(*request.db, state.min_db, state.max_db);
    }
    std::optional<double> level = state.db;
    // A plain device volume is read anew; a software volume or one with an active move uses the
    // reported level. If the reading fails, `level` stays empty and the cap is saved without
    // lowering anything.
    if (!state.software && !state.moved_db) {
        auto own = read_own(request.device);
        level = own ? std::optional<double>(own->db) : std::nullopt;
    }
    const bool lower = cap && level && *level > *cap;
    std::optional<std::string> name;
    // The name belongs to `output_device`, which can differ from the device being read, so it is
    // passed on only when the two agree.
    if (now.output_device == request.device) name = now.output_name;

    Routed committed = store_.update(Change{[&](Store& next) -> Routed {
                                                StatusText failure;
                                                json::Value* record = next.record(request.device, name, &failure);
                                                if (record == nullptr) return failure;
                                                json::Value& limit = (*record)["limit"];
                                                if (limit.is_null()) limit = json::Value::object();
                                                if (!limit.is_object())
                                                    return StatusText{409, "the output's limit isn't an object: left as it is"};
                                                // Each kind has its own key, so changing the
                                                // software cap keeps the hardware one. A cleared cap
                                                // is stored as null.
                                                limit[state.software ? "software" : "hardware"] = cap ? json::Value(*cap) : json::Value();
                                                if (state.software)
                                                    next.software_volume[request.device] = Level{lower ? *cap : state.db, state.mute};
                                                return nullptr;
                                            },
                                            false, nullptr});
    if (refused(committed)) return committed;
    // A raise may now stand above the new limit.
    if (!state.software) move_gain();

    if (state.software) {
        software_changed();
    } else if (lower) {
        // The mover gets the first say: true means it dealt with the level and only publishing
        // remains, false means the device is written directly. The cap is already saved, so a
        // refusal from here on doesn't take it back.
        auto taken = request_gain(now, *cap);
        if (auto* refusal = std::get_if<StatusText>(&taken)) return *refusal;
        if (std::get<bool>(taken)) {
            volume_changed(false);
        } else if (auto failure = write_hardware(request.device, *cap, std::nullopt)) {
            return *failure;
        }
    } else {
        volume_changed(false);
    }
    return current_volume();
}

void VolumeService::cap_hardware() {
    const Status now = *engine_.last_status.lock();
    std::optional<VolumeState> state;
    {
        StatusText failure;
        // The store lock is released at the end of this block, before the device is read or
        // written.
        state = store_.lock()->volume(OutputStatus{now.reading_uid, now.volume, now.volume_read}, &failure);
    }
    // Returning before the swap below leaves the trigger unspent, so a later call can still
    // enforce the cap once the volume is readable and settable.
    if (!state || state->software || !state->settable) return;
    // From here the trigger is spent, even if there is no cap, the reading fails or the write is
    // refused.
    if (cap_done.exchange(true)) return;
    if (!now.reading_uid || !state->limit_db) return;
    const double cap = *state->limit_db;
    auto own = read_own(*now.reading_uid);
    // With a cap of -10 dB, a reading of -4 is lowered while -10 itself is left alone.
    if (!own || !(own->db > cap)) return;
    log::line("zov: the output's volume is above its cap: lowered to " + shortest_text(cap) + " dB");
    if (auto failure = write_hardware(*now.reading_uid, cap, std::nullopt))
        log::line("zov: lowering the output's volume to its cap: " + failure->text);
}

std::variant<bool, StatusText> VolumeService::request_gain(const Status& status, double target_db) {
    // The temporary store guard ends with this statement, so the store lock is free before the
    // mover's lock is taken.
    std::optional<GainOutput> output = gain_output(*store_.lock(), status);
    if (!output) return false;
    *engine_.gain_requested.lock() = output->uid;
    std::variant<bool, gain_move::GoOutcome> answer;
    {
        DaemonVolume hw(*this, store_, engine_);
        auto held = mover.lock();
        answer = held->request(hw, *output, target_db);
    }
    // Cleared whatever the mover answered, and after its lock has been released.
    engine_.gain_requested.lock()->reset();
    if (const bool* handled = std::get_if<bool>(&answer)) return *handled;
    // The output may have changed while the mover worked; its failure is then reported as a 409
    // instead of as a fault of the new device.
    const bool still = engine_.last_status.lock()->reading_uid == output->uid;
    if (still) {
        switch (std::get<gain_move::GoOutcome>(answer)) {
        case gain_move::GoOutcome::Refused: return StatusText{502, "the output device refused the volume"};
        case gain_move::GoOutcome::Unconfirmed:
            return StatusText{503, "the engine didn't confirm the cut, so the volume wasn't raised"};
        case gain_move::GoOutcome::Unsaved: return StatusText{500, "couldn't save zov.json, so the volume wasn't raised"};
        case gain_move::GoOutcome::Done:
        case gain_move::GoOutcome::NotCurrent: break;
        }
    }
    return StatusText{409, "that output isn't the current one"};
}

// Gives a result for any device being read, even one that may not be moved: `may_move` carries
// that verdict separately.
std::optional<GainOutput> VolumeService::gain_output(const Store& store, const Status& status) {
    if (!status.reading_uid) return std::nullopt;
    const std::string& uid = *status.reading_uid;
    const bool hardware_settable = status.volume && status.volume->settable;
    bool software = false;
    switch (store.advanced.volume) {
    case VolumeMode::Software: software = true; break;
    case VolumeMode::Hardware: software = false; break;
    // Under Auto, a device without a settable volume, or with no volume reading at all, counts as
    // software.
    case VolumeMode::Auto: software = !hardware_settable; break;
    }
    const json::Value* record = store.output(uid);
    const bool has_record = record != nullptr && record->is_object();
    GainOutput out;
    out.uid = uid;
    out.limit = store.limit(uid, false);
    out.saved = gain_move::recorded(record);
    // Only a string under this key rules the output out; null or another type doesn't.
    const json::Value* ineligible = has_record ? json::find(*record, "gain_moving_ineligible") : nullptr;
    out.may_move = status.running && !status.handoff && has_record && !store_.store_refused &&
                   gain_move::opted_in(record) && gain_move::probed(record) &&
                   !(ineligible != nullptr && ineligible->is_string()) && hardware_settable && !software;
    return out;
}

}  // namespace zov
