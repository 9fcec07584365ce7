#include "zov/services/state_snapshot.h"

#include <unistd.h>

#include <algorithm>
#include <utility>

#include "base/json/record_writer.h"
#include "korvel-host/headroom.h"
#include "zov/engine/status.h"
#include "zov/http/reply_slots.h"
#include "zov/measure/audition.h"
#include "zov/plugins/fanout.h"
#include "zov/store/json_text.h"
#include "zov/store/overlay.h"
#include "zov/support/build_info.h"

namespace zov {

namespace json = korvel::json;

namespace {

// "at" and "error" of the first quarantined queue entry, or null.
json::Value queue_quarantined(const Store& store) {
    const json::Value* list = store.streaming->is_object() ? json::find(store.streaming, "quarantine") : nullptr;
    if (list == nullptr || !list->is_array() || list->empty()) return nullptr;
    const json::Value& first = list->front();
    if (!first.is_object()) return nullptr;
    const json::Value* at = json::find(first, "at");
    const json::Value* error = json::find(first, "error");
    return json::Value{{"at", at ? *at : json::Value()}, {"error", error ? *error : json::Value()}};
}

json::Value audition_json(const std::optional<MeasurementService::RunningAudition>& running) {
    if (!running) return nullptr;
    const MeasurementService::RunningAudition& heard = *running;
    return json::write_sorted(measure::Audition{heard.band.frequency_hz, heard.band.bandwidth_oct, heard.owner});
}

// The context overlay, while its preset is still in the store.
json::Value overlay_json(const Store& store) {
    if (!store.overlay || store.get(store.overlay->preset) == nullptr) return nullptr;
    return identity::to_json(*store.overlay);
}

// The snapshot's members that follow from the store, the loaded plugins and what
// start-up fixed.
json::Value store_members(const Daemon& daemon, const Store& store, const std::vector<PluginHandle>& loaded) {
    json::Value snapshot = store.state();
    snapshot["plugins"] = plugin_settings(store, loaded);
    snapshot["recovered_from_backup"] =
        daemon.store.recovered_from_backup ? recovered_to_json(*daemon.store.recovered_from_backup) : json::Value();
    snapshot["safe_mode"] = daemon.safe_mode ? json::Value(*daemon.safe_mode) : json::Value();
    snapshot["store_refused"] = daemon.store.store_refused ? json::Value(*daemon.store.store_refused) : json::Value();
    snapshot["overlay"] = overlay_json(store);
    return snapshot;
}

// The snapshot's members that change beside the store: the audition, the plugins'
// faults and the current output.
void add_live_members(Daemon& daemon, const Store& store, json::Value& snapshot) {
    snapshot["audition"] = audition_json(*daemon.measurement.audition_slot.lock());
    snapshot["plugin_errors"] = daemon.engine.control ? daemon.engine.control->faults().json() : json::Value::object();
    // The profile reads the daemon's copy of the engine status under its own lock.
    const std::optional<std::string> current = *daemon.engine.current_output.lock();
    snapshot["output"] = current ? daemon.volume.output_profile(store, *current) : json::Value();
}

std::string compact_sorted(const json::Value& value) {
    std::string text;
    JsonText(text, JsonText::Layout::compact).value(value, true);
    return text;
}

// The members of `object` as key and compact text, sorted by key.
std::vector<StateText::Member> written_members(const json::Value& object) {
    std::vector<StateText::Member> members;
    for (const auto& [key, value] : object.items()) members.push_back({key, compact_sorted(value)});
    std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.key < b.key; });
    return members;
}

StateText::Source source_of(const Store& store, const std::vector<PluginHandle>& loaded) {
    StateText::Source source{store.revision, store.enabled, store.selected, store.advanced,
                             store.draft.has_value(), store.overlay, {}};
    source.loaded_plugins.reserve(loaded.size());
    for (const PluginHandle& plugin : loaded) source.loaded_plugins.push_back(plugin->id());
    return source;
}

// The store's members as last written when nothing they follow from changed since,
// else written now and kept.
std::shared_ptr<const std::vector<StateText::Member>> kept_store_members(Daemon& daemon, const Store& store) {
    const std::vector<PluginHandle> loaded = daemon.plugins.copy();
    StateText::Source source = source_of(store, loaded);
    StateText& kept = *daemon.state_text;
    {
        std::lock_guard guard(kept.lock);
        if (kept.source == source) return kept.members;
    }
    json::Value members = store_members(daemon, store, loaded);
    members["queue_quarantined"] = queue_quarantined(store);
    // The build and the process id never change while the process runs.
    members["build"] = build_id();
    members["pid"] = static_cast<std::uint64_t>(::getpid());
    auto written = std::make_shared<const std::vector<StateText::Member>>(written_members(members));
    std::lock_guard guard(kept.lock);
    // A reader beside this one wrote them first: theirs are kept, so that both share
    // one body.
    if (kept.source == source) return kept.members;
    kept.source = std::move(source);
    kept.members = written;
    return written;
}

