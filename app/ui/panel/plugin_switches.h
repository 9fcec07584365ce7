#pragma once
// What every place that lists hosted plugins says the same way: the sentence of a plugin
// with a problem or a waiting update, the plugins that need the user, and the preset
// menu's "Plugins…" entry, which warns while any of them does. Main thread only.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/ui/kit/popup/popup_entry.h"
#include "app/wire/plugin_info.h"

namespace korvel::app {

struct PluginSwitches {
    // A stopped plugin's sentence, else its waiting or refused update's; none when all is well.
    static std::optional<std::string> status(const PluginInfo& plugin);
    // The plugins that stopped, wait for a retry, or whose update did not load, in order.
    static std::vector<PluginInfo> trouble(const std::vector<PluginInfo>& hosted);
    // "Plugins…": opens the Plugins settings; names the plugins that need the user.
    static ui::PopUpEntry moreRow(const std::vector<PluginInfo>& hosted, std::function<void()> open);
};

}  // namespace korvel::app
