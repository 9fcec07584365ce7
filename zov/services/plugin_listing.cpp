// The bypass switch, and what a plugin whose bypass went off is told.

#include <mutex>

#include "zov/engine/control.h"
#include "zov/services/daemon.h"
#include "zov/services/write_transaction.h"

namespace zov {

namespace json = korvel::json;

Routed Daemon::set_bypass(const std::string& id, bool bypass) {
    if (Routed entry = plugin_info(id); refused(entry)) return entry;
    bool was = false;
    Routed written = update(Change{[&](Store& next) -> Routed {
                                       was = next.hosting(id, "bypass");
                                       next.set_hosting(id, "bypass", bypass);
                                       return next.state();
                                   },
                                   false, nullptr});
    if (refused(written)) return written;
    if (!bypass && was) tell_on_again(id);
    return plugin_info(id);
}

void Daemon::tell_on_again(const std::string& id) {
    std::lock_guard telling(plugins.tell_lock);
    auto found = plugin(id);
    if (!std::holds_alternative<PluginHandle>(found) || !playing_now) return;
    std::optional<json::Value> playing = playing_now();
    if (!playing || !playing->is_object()) return;
    json::Value message = *playing;
    message["type"] = "now_playing";
    zov::Told told = tell_playing({std::get<PluginHandle>(found)}, message,
                             [this](const std::string& plugin_id) { return bypassed(plugin_id); },
                             [this](const std::string& plugin_id) { return generation(plugin_id); });
    if (take_playing) take_playing(*playing, std::move(told));
}

}  // namespace zov
