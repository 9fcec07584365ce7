/*
 * Hands each plugin its stored settings and gathers the refusals by id. One plugin's refusal does
 * not stop the others.
 */
#include "zov/plugins/restore.h"

#include "zov/support/log.h"

namespace zov {

std::optional<std::string> restore_settings(const PluginHandle& plugin, const korvel::json::Value* stored) {
    if (stored == nullptr) return std::nullopt;
    auto answer = plugin->configure(*stored);
    if (answer) return std::nullopt;
    log::plain("zov: plugin " + plugin->id() + ": stored settings: " + answer.error);
    return "its stored settings were refused: " + answer.error;
}

std::map<std::string, std::string> restore_all(const std::vector<PluginHandle>& plugins, const Store& store) {
    std::map<std::string, std::string> refused;
    for (const PluginHandle& plugin : plugins) {
        auto stored = store.plugins.find(plugin->id());
        // The pointer leads into the store, so the store must stay unchanged until configure
        // returns.
        auto refusal = restore_settings(plugin, stored == store.plugins.end() ? nullptr : &stored->second);
        // Should two plugins share an id, emplace keeps the first refusal.
        if (refusal) refused.emplace(plugin->id(), std::move(*refusal));
    }
    return refused;
}

}  // namespace zov
