#pragma once
// Giving fresh plugin instances their stored settings (the value under the plugin's
// id in the store's plugin settings). Control threads.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "zov/plugins/list.h"
#include "zov/store/store.h"

namespace zov {

// Configures `plugin` with `stored` (nothing is sent without stored settings). A
// refusal logs "zov: plugin <id>: stored settings: <sentence>" and answers "its stored
// settings were refused: <sentence>"; an acceptance's actions are not applied.
std::optional<std::string> restore_settings(const PluginHandle& plugin, const korvel::json::Value* stored);

// Restores every plugin of the list in order; the refusals by plugin id.
std::map<std::string, std::string> restore_all(const std::vector<PluginHandle>& plugins, const Store& store);

}  // namespace zov
