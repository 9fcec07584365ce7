// The plugin listing, one plugin's entry, and the bypass switch.

#include <mutex>

#include "zov/engine/control.h"
#include "zov/services/daemon.h"
#include "zov/services/write_transaction.h"

namespace zov {

namespace json = korvel::json;

json::Value Daemon::plugins_info() {
    auto held = store.lock();
    return engine_control->plugins_info(*held);
}

Routed Daemon::plugin_info(std::string_view id) {
    auto entry = zov::plugin_info(plugins_info(), id);
    if (auto* refusal = std::get_if<StatusText>(&entry)) return *refusal;
    return std::get<json::Value>(std::move(entry));
}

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
    std::lock_guard telling(tell_lock);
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
