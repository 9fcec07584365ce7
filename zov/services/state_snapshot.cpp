#include "zov/services/state_snapshot.h"

#include <unistd.h>

#include <algorithm>
#include <string_view>
#include <utility>

#include "base/json/record_writer.h"
#include "korvel-host/headroom.h"
#include "zov/clipping/latch.h"
#include "zov/engine/control.h"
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
std::shared_ptr<const StateText::Members> kept_store_members(Daemon& daemon, const Store& store,
                                                             const std::vector<PluginHandle>& loaded) {
    StateText::Source source = source_of(store, loaded);
    StateText& kept = *daemon.state_text;
    {
        std::shared_lock guard(kept.lock);
        if (kept.source == source) return kept.members;
    }
    json::Value members = store_members(daemon, store, loaded);
    members["queue_quarantined"] = queue_quarantined(store);
    // The build and the process id never change while the process runs.
    members["build"] = build_id();
    members["pid"] = static_cast<std::uint64_t>(::getpid());
    auto written = std::make_shared<const StateText::Members>(written_members(members));
    std::lock_guard guard(kept.lock);
    // A reader beside this one wrote them first: theirs are kept, so that both share
    // one body.
    if (kept.source == source) return kept.members;
    kept.source = std::move(source);
    kept.members = written;
    return written;
}

// One object's text from the store's members and the live members, each sorted by key.
std::string merged_object(const StateText::Members& kept, const StateText::LiveTexts& live) {
    std::size_t length = 2;
    for (const StateText::Member& member : kept) length += member.key.size() + member.text.size() + 4;
    for (std::size_t i = 0; i < live.size(); ++i)
        length += std::string_view(StateText::kLiveKeys[i]).size() + live[i]->size() + 4;
    std::string text;
    text.reserve(length);
    text.push_back('{');
    auto put = [&](std::string_view key, std::string_view value) {
        if (text.size() > 1) text.push_back(',');
        JsonText(text, JsonText::Layout::compact).string(key);
        text.push_back(':');
        text += value;
    };
    std::size_t i = 0, j = 0;
    while (i < kept.size() || j < live.size()) {
        if (j == live.size() || (i < kept.size() && kept[i].key < StateText::kLiveKeys[j])) {
            put(kept[i].key, kept[i].text);
            ++i;
        } else {
            put(StateText::kLiveKeys[j], *live[j]);
            ++j;
        }
    }
    text.push_back('}');
    return text;
}

// The text of the live member `slot` when it was written from `from`, else none. Under
// `live_lock`, shared or not.
template <class From>
std::shared_ptr<const std::string> kept_live(const StateText::Live<From>& slot, const From& from) {
    return slot.text && slot.from == from ? slot.text : nullptr;
}

// The text of the live member `slot` written from `from`: the one kept when it was
// written from the same, else written now by `write` and kept. Under `live_lock`, held
// alone.
template <class From, class Write>
std::shared_ptr<const std::string> live_text(StateText::Live<From>& slot, From from, Write write) {
    if (slot.text && slot.from == from) return slot.text;
    slot.text = std::make_shared<const std::string>(write(from));
    slot.from = std::move(from);
    return slot.text;
}

// The body last joined from `kept` and `live`, if it was; under `live_lock`, shared or
// not.
std::shared_ptr<const StateText::Body> joined_body(const StateText& text,
                                                   const std::shared_ptr<const StateText::Members>& kept,
                                                   const StateText::LiveTexts& live) {
    return text.body && text.body->members == kept && text.body->live == live ? text.body : nullptr;
}

// The body of `kept` and `live` together: the one last joined from both, else joined
// now and kept. Under `live_lock` held alone, so that readers of the same state join it
// once.
std::shared_ptr<const StateText::Body> kept_body(StateText& text,
                                                 const std::shared_ptr<const StateText::Members>& kept,
                                                 const StateText::LiveTexts& live) {
    if (auto joined = joined_body(text, kept, live)) return joined;
    text.body = std::make_shared<const StateText::Body>(StateText::Body{merged_object(*kept, live), kept, live});
    text.bodies_written.fetch_add(1, std::memory_order_relaxed);
    return text.body;
}

