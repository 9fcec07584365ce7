/*
 * Supplies the plugin switches, status sentences and menu row from the store and the hosted
 * plugins' reports. The bindings look the store up at each read and write, so they outlast it:
 * without one they read as on and drop writes. `trouble` picks the plugins that need the user, and
 * `moreRow` turns that list into a warning.
 */
#include "app/ui/panel/plugin_switches.h"

#include <QLocale>
#include <QStringList>

#include "app/client/app_message.h"
#include "app/store/sound_cards.h"
#include "app/ui/kit/text/say.h"
#include "app/ui/panel/panel_header.h"
#include "app/ui/panel/sound_card_view.h"

namespace korvel::app {

ui::Binding<bool> PluginSwitches::binding(Stages stages, const std::string& id) {
    return {[stages, id] { return !stages.live() || stages->enabled(id); },
            [stages, id](const bool& on) {
                if (stages.live()) stages->switchPlugin(id, on);
            }};
}

ui::Binding<bool> PluginSwitches::perDevice(Stages stages) {
    return {[stages] { return perDeviceOn(stages.live() ? stages->shownPlugins() : std::nullopt, stages); },
            [stages](const bool& on) { setPerDevice(stages, on); }};
}

bool PluginSwitches::perDeviceOn(const std::optional<Plugins>& plugins, const Stages& stages) {
    // Only an explicit false turns it off; missing plugins or a missing section count as on. The
    // plugin's own switch must be on too.
    const bool set = !(plugins && plugins->perDevice && plugins->perDevice->enabled == false);
    return set && (!stages.live() || stages->enabled("per-device"));
}

void PluginSwitches::setPerDevice(const Stages& stages, bool on) {
    if (!stages.live()) return;
    // Two switches make up the one shown, so turning it on must also lift a bypass, or it would
    // still read off. Turning it off changes the setting alone.
    const bool bypassed = !stages->enabled("per-device");
    stages->setPerDevice(on);
    if (on && bypassed) stages->switchPlugin("per-device", true);
}

std::optional<std::string> PluginSwitches::status(const PluginInfo& plugin) {
    // Not running outranks any update: a failed plugin with a version waiting reports the failure.
    if (plugin.state == "failed" || plugin.state == "manual_retry") return SoundCards::notRunning(plugin);
    if (!plugin.update) return std::nullopt;
    if (plugin.update->refused)
        return AppMessage::filled("Version %@ didn't load: %@", {plugin.update->version, *plugin.update->refused}).text;
    return AppMessage::filled("Version %@ is waiting", {plugin.update->version}).text;
}

// Keeps the hosted order. An update that merely waits is no trouble, though `status` has a
// sentence for it.
std::vector<PluginInfo> PluginSwitches::trouble(const std::vector<PluginInfo>& hosted) {
    std::vector<PluginInfo> out;
    for (const PluginInfo& plugin : hosted)
        if (plugin.state == "failed" || plugin.state == "manual_retry" || (plugin.update && plugin.update->refused))
            out.push_back(plugin);
    return out;
}

ui::PopUpEntry PluginSwitches::moreRow(const std::vector<PluginInfo>& hosted, std::function<void()> open) {
    ui::PopUpItem row;
    row.title = say("Plugins…");
    row.icon = ui::Icon::plugins;
    const std::vector<PluginInfo> needing = trouble(hosted);
    if (!needing.empty()) {
        QStringList names;
        for (const PluginInfo& plugin : needing) {
            // A plugin without a sound card is listed by its plugin name instead.
            const auto card = soundCard(plugin.id);
            names << QString::fromStdString(card ? localized(cardText(*card).title) : pluginName(plugin.id));
        }
        row.icon = ui::Icon::warning;
        row.help = say("Needs you: ") + QLocale().createSeparatedList(names);
        row.shortcut = say("Needs you");
    }
    // An empty `open` makes the row do nothing; calling it unchecked would throw.
    row.action = [open = std::move(open)] {
        if (open) open();
    };
    return ui::PopUpEntry::item(std::move(row));
}

}  // namespace korvel::app
