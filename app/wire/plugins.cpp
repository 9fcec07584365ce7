/*
 * Reads the plugin ids straight from the parsed JSON, not through the Plugins record, so ids that
 * record has no member for are found too.
 */
#include "app/wire/plugins.h"

#include "app/json/coding.h"
#include "base/json.h"

namespace korvel::app {

std::optional<std::set<std::string>> pluginIDs(std::string_view snapshot) {
    korvel::json::Value value;
    try {
        value = korvel::json::parse(snapshot);
    } catch (const korvel::json::Error&) {
        return std::nullopt;
    }
    if (!value.is_object()) return std::nullopt;
    auto plugins = value.find("plugins");
    if (plugins == value.end() || !plugins->is_object()) return std::nullopt;
    // An empty "plugins" object gets this far and gives an empty set, distinct from none.
    std::set<std::string> ids;
    for (auto it = plugins->begin(); it != plugins->end(); ++it) ids.insert(it.key());
    return ids;
}

}  // namespace korvel::app

namespace korvel::app::json {

template struct RecordCoding<Plugins>;

}  // namespace korvel::app::json
