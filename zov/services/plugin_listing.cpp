// The bypass switch, and what a plugin whose bypass went off, or whose settings
// changed, is told.

#include <chrono>
#include <mutex>

#include "zov/engine/control.h"
#include "zov/services/daemon.h"
#include "zov/services/write_transaction.h"

namespace zov {

namespace json = korvel::json;

Routed Daemon::set_bypass(const std::string& id, bool bypass) {
    if (Routed entry = plugins.entry(id); refused(entry)) return entry;
    bool was = false;
    Routed written = update(Change{[&](Store& next) -> Routed {
                                       was = next.hosting(id, "bypass");
                                       next.set_hosting(id, "bypass", bypass);
                                       return next.state();
                                   },
                                   false, nullptr});
    if (refused(written)) return written;
    if (!bypass && was) tell_on_again(id);
    if (bypass && !was) rate_plugin_off(id);
    return plugins.entry(id);
}

void Daemon::tell_on_again(const std::string& id, bool overlay_only) {
    // After a settings change the request waits a moment at most: for a tell of what
    // plays that is under way, and for the plugin itself.
    constexpr std::chrono::milliseconds kSettledWait{500};
    std::unique_lock telling(plugins.tell_lock, std::defer_lock);
    if (!overlay_only)
        telling.lock();
    else if (!telling.try_lock_for(kSettledWait))
        return;
    auto found = plugins.find(id);
    if (!std::holds_alternative<PluginHandle>(found) || !playing_now) return;
    std::optional<json::Value> playing = playing_now();
    if (!playing || !playing->is_object()) return;
    json::Value message = *playing;
    message["type"] = "now_playing";
    if (overlay_only) {
        const PluginHandle& handle = std::get<PluginHandle>(found);
        if (plugins.bypassed(id)) return;
        overlay_from(now_playing::read_json(*playing), zov::tell_one(handle, message, plugins.generation(id), kSettledWait), {handle});
        return;
    }
    zov::Told told = tell_playing({std::get<PluginHandle>(found)}, message,
                                  [this](const std::string& plugin_id) { return plugins.bypassed(plugin_id); },
                                  [this](const std::string& plugin_id) { return plugins.generation(plugin_id); });
    if (take_playing) take_playing(*playing, std::move(told));
}

}  // namespace zov
