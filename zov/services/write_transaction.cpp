#include "zov/services/write_transaction.h"

#include <optional>
#include <utility>

#include "zov/engine/control.h"
#include "zov/http/reply_slots.h"
#include "zov/plugins/fanout.h"
#include "zov/store/sweep_invalidates.h"

namespace zov {

namespace json = korvel::json;

namespace {

// The preset a store plays: the selected one.
const NamedPreset* playing(const Store& store) { return store.get(store.selected); }

std::optional<json::Value> preset_json(const Store& store, const std::string& id) {
    if (const NamedPreset* preset = store.get(id)) return preset->to_json();
    return std::nullopt;
}

// Keeps the compare preset only while it still stands for the preset it was taken of,
// unchanged by this write.
void compare_upkeep(const Store& committed, Store& next) {
    if (!next.stand_in) return;
    std::string key;
    if (next.draft) {
        key = next.draft->id;
    } else if (const NamedPreset* preset = playing(next)) {
        key = preset->id;
    }
    if (key != next.stand_in->id) {
        next.stand_in.reset();
        return;
    }
    if (preset_json(next, key) != preset_json(committed, key)) next.stand_in.reset();
}

}  // namespace

void tell_selection(Daemon& daemon) { daemon.tell_selection(); }

std::string save_failure(const std::filesystem::path& path, const std::string& reason) {
    return "save " + path.string() + ": " + reason;
}

Routed Daemon::update(const Change& change) {
    auto store_guard = store.lock();
    Store next = *store_guard;
    next.revision = store_guard->revision + 1;
    Routed outcome = change.apply(next);
    if (refused(outcome)) return outcome;
    compare_upkeep(*store_guard, next);
    const std::optional<std::string> output = *current_output.lock();
    const bool preview_dropped = sweep_tune::invalidates(*store_guard, next, output);
    if (preview_dropped) next.preview.reset();
    bool stamped = next.stamp_sync(*store_guard);
    if (change.own_target) {
        const OwnTarget& own = *change.own_target;
        next.sync.set_token(own.kind, own.key, next.revision, own.operation);
        stamped = true;
    }
    if (next.presets.size() > kMaxUserPresets && next.presets.size() > store_guard->presets.size())
        return StatusText{413, "korvel keeps at most " + std::to_string(kMaxUserPresets) +
                                   " presets of your own: delete one first"};
    std::optional<std::string> save_error;
    {
        // Readers go on seeing the committed store while the disk works; no other
        // write gets in before this one is swapped in.
        auto readers = store_guard.let_readers_in();
        save_error = next.save(state_file);
    }
    if (save_error) {
        if (*save_error == kStoreFullText) return StatusText{413, *save_error};
        return StatusText{500, save_failure(state_file, *save_error)};
    }

    *store_guard = std::move(next);
    const Store& committed = *store_guard;
    reply_revision(committed.revision);
    std::optional<json::Value> sync;
    if (stamped) sync = sync_snapshot(committed);
    // The epoch tells every Sweep Tune tone that its preview is gone.
    if (preview_dropped) stop_epoch.fetch_add(1);
    if (change.after_commit) change.after_commit();
    json::Value snapshot = state(committed);
    std::optional<json::Value> presets;
    if (change.announces_presets) presets = committed.list();
    const std::uint64_t revision = committed.revision;
    {
        // Drawn under the store lock, so turns follow the order of revisions.
        Turn turn(turns, turns.draw());
        store_guard.release();

        if (plan_and_hand) plan_and_hand();
        if (engine_control) {
            // The frame carries the faults as they stand after the new chain was handed.
            engine_control->refresh_faults();
            snapshot["plugin_errors"] = engine_control->faults().json();
        }
        turn.wait();
        hub.send(event_frame("state", revision, std::move(snapshot)));
        if (presets) hub.send(event_frame("presets", revision, std::move(*presets)));
        if (sync) hub.send(event_frame("sync", revision, std::move(*sync)));
    }
    if (change.tells_selection) tell_selection();
    return outcome;
}

}  // namespace zov
