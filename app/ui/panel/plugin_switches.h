#pragma once
// What every place that switches or lists hosted plugins does the same way: the on/off
// switch of a hosted plugin and of the per-device presets, the sentence of a plugin with a
// problem or a waiting update, the plugins that need the user, and the preset menu's
// "Plugins…" entry, which warns while any of them does. Main thread only.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/store/sources/sound_source.h"
#include "app/ui/kit/controls/binding.h"
#include "app/ui/kit/popup/popup_entry.h"
#include "app/wire/plugins.h"
#include "app/wire/plugin_info.h"

namespace korvel::app {

struct PluginSwitches {
    // The plugin stages' view; a plugin reads as on (not bypassed) while it is not live.
    using Stages = HeldView<PluginSwitchesView>;

    // A hosted plugin's switch: it reads on unless bypassed (an id the daemon does not
    // host reads on); switching it sends the bypass, and the phone remote's plugin takes
    // the remote with it (off, remembering it was on, and back on).
    static ui::Binding<bool> binding(Stages stages, const std::string& id);
    // The per-device presets' switch: `perDeviceOn` read, `setPerDevice` written.
    static ui::Binding<bool> perDevice(Stages stages);
    // On when the setting is on (absent counts as on) and its plugin is not bypassed.
    static bool perDeviceOn(const std::optional<Plugins>& plugins, const Stages& stages);
    // Sets the setting; switching it on also lifts a bypass of its plugin.
    static void setPerDevice(const Stages& stages, bool on);
    // A stopped plugin's sentence, else its waiting or refused update's; none when all is well.
    static std::optional<std::string> status(const PluginInfo& plugin);
    // The plugins that stopped, wait for a retry, or whose update did not load, in order.
    static std::vector<PluginInfo> trouble(const std::vector<PluginInfo>& hosted);
    // "Plugins…": opens the Plugins settings; names the plugins that need the user.
    static ui::PopUpEntry moreRow(const std::vector<PluginInfo>& hosted, std::function<void()> open);
};

}  // namespace korvel::app
