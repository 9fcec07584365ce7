/*
 * Builds the JSON that shows the daemon's state, both as the reply to a request and as the "state"
 * event. Daemon::state lays the common members over the store's own. To these state_reply adds the
 * quarantined queue entry, the status, the build and the pid, while publish_state sends the common
 * part through the hub. Both call Daemon::state with the store locked.
 */
#include "zov/state_snapshot.h"

#include <unistd.h>

#include "zov/build_info.h"
#include "zov/reply_slots.h"

namespace zov {

namespace json = korvel::json;

namespace {

// "at" and "error" of the first quarantined queue entry, or null.
json::Value queue_quarantined(const Store& store) {
    const json::Value* list = store.streaming.is_object() ? json::find(store.streaming, "quarantine") : nullptr;
    if (list == nullptr || !list->is_array() || list->empty()) return nullptr;
    const json::Value& first = list->front();
    if (!first.is_object()) return nullptr;
    const json::Value* at = json::find(first, "at");
    const json::Value* error = json::find(first, "error");
    // A member the entry lacks is written as null, so an entry with only an error gives a null
    // "at".
    return json::Value{{"at", at ? *at : json::Value()}, {"error", error ? *error : json::Value()}};
}

}  // namespace

json::Value Daemon::state(const Store& store) const {
    json::Value snapshot = store.state();
    snapshot["audition"] = nullptr;
    // Filled with every loaded plugin's settings and faults once plugins run here.
    snapshot["plugins"] = json::Value::object();
    snapshot["plugin_errors"] = json::Value::object();
    snapshot["recovered_from_backup"] =
        recovered_from_backup ? recovered_to_json(*recovered_from_backup) : json::Value();
    snapshot["safe_mode"] = safe_mode ? json::Value(*safe_mode) : json::Value();
    snapshot["store_refused"] = store_refused ? json::Value(*store_refused) : json::Value();
    snapshot["overlay"] = nullptr;
    snapshot["output"] = nullptr;
    json::sort_keys(snapshot);
    return snapshot;
}

json::Value Daemon::publish_state() {
    auto store_guard = store.lock();
    json::Value snapshot = state(*store_guard);
    const std::uint64_t revision = store_guard->revision;
    // The turn is drawn while the store is still locked, so turns follow the order of the
    // revisions; waiting and sending come after the release, so a slow send does not hold up the
    // store. Drawn later, revision 8 could go out before revision 7.
    Turn turn(turns, turns.draw());
    store_guard.release();
    turn.wait();
    hub.send(event_frame("state", revision, snapshot));
    return snapshot;
}

json::Value idle_status_json() {
    return json::Value{{"available_rates", json::Value::array()},
                       {"clipped", 0},
                       {"dac", false},
                       {"error", nullptr},
                       {"output_device", nullptr},
                       {"output_name", nullptr},
                       {"running", false},
                       {"sample_rate", nullptr},
                       {"switch_notice", nullptr},
                       {"volume_read", "unread"}};
}

json::Value state_reply(Daemon& daemon) {
    json::Value reply;
    {
        auto store = daemon.store.lock();
        // The revision, the snapshot and the quarantined entry are read under one lock, so they
        // describe the same store.
        reply_revision(store->revision);
        reply = daemon.state(*store);
        reply["queue_quarantined"] = queue_quarantined(*store);
    }
    reply["headroom"] = nullptr;
    reply["clipping"] = json::Value{{"clipped", 0}, {"region", nullptr}};
    reply["status"] = idle_status_json();
    reply["build"] = build_id();
    reply["pid"] = static_cast<std::uint64_t>(::getpid());
    // Sorted again, since members were added after Daemon::state sorted its own.
    json::sort_keys(reply);
    return reply;
}

}  // namespace zov