// Whether a plugin may answer a status question otherwise than when the plugins were
// last asked: a status that may change on its own (`status_may_change`), or a plugin
// that is not built in, whose answer may change with whatever it was asked meanwhile.
bool faults_may_differ(EngineControl& control, const std::vector<PluginHandle>& loaded) {
    if (control.status_may_change()) return true;
    return std::any_of(loaded.begin(), loaded.end(), [](const PluginHandle& p) { return !p->built_in(); });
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
    StateText& kept_text = *daemon.state_text;
    const std::vector<PluginHandle> loaded = daemon.plugins.copy();
    // The faults as the plugins would report them now, not as of the last refresh.
    if (daemon.engine.control && faults_may_differ(*daemon.engine.control, loaded))
        daemon.engine.control->refresh_faults();
    StateText::LiveTexts live;
    std::shared_ptr<const StateText::Members> kept;
    std::optional<korvel_host::headroom::Plan> plan;
    {
        // A reader: a write saving meanwhile does not hold this up. The planner writes
        // its plans under the store lock, so the plan read here goes with this store.
        auto store = daemon.store.read();
        reply_revision(store->revision);
        kept = kept_store_members(daemon, *store, loaded);
        json::Value audition = audition_json(*daemon.measurement.audition_slot.lock());
        json::Value faults = daemon.engine.control ? daemon.engine.control->faults().json() : json::Value::object();
        // The profile reads the daemon's copy of the engine status: the name it reports
        // for the current output is what the profile shows beside the store's record.
        StateText::OutputFrom output{kept, *daemon.engine.current_output.lock(), std::nullopt};
        if (output.uid) {
            auto status = daemon.engine.last_status.lock();
            if (status->output_device == *output.uid) output.name = status->output_name;
        }
        {
            std::shared_lock seen(kept_text.live_lock);
            live[0] = kept_live(kept_text.audition, audition);
            live[4] = kept_live(kept_text.plugin_errors, faults);
            live[3] = kept_live(kept_text.output, output);
        }
        if (!live[0] || !live[4] || !live[3]) {
            std::lock_guard guard(kept_text.live_lock);
            live[0] = live_text(kept_text.audition, std::move(audition), compact_sorted);
            live[4] = live_text(kept_text.plugin_errors, std::move(faults), compact_sorted);
            live[3] = live_text(kept_text.output, std::move(output), [&](const StateText::OutputFrom& from) {
                return from.uid ? compact_sorted(daemon.volume.output_profile(*store, *from.uid)) : std::string("null");
            });
        }
        if (daemon.engine.control)
            plan = FROM_PHONE ? daemon.engine.control->selection_plan() : daemon.engine.control->playing_plan();
    }
    StateText::StatusFrom status{daemon.engine.status(), daemon.engine.health()};
    const std::uint64_t clipped = status.status.clipped;
    // The headroom report and the clipping report's boost region, both from that plan.
    StateText::ClippingFrom clipping{daemon.meters.clipping_latch.lock()->active, clipped,
                                     plan ? plan->boost_region : std::nullopt};
    StateText::HeadroomFrom headroom{std::move(plan), clipped};
    std::shared_ptr<const StateText::Body> body;
    {
        std::shared_lock seen(kept_text.live_lock);
        live[1] = kept_live(kept_text.clipping, clipping);
        live[2] = kept_live(kept_text.headroom, headroom);
        live[5] = kept_live(kept_text.status, status);
        if (live[1] && live[2] && live[5]) body = joined_body(kept_text, kept, live);
    }
    if (!body) {
        std::lock_guard guard(kept_text.live_lock);
        live[1] = live_text(kept_text.clipping, std::move(clipping), [](const StateText::ClippingFrom& from) {
            clipping::Latch latch;
            latch.active = from.active;
            json::Value written = latch.json(from.clipped);
            written["region"] = korvel_host::headroom::boost_region_json(from.region);
            return compact_sorted(written);
        });
        live[2] = live_text(kept_text.headroom, std::move(headroom),
                            [](const StateText::HeadroomFrom& from) {
                                if (!from.plan) return std::string("null");
                                return compact_sorted(korvel_host::headroom::report(*from.plan, from.clipped));
                            });
        live[5] = live_text(kept_text.status, std::move(status), [&](const StateText::StatusFrom& from) {
            json::Value written = status_json(from.status);
            if (from.health) written["audio"] = health_json(*from.health);
            kept_text.statuses_written.fetch_add(1, std::memory_order_relaxed);
            return compact_sorted(written);
        });
        body = kept_body(kept_text, kept, live);
    }
    put_reply_text(body->text);
    return json::Value();
}

}  // namespace zov
