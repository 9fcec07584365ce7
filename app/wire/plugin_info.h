#pragma once
// One plugin as the daemon reports it (GET /plugins, and the replies of POST
// /plugins/{id}/bypass and /retry): read and compared, never sent.

#include <optional>
#include <string>
#include <vector>

#include "app/json/keys.h"

namespace korvel::app {

// A newer version that waits to be loaded, or that was refused.
struct PluginUpdate {
    std::string version;
    std::optional<std::string> refused;  // why it did not load; none while it waits
    bool operator==(const PluginUpdate&) const = default;
};

struct PluginInfo {
    std::string id;
    std::string version;
    // The daemon's word: "ready", "failed", "manual_retry" or "bypassed"; any other is
    // kept as it came.
    std::optional<std::string> state;
    std::optional<std::string> reason;  // the recorded fault
    std::optional<bool> bypass;
    std::optional<PluginUpdate> update;
    bool operator==(const PluginInfo&) const = default;
};

std::vector<std::string> pluginIds(const std::vector<PluginInfo>& list);

}  // namespace korvel::app

namespace korvel::app::json {

KORVEL_APP_KEYS(PluginUpdate, key("version", &T::version), key("refused", &T::refused));
KORVEL_APP_KEYS(PluginInfo,
    key("id", &T::id), key("version", &T::version), key("state", &T::state), key("reason", &T::reason),
    key("bypass", &T::bypass), key("update", &T::update));

// Their readers and writers are compiled once, in plugin_info.cpp.
extern template struct RecordCoding<PluginUpdate>;
extern template struct RecordCoding<PluginInfo>;

}  // namespace korvel::app::json
