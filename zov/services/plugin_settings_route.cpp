// POST /plugins/{id}: a client's change to one plugin's settings. The plugin takes the
// merged settings before anything is stored; the store write then saves and publishes
// them, its chain handed while the file is written. Plugins whose settings reshape
// their stage play the new settings through a fresh instance that replaces the running
// one at the commit (the store being saved carries it, so that its chain plays it
// meanwhile, and a failed save never puts it in the plugin list); the others are
// configured in place and given their old settings back when the save fails.

#include <mutex>
#include <shared_mutex>

#include "zov/engine/control.h"
#include "zov/plugins/setting_patch.h"
#include "zov/plugins/settings.h"
#include "zov/services/daemon.h"
#include "zov/services/write_transaction.h"
#include "zov/store/log.h"
#include "zov/support/bounded_call.h"
#include "zov/support/pacing.h"

namespace zov {

namespace json = korvel::json;

namespace {

constexpr const char* kFreshInstanceIds[] = {"limiter", "crossfeed", "context-eq", "linear-phase"};

bool fresh_instance(const std::string& id) {
    for (const char* fresh : kFreshInstanceIds)
        if (id == fresh) return true;
    return false;
}

// The plugin's answer to its settings; none when it took longer than the pacing's
// plugin configure (2 s; the call goes on, on a thread of its own).
std::optional<korvel_host::Result<json::Value>> configure_within(const PluginHandle& plugin,
                                                                 const json::Value& settings) {
    return call_within<korvel_host::Result<json::Value>>("plugin-configure", pacing().plugin_configure, [plugin, settings] {
        try {
            return plugin->configure(settings);
        } catch (const std::exception& e) {
            return korvel_host::Result<json::Value>::fail(e.what());
        }
    });
}

}  // namespace

void Daemon::let_go(const std::string& id) {
    if (!engine.control) return;
    if (engine.control->faults().let_go(id, [&] { return engine.control->refresh_faults(); })) store.publish_state();
}

std::optional<StatusText> Daemon::limiter_trial(const json::Value& patch) {
    if (patch.contains("bass_boost_db"))
        return StatusText{400, "bass_boost_db is zov's own, from the plan: it can't be set"};
    bool nulls = false;
    for (const auto& [name, value] : patch.items()) nulls = nulls || value.is_null();
    if (!nulls) return std::nullopt;
    json::Value trial = json::Value::object();
    {
        auto held = store.lock();
        auto it = held->plugins.find("limiter");
        if (it != held->plugins.end() && it->second.is_object()) trial = it->second;
    }
    for (const auto& [name, value] : patch.items()) trial[name] = value;
    auto found = plugins.find("limiter");
    if (auto* missing = std::get_if<StatusText>(&found)) return *missing;
    auto taken = std::get<PluginHandle>(found)->fresh()->configure(trial);
    if (!taken) return StatusText{400, taken.error};
    return std::nullopt;
}

Routed Daemon::hold_off_stuck(const std::string& id, const PluginHandle& stuck) {
    const std::string reason = "it took longer than " + in_seconds(pacing().plugin_configure) + " s to take its settings";
    InstalledPlugins& installed = engine.control->installed();
    std::optional<InstalledPlugin> record;
    for (const InstalledPlugin& each : installed.records())
        if (each.id == id) record = each;
    // A downloaded plugin goes out of the list, so that nothing asks it anything more,
    // and waits for Try again; a built-in one has no other instance to turn to.
    if (record && plugins.take_out(stuck.get())) {
        log_line("zov: plugin " + id + ": " + reason + ": held off until Try again");
        installed.hold_off(*record, reason);
        engine.replan();
        store.publish_state();
    }
    return StatusText{503, "plugin " + id + " took longer than " + in_seconds(pacing().plugin_configure) +
                               " s to take its settings: it's held off until you try it again"};
}

// One client's change to a plugin's settings, as configure_plugin carries it out.
struct Daemon::PluginEdit {
    std::string id;
    PluginHandle running;
    std::optional<json::Value> stored;
    json::Value merged;
    bool went_off = false;
    bool went_on = false;
    // The chain handed last before this write's own plans, which may hand theirs before
    // the commit.
    std::uint64_t handed_before = 0;
};

namespace {

// Whether a plugin's "enabled" setting switches it on.
bool switched_on(const json::Value& settings) {
    const json::Value* enabled = json::find(settings, "enabled");
    return enabled != nullptr && enabled->is_boolean() && enabled->get<bool>();
}

}  // namespace

Routed Daemon::configure_plugin(const std::string& id, const json::Value& patch) {
    if (id == "limiter")
        if (auto refusal = limiter_trial(patch)) return *refusal;

    const auto lock = engine.control->faults().configuring(id);
    std::unique_lock configuring(*lock);
    auto found = plugins.find(id);
    if (auto* missing = std::get_if<StatusText>(&found)) return *missing;
    PluginEdit edit{id, std::get<PluginHandle>(found), std::nullopt, json::Value::object()};
    {
        auto held = store.lock();
        auto it = held->plugins.find(id);
        if (it != held->plugins.end()) edit.stored = it->second;
    }
    if (edit.stored && !edit.stored->is_object()) return StatusText{500, "stored settings of " + id + " aren't an object"};
    if (edit.stored) edit.merged = *edit.stored;
    merge_patch(edit.merged, patch);
    if (auto refusal = zov::plugins::patch_refusal(id, patch, edit.stored.value_or(json::Value::object()), edit.merged,
                                                   data_folder / "convolver"))
        return StatusText{400, *refusal};
    // A plugin switched off by its "enabled" setting gives back what it asked for.
    edit.went_off = edit.stored && switched_on(*edit.stored) && !switched_on(edit.merged);
    // Switched on, it hears what plays as a new track: what it asks for (a rate, with
    // the status's sentence on it) is taken at once, not at the next track.
    edit.went_on = !(edit.stored && switched_on(*edit.stored)) && switched_on(edit.merged);
    return fresh_instance(id) ? configure_fresh(edit, configuring) : configure_in_place(edit, configuring);
}

Routed Daemon::commit_settings(PluginEdit& edit, PluginHandle incoming, std::function<void()> after_commit) {
    return update(Change{[&](Store& next) -> Routed {
                             next.plugins.edit()[edit.id] = edit.merged;
                             next.incoming = incoming;
                             edit.handed_before = engine.chain_id.load();
                             return edit.merged;
                         },
                         false, std::move(after_commit), std::nullopt, false});
}

void Daemon::tell_configured(const PluginEdit& edit) {
    tell_selection();
    tell_on_again(edit.id, !edit.went_on);
    if (edit.went_off) rate_plugin_off(edit.id);
}

Routed Daemon::configure_in_place(PluginEdit& edit, std::unique_lock<std::shared_mutex>& configuring) {
    const std::string& id = edit.id;
    auto answered = configure_within(edit.running, edit.merged);
    if (!answered) return hold_off_stuck(id, edit.running);
    if (auto& taken = *answered; !taken) return StatusText{400, taken.error};
    plugins.configured(id);
    engine.control->faults().with_errors([&](PluginErrors& errors) { errors.refused.erase(id); });
    Routed outcome = commit_settings(edit, nullptr, nullptr);
    if (auto* failed = std::get_if<StatusText>(&outcome)) {
        auto back = edit.running->configure(edit.stored ? *edit.stored : json::Value::object());
        plugins.configured(id);
        if (back) return outcome;
        log_line("zov: plugin " + id + ": rolling back: " + back.error);
        engine.control->faults().with_errors(
            [&](PluginErrors& errors) { errors.refused[id] = "its stored settings were refused: " + back.error; });
        return StatusText{500, failed->text + "; rolling back plugin " + id + " failed too: " + back.error};
    }
    configuring.unlock();
    tell_configured(edit);
    return outcome;
}

Routed Daemon::configure_fresh(PluginEdit& edit, std::unique_lock<std::shared_mutex>& configuring) {
    const PluginHandle fresh = edit.running->fresh();
    if (auto taken = fresh->configure(edit.merged); !taken) return StatusText{400, taken.error};
    const Introduction kept = introduce_settled(fresh);
    bool swapped = false;
    Routed outcome = commit_settings(edit, fresh, [&] {
        engine.control->faults().with_errors([&](PluginErrors& errors) {
            if (PluginHandle replaced = plugins.swap_in(fresh)) {
                // Kept until the engine plays a chain without its stages: any chain
                // handed since this write's plans began plays the fresh instance.
                engine.control->faults().retire(std::move(replaced), edit.handed_before);
                swapped = true;
            }
            plugins.configured(edit.id);
            errors.refused.erase(edit.id);
        });
    });
    if (refused(outcome)) return outcome;
    configuring.unlock();
    if (swapped) {
        introduce_late(fresh, kept);
        let_go(edit.id);
    } else {
        // The plugin left the list before the commit: the chain planned ahead played the
        // fresh instance all the same.
        engine.replan();
    }
    tell_configured(edit);
    return outcome;
}

}  // namespace zov
