// The output volume: GET and POST /volume, and the machinery every volume change goes
// through: the reported state with an active Keep full volume move folded in, device
// writes read back, software volumes handed to the engine, and the "volume" event
// with the plugins told.

#include <algorithm>
#include <cmath>
#include <limits>

#include "eq-macos/engine/device.h"
#include "eq-macos/supervisor/system_eq.h"
#include "zov/engine/control.h"
#include "zov/plugins/fanout.h"
#include "zov/services/volume_service.h"
#include "zov/support/log.h"

namespace zov {

namespace json = korvel::json;
using korvel::engine::Status;

namespace {

// "zov: volume in effect: ..., on the ... output (...)": where the volume is applied
// and why.
std::string in_effect_line(const VolumeState& state, VolumeMode mode, const Status& status) {
    // The setting is named as the reason only when it agrees with what is in effect. A Software
    // setting with the device's own volume in use is explained by the device instead.
    const bool named = (mode == VolumeMode::Software && state.software) || (mode == VolumeMode::Hardware && !state.software);
    const char* source = named           ? "the setting says so"
                         : state.software ? "the device has no volume of its own"
                                          : "the device has a volume of its own";
    // Numbers beyond Other are brought down to Other before the cast, so an unknown transport
    // still gets a label.
    const auto transport = static_cast<korvel::engine::Transport>(
        std::min<std::uint8_t>(status.transport, static_cast<std::uint8_t>(korvel::engine::Transport::Other)));
    return std::string("zov: volume in effect: ") + (state.software ? "korvel's own" : "the device's own") +
           ", on the " + korvel::engine::transport_label(transport) + " output (" + source + ")";
}

// A cap that isn't a number leaves the level as it is; otherwise -10 under a cap of -20 becomes
// -20.
double capped(double db, double cap) { return std::isnan(cap) ? db : std::min(db, cap); }

}  // namespace

// The status and volume locks are taken in the same order as in volume_changed, which replaces the
// volume and raises the count under the status lock. The three values therefore belong together.
VolumeService::Told VolumeService::told() {
    auto status = engine_.last_status.lock();
    auto volume = last_volume.lock();
    return Told{*status, *volume, told_count.load()};
}

std::variant<VolumeState, StatusText> VolumeService::volume_state(const Status& status) {
    const OutputStatus output{status.reading_uid, status.volume, status.volume_read};
    StatusText failure;
    // The store lock lasts only for this statement, so it is no longer held when the mover is
    // locked.
    std::optional<VolumeState> state = store_.lock()->volume(output, &failure);
    if (!state) return failure;
    if (!state->software) {
        auto held = mover.lock();
        if (held->moving && held->moving->uid == state->device) {
            // During a move the listener's level is reported apart from the added gain: a base of
            // -20 and a current level of -14 give db -20 and moved_db 6. A negative or undefined
            // difference is reported as 0.
            const double moved = held->moving->current_db - held->moving->base_db;
            state->db = held->moving->base_db;
            state->moved_db = std::isnan(moved) || moved < 0.0 ? 0.0 : moved;
        }
    }
    return *state;
}

Routed VolumeService::current_volume() {
    const Status now = *engine_.last_status.lock();
    auto state = volume_state(now);
    if (auto* refusal = std::get_if<StatusText>(&state)) return *refusal;
    return volume_state_to_json(std::get<VolumeState>(state));
}

Routed VolumeService::set_volume(const VolumeRequest& request) {
    if (request.db && !std::isfinite(*request.db)) return StatusText{400, "db must be a number"};
    auto measuring = measurement_.end_measuring();
    if (!request.db && !request.mute) return StatusText{400, "expected db or mute"};
    // Holding this lock to the end keeps another volume request from changing the output between
    // the reading of the state and the write.
    auto serial = output_lock.lock();
    const Status now = *engine_.last_status.lock();
    auto found = volume_state(now);
    if (auto* refusal = std::get_if<StatusText>(&found)) return *refusal;
    const VolumeState state = std::get<VolumeState>(found);
    if (request.device && *request.device != state.device) return StatusText{409, "that output isn't the current one"};
    // Without a limit the cap is infinite, so capped leaves each level unchanged.
    const double cap = state.limit_db.value_or(std::numeric_limits<double>::infinity());

    if (state.software) {
        // A request of 5 dB is clamped to 0, and a cap of -10 then makes it -10. Whichever of
        // level and mute the request omits keeps its current value.
        const Level level{request.db ? capped(std::clamp(*request.db, -60.0, 0.0), cap) : state.db,
                          request.mute.value_or(state.mute)};
        // The level is stored before the engine hears of it, so a refused write leaves the
        // engine's volume untouched.
        if (auto refusal = store_.quiet_write([&](Store& next) { next.software_volume[state.device] = level; }))
            return *refusal;
        software_changed();
        return current_volume();
    }

    if (now.volume_read != korvel::engine::VolumeRead::fresh)
        return StatusText{503, "the output's volume can't be read yet"};
    // Both parts are checked before either is written, so a request for level and mute on a device
    // without a mute control changes nothing.
    if (request.db && !state.settable) return StatusText{409, "the output device's volume can't be set"};
    if (request.mute && !state.mute_settable) return StatusText{409, "the output device has no mute control"};
    std::optional<StatusText> failure;
    if (request.db) {
        // std::clamp needs ordered bounds, so a range that is reversed or not a number is refused
        // before it is used.
        if (!std::isfinite(state.min_db) || !std::isfinite(state.max_db) || state.min_db > state.max_db)
            return StatusText{502, "the output device's volume range isn't a number"};
        const double target = capped(std::clamp(*request.db, state.min_db, state.max_db), cap);
        auto taken = request_gain(now, target);
        if (auto* refusal = std::get_if<StatusText>(&taken)) return *refusal;
        // When request_gain takes the level, it isn't written here. Only a mute still goes to the
        // device; with no mute there is no write to announce the change, so volume_changed is
        // called directly.
        if (std::get<bool>(taken)) {
            if (request.mute) {
                failure = write_hardware(state.device, std::nullopt, request.mute);
            } else {
                volume_changed(false);
            }
        } else {
            failure = write_hardware(state.device, target, request.mute);
        }
    } else {
        failure = write_hardware(state.device, std::nullopt, request.mute);
    }
    if (failure) return *failure;
    return current_volume();
}

std::optional<StatusText> VolumeService::write_hardware(const std::string& uid, std::optional<double> db,
                                                 std::optional<bool> mute) {
    if (!engine_.control) return StatusText{503, "no audio"};
    auto written = engine_.control->write_and_read(uid, db, mute);
    if (auto* error = std::get_if<std::string>(&written))
        return *error == "no audio" ? StatusText{503, *error} : StatusText{502, *error};
    const korvel::engine::VolumeReading reading = std::get<korvel::engine::VolumeReading>(std::move(written));
    bool folded = false;
    {
        // The reading is folded into the shared status in its own block, because volume_changed
        // locks that status again.
        auto status = engine_.last_status.lock();
        folded = korvel::engine::read_back(*status, uid, reading);
    }
    if (folded) volume_changed(false);
    return std::nullopt;
}

void VolumeService::software_changed() {
    korvel::engine::SoftwareVolume software;
    {
        // The levels are copied out so that the store isn't locked while the engine is called. The
        // engine is given the full set, not just the level that changed.
        const Store::Software levels = store_.lock()->software();
        for (const auto& [uid, level] : levels.levels) software.levels[uid] = korvel::engine::Level{level.db, level.mute};
        software.forced = levels.all_software;
    }
    if (engine_.control) engine_.control->set_software_volume(std::move(software));
    volume_changed(false);
}

void VolumeService::volume_changed(bool output_changed) {
    const Status now = *engine_.last_status.lock();
    auto found = volume_state(now);
    std::optional<VolumeState> state;
    // If the volume can't be told, the state stays empty, and listeners are sent null instead of
    // an old level.
    if (auto* s = std::get_if<VolumeState>(&found)) state = *s;
    const VolumeMode mode = store_.lock()->advanced.volume;

    bool changed = false;
    {
        // Comparing, replacing and counting happen under one hold of the status lock, so two
        // changes at once can't both be measured against the same old volume.
        auto status = engine_.last_status.lock();
        std::optional<VolumeState> old;
        {
            auto last = last_volume.lock();
            old = std::move(*last);
            *last = state;
        }
        // A plain level change logs nothing; the line is for a new device or a switch between
        // software and hardware volume. The log's own limit is asked last, so it is consulted only
        // when there is something to say.
        if (state && (!old || old->software != state->software || old->device != state->device) &&
            log::due("volume source"))
            log::line(in_effect_line(*state, mode, *status));
        changed = old != state;
        if (changed) told_count.fetch_add(1);
    }
    // A changed output is told to the plugins even when the volume is equal, but the hub event
    // below still needs a changed volume.
    if (!changed && !output_changed) return;

    const json::Value message{{"type", "volume"}, {"db", state ? json::Value(state->db) : json::Value()}};
    const auto actions = tell_all(tell_recipients(plugins_.copy(), message, [](const std::string&) { return false; }),
                                  message, [](const std::string&) -> std::uint64_t { return 0; });
    // One request to rebuild is enough, and several still lead to a single replan.
    const bool rebuild = std::any_of(actions.begin(), actions.end(), [](const TellAction& a) { return a.action.is("rebuild"); });
    if (changed) hub_.send(event_frame("volume", state ? volume_state_to_json(*state) : json::Value()));
    if (rebuild && engine_.control) {
        // The faults are compared before and after the replan, so the state is published only when
        // they differ.
        const json::Value before = engine_.control->faults().json();
        engine_.replan();
        engine_.control->refresh_faults();
        if (engine_.control->faults().json() != before) store_.publish_state();
    }
}

// This asks the engine control directly and doesn't touch the last status; without a control there
// is no reading.
std::optional<korvel::engine::Volume> VolumeService::read_own(const std::string& uid) {
    if (!engine_.control) return std::nullopt;
    return engine_.control->volume_on(uid);
}

}  // namespace zov
