#pragma once
// The plugin service: the loaded plugins, each one's configuration count, the lock
// that keeps two tells of what plays apart, and the fan-out of a message to the plugins
// with the bypass filter on their answers. The faults and the configuration locks live
// with engine control, which plans the plugins' stages (`faults`).
//
// Lock order: a plugin's configuration lock before the store lock.

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json.h"
#include "zov/plugins/fanout.h"
#include "zov/plugins/faults.h"
#include "zov/plugins/generations.h"
#include "zov/plugins/list.h"
#include "zov/services/engine_service.h"
#include "zov/services/store_service.h"
#include "zov/support/status_text.h"

namespace zov {

class PluginService {
public:
    PluginService(StoreService& store, EngineService& engine) : store_(store), engine_(engine) {}
    PluginService(const PluginService&) = delete;
    PluginService& operator=(const PluginService&) = delete;

    // The loaded plugins: the downloaded ones, then the built-in per-device and limiter.
    const PluginList& list() const { return list_; }
    std::vector<PluginHandle> copy() const { return list_.copy(); }
    void replace(std::vector<PluginHandle> plugins) { list_.replace(std::move(plugins)); }
    // The loaded plugin with that id, or 404 "plugin \"<id>\" is not installed".
    std::variant<PluginHandle, StatusText> find(std::string_view id) const { return list_.find(id); }
    PluginHandle swap_in(PluginHandle fresh) { return list_.swap_in(std::move(fresh)); }
    PluginHandle admit(PluginHandle fresh) { return list_.admit(std::move(fresh)); }
    bool take_out(const korvel_host::Plugin* instance) { return list_.take_out(instance); }
    bool holds(const korvel_host::Plugin* instance) const { return list_.holds(instance); }

    // Held while plugins are told what plays, so that two such tells never overlap.
    std::timed_mutex tell_lock;

    // The plugins' faults and configuration locks, kept by engine control.
    PluginFaults& faults() { return engine_.control->faults(); }
    // Whether the user bypassed the plugin; takes the store lock.
    bool bypassed(const std::string& id);
    // The plugin's configuration count (0: never configured).
    std::uint64_t generation(const std::string& id) const { return generations_.of(id); }
    // Counts one configuration of the plugin with new settings.
    void configured(const std::string& id) { generations_.configured(id); }
    // GET /plugins, and one plugin's entry of it (or the 404 of an unknown id).
    korvel::json::Value info();
    Routed entry(std::string_view id);

    // One plugin's answer to a message, stamped with its configuration count.
    std::vector<TellAction> tell_one(const PluginHandle& plugin, const korvel::json::Value& message);
    // Every plugin the message reaches ("volume" and "device" reach bypassed ones
    // too); the answers through the bypass filter.
    std::vector<TellAction> tell(const korvel::json::Value& message);
    // The bypass filter: a bypassed plugin's actions go, but for the settings it saves.
    std::vector<TellAction> taken(std::vector<TellAction> actions);
    // Clears the settings refusals of plugins whose own saved settings were stored.
    void settled(const std::vector<std::string>& ids);

private:
    PluginList list_;
    Generations generations_;
    StoreService& store_;
    EngineService& engine_;
};

}  // namespace zov
