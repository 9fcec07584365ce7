/*
 * Fans a message out to the plugins one after another and puts their joined answers through the
 * bypass filter once, at the end. The recipients come from a copy of the plugin list, so the list
 * can change during a tell. The store lock is taken for each bypass check and again for the
 * filter, not across a plugin's answer, so a plugin bypassed while it answers is still filtered.
 */
#include "zov/services/plugin_service.h"

#include <iterator>

#include "zov/engine/control.h"
#include "zov/plugins/gating.h"

namespace zov {

namespace json = korvel::json;

bool PluginService::bypassed(const std::string& id) { return store_.lock()->hosting(id, "bypass"); }

json::Value PluginService::info() {
    auto held = store_.lock();
    // Engine control must exist by now: it is dereferenced here without the check that settled
    // makes.
    return engine_.control->plugins_info(*held);
}

Routed PluginService::entry(std::string_view id) {
    auto found = plugin_info(info(), id);
    if (auto* refusal = std::get_if<StatusText>(&found)) return *refusal;
    return std::get<json::Value>(std::move(found));
}

std::vector<TellAction> PluginService::tell_one(const PluginHandle& plugin, const json::Value& message) {
    // The count is read before the plugin is asked, so a configuration that lands meanwhile leaves
    // the answer with the older count.
    return zov::tell_one(plugin, message, generation(plugin->id()));
}

std::vector<TellAction> PluginService::taken(std::vector<TellAction> actions) {
    auto held = store_.lock();
    return zov::taken(*held, std::move(actions), [](const TellAction& a) { return a.id; },
                      [](const TellAction& a) { return a.saves_settings(); });
}

std::vector<TellAction> PluginService::tell(const json::Value& message) {
    const std::vector<PluginHandle> recipients =
        tell_recipients(list_.copy(), message, [this](const std::string& id) { return bypassed(id); });
    std::vector<TellAction> actions;
    for (const PluginHandle& plugin : recipients) {
        std::vector<TellAction> answered = tell_one(plugin, message);
        actions.insert(actions.end(), std::make_move_iterator(answered.begin()), std::make_move_iterator(answered.end()));
    }
    return taken(std::move(actions));
}

void PluginService::settled(const std::vector<std::string>& ids) {
    if (engine_.control) engine_.control->faults().settled(ids);
}

}  // namespace zov