// One object's text from two lists of members, each sorted by key.
std::string merged_object(const std::vector<StateText::Member>& a, const std::vector<StateText::Member>& b) {
    std::size_t length = 2;
    for (const auto* list : {&a, &b})
        for (const StateText::Member& member : *list) length += member.key.size() + member.text.size() + 4;
    std::string text;
    text.reserve(length);
    text.push_back('{');
    auto put = [&](const StateText::Member& member) {
        if (text.size() > 1) text.push_back(',');
        JsonText(text, JsonText::Layout::compact).string(member.key);
        text.push_back(':');
        text += member.text;
    };
    std::size_t i = 0, j = 0;
    while (i < a.size() || j < b.size()) {
        if (j == b.size() || (i < a.size() && a[i].key < b[j].key))
            put(a[i++]);
        else
            put(b[j++]);
    }
    text.push_back('}');
    return text;
}

// The body of `kept` and `live` together but "status": the one last written when it
// was written from both, else written now and kept. Readers of the same state wait for
// one writing; readers of the kept one go on meanwhile.
std::shared_ptr<const StateText::Body> kept_body(StateText& text,
                                                 const std::shared_ptr<const std::vector<StateText::Member>>& kept,
                                                 json::Value live) {
    auto current = [&] {
        std::lock_guard guard(text.body_lock);
        return text.body;
    };
    auto fits = [&](const std::shared_ptr<const StateText::Body>& body) {
        return body && body->members == kept && body->live == live;
    };
    if (auto body = current(); fits(body)) return body;
    std::lock_guard writing(text.body_writing);
    if (auto body = current(); fits(body)) return body;
    // The status's place, marked by a byte no compact JSON text holds unescaped.
    std::vector<StateText::Member> members = written_members(live);
    members.push_back({"status", "\x01"});
    std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.key < b.key; });
    const std::string whole = merged_object(*kept, members);
    const std::size_t at = whole.find('\x01');
    auto body = std::make_shared<StateText::Body>(
        StateText::Body{whole.substr(0, at), whole.substr(at + 1), kept, std::move(live)});
    text.bodies_written.fetch_add(1, std::memory_order_relaxed);
    std::lock_guard guard(text.body_lock);
    text.body = body;
    return body;
}

}  // namespace

std::shared_ptr<StateText> make_state_text() { return std::make_shared<StateText>(); }

json::Value Daemon::state(const Store& store) const {
    json::Value snapshot = store_members(*this, store, plugins.copy());
    add_live_members(const_cast<Daemon&>(*this), store, snapshot);
    json::sort_keys(snapshot);
    return snapshot;
}

json::Value state_reply(Daemon& daemon) {
    // The faults as the plugins report them now, not as of the last refresh.
    if (daemon.engine.control) daemon.engine.control->refresh_faults();
    json::Value live = json::Value::object();
    std::shared_ptr<const std::vector<StateText::Member>> kept;
    std::optional<korvel_host::headroom::Plan> plan;
    {
        // A reader: a write saving meanwhile does not hold this up. The planner writes
        // its plans under the store lock, so the plan read here goes with this store.
        auto store = daemon.store.read();
        reply_revision(store->revision);
        kept = kept_store_members(daemon, *store);
        add_live_members(daemon, *store, live);
        if (daemon.engine.control)
            plan = FROM_PHONE ? daemon.engine.control->selection_plan() : daemon.engine.control->playing_plan();
    }
    const korvel::engine::Status engine_now = daemon.engine.status();
    // The headroom report and the clipping report's boost region, both from that plan.
    live["headroom"] = plan ? korvel_host::headroom::report(*plan, engine_now.clipped) : json::Value();
    // The latch is copied out, so that its lock is not held while the report is built.
    const clipping::Latch latch = *daemon.meters.clipping_latch.lock();
    json::Value clipping = latch.json(engine_now.clipped);
    clipping["region"] = plan ? korvel_host::headroom::boost_region_json(plan->boost_region) : json::Value();
    live["clipping"] = std::move(clipping);
    json::Value status = status_json(engine_now);
    if (auto health = daemon.engine.health()) status["audio"] = health_json(*health);
    const std::shared_ptr<const StateText::Body> body = kept_body(*daemon.state_text, kept, std::move(live));
    const std::string status_text = compact_sorted(status);
    std::string reply;
    reply.reserve(body->before_status.size() + status_text.size() + body->after_status.size());
    reply += body->before_status;
    reply += status_text;
    reply += body->after_status;
    put_reply_text(std::move(reply));
    return json::Value();
}

}  // namespace zov
