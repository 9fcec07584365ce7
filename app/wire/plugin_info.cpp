#include "app/wire/plugin_info.h"

namespace korvel::app {

std::vector<std::string> pluginIds(const std::vector<PluginInfo>& list) {
    std::vector<std::string> ids;
    ids.reserve(list.size());
    for (const PluginInfo& p : list) ids.push_back(p.id);
    return ids;
}

}  // namespace korvel::app
