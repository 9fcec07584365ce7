// The output devices as clients see them: each output's profile, GET /outputs, the
// output settings of POST /outputs/{uid} (with the measurement check that runs first
// and the commit that stores them), and the trial room correction.

#include <chrono>

#include "zov/services/volume_service.h"
#include "zov/services/daemon_volume.h"
#include "zov/services/write_transaction.h"
#include "zov/store/moved.h"

namespace zov {

namespace json = korvel::json;

// Takes the status lock while the caller has the store in hand, both in outputs_info() and inside
// the store update of set_output(). Code that holds the status lock must therefore not go on to
// take the store's.
json::Value VolumeService::output_profile(const Store& store, const std::string& uid) {
    auto status = engine_.last_status.lock();
    const json::Value* record = store.output(uid);
    // A stored value that isn't an object counts as no record, so text() gives null for each key
    // instead of reading into it.
    if (record != nullptr && !record->is_object()) record = nullptr;
    auto text = [&](const char* key) -> json::Value {
        const json::Value* value = record ? json::find(*record, key) : nullptr;
        return value != nullptr && value->is_string() ? *value : json::Value();
    };
    json::Value profile = json::Value::object();
    profile["uid"] = uid;
    // The engine's name is used just for the device it last reported; another output falls back on
    // the name in its record, or null.
    if (status->output_device == uid && status->output_name) {
        profile["name"] = *status->output_name;
    } else {
        profile["name"] = text("name");
    }
    const std::optional<OutputKind> kind = store.output_kind(uid);
    profile["kind"] = kind ? json::Value(std::string(output_kind_name(*kind))) : json::Value();
    profile["correction"] = text("correction");
    json::Value gated = json::Value::array();
    // Headphones gate the widener and any other known kind gates the crossfeed; an unknown kind
    // leaves the array empty.
    if (kind) gated.push_back(*kind == OutputKind::Headphones ? "widener" : "crossfeed");
    profile["gated"] = std::move(gated);
    auto cap = [&](bool software) { auto db = store.limit(uid, software); return db ? json::Value(*db) : json::Value(); };
    profile["limit"] = json::Value{{"hardware", cap(false)}, {"software", cap(true)}};
    profile["gain_moving"] = gain_move::opted_in(record) && gain_move::probed(record);
    // Left out when there is no reason, unlike the name and correction, which are then null.
    if (json::Value why = text("gain_moving_ineligible"); why.is_string()) profile["gain_moving_ineligible"] = why;
    json::sort_keys(profile);
    return profile;
}

// The store stays locked for the whole listing, so the revision in the reply and the profiles
// belong to the same store. The current output is copied out and its lock let go within the one
// statement.
json::Value VolumeService::outputs_info() {
    auto held = store_.lock();
    reply_revision(held->revision);
    const std::optional<std::string> current = *engine_.current_output.lock();
    json::Value list = json::Value::array();
    // The records are kept in ascending byte order of the uid.
    if (const json::Value* outputs = held->plugins.count("zov.outputs") ? &held->plugins.at("zov.outputs") : nullptr;
        outputs != nullptr && outputs->is_object()) {
        std::vector<std::string> uids;
        for (auto it = outputs->begin(); it != outputs->end(); ++it) uids.push_back(it.key());
        std::sort(uids.begin(), uids.end());
        for (const std::string& uid : uids) list.push_back(output_profile(*held, uid));
    }
    return json::Value{{"current", current ? json::Value(*current) : json::Value()}, {"outputs", std::move(list)}};
}

// Gives a refusal, an empty guard when the change has nothing to do with measuring, or the held
// lock on the lease slot. The caller keeps that guard until its change is stored, so the slot
// can't change hands in between.
std::variant<std::optional<PoisonLock<measure::LeaseSlot>::Guard>, StatusText> VolumeService::output_changes(
    const std::string& uid, bool turns_gain_moving_on, const std::optional<std::optional<OutputKind>>& kind) {
    // The outer optional says whether the request names a kind at all, the inner one whether it
    // sets or clears it. Clearing the kind ends a measurement just as choosing headphones does;
    // leaving it out doesn't.
    const bool ends_measuring = kind && (!*kind || **kind == OutputKind::Headphones);
    if (!turns_gain_moving_on && !ends_measuring) return std::optional<PoisonLock<measure::LeaseSlot>::Guard>();
    auto slot = measurement_.lock();
    const bool measured = slot->lease && slot->lease->device == uid;
    // Comes before the lease is ended: a request that both turns gain moving on and sets
    // headphones during a live measurement is refused and leaves the measurement running.
    if (turns_gain_moving_on && slot->live(std::chrono::steady_clock::now(), uid))
        return StatusText{409, "the output is being measured, so Keep full volume can't be turned on until that is done"};
    if (measured && ends_measuring) {
        slot->lease.reset();
        engine_.stop_test_signal();
    }
    return std::optional<PoisonLock<measure::LeaseSlot>::Guard>(std::move(slot));
}

// Gives nothing when gain moving may be turned on, else the refusal. The reasons that need no
// probe come first, and what they need is copied out of the store in a short lock, so this
// function doesn't hold the store through the probe.
std::optional<StatusText> VolumeService::gain_moving_allowed(const std::string& uid) {
    if (store_.store_refused) return StatusText{409, "korvel can't save its settings, so Keep full volume stays off"};
    const std::optional<korvel::engine::Volume> own = read_own(uid);
    std::optional<std::string> reason;
    std::optional<double> limit;
    bool on_and_probed = false;
    VolumeMode mode;
    {
        auto held = store_.lock();
        const json::Value* record = held->output(uid);
        const json::Value* why = record && record->is_object() ? json::find(*record, "gain_moving_ineligible") : nullptr;
        if (why != nullptr && why->is_string()) reason = why->get<std::string>();
        on_and_probed = gain_move::opted_in(record) && gain_move::probed(record);
        limit = held->limit(uid, false);
        mode = held->advanced.volume;
    }
    if (reason) return StatusText{409, "Keep full volume can't work on this output: " + *reason};
    const bool control = own.has_value();
    const bool settable = control && own->settable;
    // In Auto mode a missing or fixed device volume already counts as software and is refused
    // here. The two checks below therefore matter only for a mode that is neither Software nor
    // Auto.
    const bool software = mode == VolumeMode::Software || (mode == VolumeMode::Auto && !settable);
    if (software) return StatusText{409, "Keep full volume needs the device's own volume, and this output plays at korvel's volume"};
    if (!control) return StatusText{409, "the output device has no volume control"};
    if (!settable) return StatusText{409, "the output device's volume can't be set"};

    // The output lock is taken before the mover's, and both are held until the probe's outcome has
    // been turned into an answer.
    auto serial = output_lock.lock();
    DaemonVolume hw(*this, store_, engine_);
    auto held = mover.lock();
    // An output that is already on and probed skips the probe, unless the mover has it marked;
    // then it is probed again.
    if (on_and_probed && held->marked.count(uid) == 0) return std::nullopt;
    const gain_move::ProbeOutcome outcome = held->probe(hw, uid, limit);
    switch (outcome.kind) {
    case gain_move::ProbeOutcome::Kind::Passed: return std::nullopt;
    case gain_move::ProbeOutcome::Kind::MovedDuringCheck:
        return StatusText{409, "the output's volume was moved during the check and is left where you put it: turn Keep "
                               "full volume on again to check again"};
    case gain_move::ProbeOutcome::Kind::NotChecked: return StatusText{409, outcome.text};
    case gain_move::ProbeOutcome::Kind::Unfit: break;
    }
    return StatusText{409, "Keep full volume can't work on this output: " + outcome.text};
}

// The measurement check and the probe run before the store update, so a refusal from either stores
// nothing. A measurement ended by the first check stays ended even if a later step refuses the
// request.
Routed VolumeService::set_output(const std::string& uid, const OutputRequest& request) {
    const bool switches_on = request.gain_moving.value_or(false);
    auto checked = output_changes(uid, switches_on, request.kind);
    if (auto* refusal = std::get_if<StatusText>(&checked)) return *refusal;
    // Held to the end of the function, past the store update, although nothing reads it.
    auto lease = std::move(std::get<0>(checked));
    if (switches_on) {
        if (auto refusal = gain_moving_allowed(uid)) return *refusal;
    }
    std::optional<std::string> name;
    {
        auto status = engine_.last_status.lock();
        if (status->output_device == uid) name = status->output_name;
    }
    return store_.update(Change{[&](Store& next) -> Routed {
                                    // The copy being changed already carries its new revision,
                                    // hence the minus one. A client that saw revision 7 passes
                                    // when next is 8; if another change got in first, next is 9
                                    // and the request gets 409.
                                    if (request.expected_revision && *request.expected_revision != next.revision - 1)
                                        return StatusText{409, "the store changed since: review the output again"};
                                    if (request.require_current.value_or(false)) {
                                        auto current = engine_.current_output.lock();
                                        if (*current != uid)
                                            return StatusText{409, "that output isn't the current one: review the output again"};
                                    }
                                    // Only a named preset has to exist; an inner empty value
                                    // clears the correction to null and needs no check.
                                    if (request.correction && *request.correction && next.get(**request.correction) == nullptr)
                                        return StatusText{404, "no such preset"};
                                    StatusText failure;
                                    json::Value* record = next.record(uid, name, &failure);
                                    if (record == nullptr) return failure;
                                    if (request.kind)
                                        (*record)["kind"] = *request.kind ? json::Value(std::string(output_kind_name(**request.kind)))
                                                                          : json::Value();
                                    if (request.correction)
                                        (*record)["correction"] = *request.correction ? json::Value(**request.correction) : json::Value();
                                    if (request.gain_moving) (*record)["gain_moving"] = *request.gain_moving;
                                    // With switches_on set, this point is reached only after
                                    // gain_moving_allowed() raised no objection, so the setting
                                    // and its probe mark are stored in one change.
                                    if (switches_on) (*next.record(uid, std::nullopt, &failure))["gain_moving_probed"] = 1;
                                    return output_profile(next, uid);
                                },
                                false, nullptr});
}

}  // namespace zov
