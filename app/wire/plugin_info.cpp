/*
 * Collects plugin ids in list order, repeated ones included, and holds the single compiled copy of
 * the JSON coding for both plugin records.
 */
#include "app/wire/plugin_info.h"

#include "app/json/coding.h"

namespace korvel::app {

std::vector<std::string> pluginIds(const std::vector<PluginInfo>& list) {
    std::vector<std::string> ids;
    ids.reserve(list.size());
    for (const PluginInfo& p : list) ids.push_back(p.id);
    return ids;
}

}  // namespace korvel::app

namespace korvel::app::json {

template struct RecordCoding<PluginUpdate>;
template struct RecordCoding<PluginInfo>;

}  // namespace korvel::app::json
