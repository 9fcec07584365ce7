// POST /plugins/{id}/retry, the Try again of one plugin: a downloaded plugin held off
// until the user asks is loaded, a loaded one whose installed library changed moves to
// it, and one left out after a panic gets a fresh instance. Whatever is admitted
// replaces the old instance only once it took its stored settings; the old instances
// go after the engine was handed a chain without them.

#include <mutex>
#include <shared_mutex>

#include "zov/engine/control.h"
#include "zov/plugins/folder.h"
#include "zov/plugins/restore.h"
#include "zov/plugins/trial.h"
#include "zov/services/daemon.h"
#include "zov/services/write_transaction.h"
#include "zov/store/log.h"
#include "zov/support/log.h"
#include "zov/support/pacing.h"

namespace zov {

namespace json = korvel::json;

namespace {

std::optional<InstalledPlugin> first_of(const std::vector<InstalledPlugin>& records, const std::string& id) {
    for (const InstalledPlugin& record : records)
        if (record.id == id) return record;
    return std::nullopt;
}

}  // namespace

Routed Daemon::retry(const std::string& id) {
    const auto lock = engine.control->faults().configuring(id);
    std::unique_lock configuring(*lock);
    InstalledPlugins& installed = engine.control->installed();

    const std::optional<InstalledPlugin> waiting = first_of(installed.waiting(), id);
    std::optional<InstalledPlugin> update_choice;
    if (auto found = plugins.find(id); std::holds_alternative<PluginHandle>(found))
        update_choice = installed.update_for(*std::get<PluginHandle>(found));
    const std::optional<InstalledPlugin>& opening = waiting ? waiting : update_choice;

    PluginHandle fresh;
    if (opening) {
        const auto folder = plugins::folder(data_folder);
        if (auto fault = plugins::try_loading(folder, {*opening}, pacing().plugin_load).front()) {
            log::plain("zov: plugin " + id + ": " + *fault);
            installed.refuse(id, opening->sha256, *fault);
            if (waiting) installed.hold_off(*waiting, *fault);
            return StatusText{500, "plugin " + id + ": " + *fault};
        }
        auto opened = plugins::open(folder, *opening);
        if (auto* error = std::get_if<std::string>(&opened)) {
            installed.refuse(id, opening->sha256, *error);
            return StatusText{500, "plugin " + id + ": " + *error};
        }
        fresh = std::get<PluginHandle>(std::move(opened));
    } else {
        const bool panicked = engine.control->faults().with_errors(
            [&](PluginErrors& errors) { return errors.left_out.contains(id); });
        if (!panicked) return plugins.entry(id);
        auto found = plugins.find(id);
        if (auto* missing = std::get_if<StatusText>(&found)) return *missing;
        fresh = std::get<PluginHandle>(found)->fresh();
    }

    log::line("zov: plugin " + id + ": trying again");
    std::optional<json::Value> stored;
    {
        auto held = store.lock();
        auto it = held->plugins.find(id);
        if (it != held->plugins.end()) stored = it->second;
    }
    if (auto refusal = restore_settings(fresh, stored ? &*stored : nullptr)) {
        if (!waiting && update_choice) installed.refuse(id, update_choice->sha256, *refusal);
        return StatusText{409, "plugin " + id + ": " + *refusal};
    }

    if (waiting) {
        Routed written = update(Change{[&](Store& next) -> Routed {
                                           next.set_hosting(id, "manual_retry", false);
                                           return next.state();
                                       },
                                       false, nullptr, std::nullopt, false});
        if (refused(written)) return written;
    }
    plugins.configured(id);

    // Admitted: the new instance runs from the next chain on; the old ones are kept
    // until that chain was handed.
    std::vector<PluginHandle> old;
    engine.control->faults().with_errors([&](PluginErrors& errors) {
        if (PluginHandle replaced = plugins.admit(fresh)) old.push_back(std::move(replaced));
        installed.admitted(id);
        errors.left_out.erase(id);
        errors.refused.erase(id);
    });
    for (PluginHandle& retired : engine.control->faults().take_retired(id)) old.push_back(std::move(retired));
    configuring.unlock();

    if (waiting) tell_selection();
    status_changed(korvel::engine::Status{}, engine.status());
    engine.replan();
    engine.control->refresh_faults();
    store.publish_state();
    Routed answer = plugins.entry(id);
    old.clear();
    return answer;
}

void Daemon::wait_for_try_again(InstalledPlugin record, std::optional<std::string> reason) {
    engine.control->installed().hold_off(std::move(record), std::move(reason));
}

}  // namespace zov
