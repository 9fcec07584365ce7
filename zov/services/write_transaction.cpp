#include "zov/services/write_transaction.h"

#include <mutex>
#include <shared_mutex>

#include "zov/engine/control.h"
#include "zov/plugins/settings.h"

namespace zov {

void tell_selection(Daemon& daemon) { daemon.tell_selection(); }

Routed Daemon::update(const Change& change) {
    if (!change.tells_selection) return store.update(change);
    Routed outcome = update_remembering(change, false);
    // What the per-device plugin remembers went with the write: telling the selection
    // finds nothing more to remember and writes nothing for it.
    if (!refused(outcome)) tell_selection();
    return outcome;
}

Routed Daemon::update_remembering(const Change& change, bool even_unloaded) {
    // The plugin's configuration lock before the store lock, as every write of a
    // plugin's settings takes them; held until the plugin has its settings again.
    const auto device_lock = engine.control ? engine.control->faults().configuring("per-device") : nullptr;
    std::unique_lock<std::shared_mutex> configuring_device;
    if (device_lock) configuring_device = std::unique_lock(*device_lock);
    auto found = plugins.find("per-device");
    PluginHandle device = std::holds_alternative<PluginHandle>(found) ? std::get<PluginHandle>(found) : nullptr;
    const bool remembers = device || even_unloaded;
    bool remembered = false;
    Change remembering = change;
    remembering.apply = [&](Store& next) -> Routed {
        Routed applied = change.apply(next);
        if (!refused(applied) && remembers) remembered = remember_in(next, *engine.current_output.lock());
        return applied;
    };
    remembering.tells_selection = false;
    Routed outcome = store.update(remembering);
    if (!refused(outcome) && remembered && device) restore_held(device);
    return outcome;
}

}  // namespace zov
