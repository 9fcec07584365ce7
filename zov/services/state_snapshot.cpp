#include "zov/services/state_snapshot.h"

#include <unistd.h>

#include <utility>

#include "zov/engine/status.h"
#include "zov/http/reply_slots.h"
#include "zov/plugins/fanout.h"
#include "zov/store/overlay.h"
#include "zov/support/build_info.h"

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
    return json::Value{{"at", at ? *at : json::Value()}, {"error", error ? *error : json::Value()}};
}

json::Value audition_json(const std::optional<Daemon::RunningAudition>& running) {
    if (!running) return nullptr;
    return json::Value{{"bandwidth", running->band.bandwidth_oct},
                       {"frequency", running->band.frequency_hz},
                       {"owner", running->owner}};
}

// The context overlay, while its preset is still in the store.
json::Value overlay_json(const Store& store) {
    if (!store.overlay || store.get(store.overlay->preset) == nullptr) return nullptr;
    return identity::to_json(*store.overlay);
}

}  // namespace

json::Value Daemon::state(const Store& store) const {
    json::Value snapshot = store.state();
    snapshot["audition"] = audition_json(*audition_slot.lock());
    snapshot["plugins"] = plugin_settings(store, plugins.copy());
    snapshot["plugin_errors"] = engine_control ? engine_control->faults().json() : json::Value::object();
    snapshot["recovered_from_backup"] =
        this->store.recovered_from_backup ? recovered_to_json(*this->store.recovered_from_backup) : json::Value();
    snapshot["safe_mode"] = safe_mode ? json::Value(*safe_mode) : json::Value();
    snapshot["store_refused"] = this->store.store_refused ? json::Value(*this->store.store_refused) : json::Value();
    snapshot["overlay"] = overlay_json(store);
    // The profile reads the daemon's copy of the engine status under its own lock.
    Daemon& self = const_cast<Daemon&>(*this);
    const std::optional<std::string> current = *self.current_output.lock();
    snapshot["output"] = current ? self.output_profile(store, *current) : json::Value();
    json::sort_keys(snapshot);
    return snapshot;
}

json::Value state_reply(Daemon& daemon) {
    // The faults as the plugins report them now, not as of the last refresh.
    if (daemon.engine_control) daemon.engine_control->refresh_faults();
    json::Value reply;
    {
        // A reader: a write saving meanwhile does not hold this up.
        auto store = daemon.store.read();
        reply_revision(store->revision);
        reply = daemon.state(*store);
        reply["queue_quarantined"] = queue_quarantined(*store);
    }
    const korvel::engine::Status engine_status = daemon.status();
    reply["headroom"] = daemon.headroom(engine_status.clipped, FROM_PHONE);
    reply["clipping"] = daemon.clipping(engine_status.clipped, FROM_PHONE);
    json::Value status = status_json(engine_status);
    if (auto eq = *daemon.engine.lock()) status["audio"] = health_json(engine_health(*eq));
    reply["status"] = std::move(status);
    reply["build"] = build_id();
    reply["pid"] = static_cast<std::uint64_t>(::getpid());
    json::sort_keys(reply);
    return reply;
}

}  // namespace zov
