// The Plugins tab: the plugins built into korveld that it hosts now, each with its state
// (stopped, held off, a newer version waiting or refused) and "Try again", and a switch
// that bypasses it; the per-device plugin's row carries "Preset per output device"
// instead. Plugins that ship as libraries of their own are switched in the panel.
#include <algorithm>

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "app/store/curves.h"
#include "app/ui/kit/controls/buttons.h"
#include "app/ui/kit/controls/toggles.h"
#include "app/ui/panel/plugin_switches.h"
#include "app/ui/settings/settings_kit.h"
#include "app/ui/settings/settings_window.h"

namespace korvel::app::settings {

namespace Theme = ui::Theme;
using ui::ActionButton;

// The signature must match the definition, since no header checks it. This tab passes true for
// `notices`.
void addMessageLine(QVBoxLayout* column, SettingsSource& source, bool notices);

namespace {

// Hosted plugins with these ids get no row in this tab. The list works by exclusion: a hosted
// plugin whose id is not in it appears under "Built in", so an id added to or dropped from it
// changes what the tab shows.
const std::vector<std::string> kInstallable = {"context-eq", "crossfeed", "loudness",     "widener",
                                               "convolver",  "tone",      "dac-sync",     "linear-phase",
                                               "personal-autoeq", "sweep-tune"};

// Sets the accessible name because the switch itself carries no text; its label is a separate
// widget in the row.
ui::OnOffSwitch* plainSwitch(ui::Binding<bool> on, const QString& label, const QString& id) {
    auto* toggle = new ui::OnOffSwitch(std::move(on), false);
    toggle->setObjectName(id);
    toggle->setAccessibleName(label);
    return toggle;
}

// Builds one plugin's row from up to three parts: the title line, a status line with "Try again"
// when there is a status, and the "Enabled" line. The per-device plugin has its own switch in the
// title line and never gets the "Enabled" one. Object names are made from the plugin's id, so they
// stay the same when its display name changes.
QWidget* pluginRow(SettingsSource& source, const PluginInfo& plugin) {
    const QString id = QString::fromStdString(plugin.id);
    const QString name = QString::fromStdString(Curves::pluginName(plugin.id));
    const bool perDevice = plugin.id == "per-device";
    auto* row = new QWidget;
    row->setObjectName(id + ".row");
    auto* column = new QVBoxLayout(row);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(static_cast<int>(Theme::Space::tight));
    auto* title = new QHBoxLayout;
    title->setSpacing(Layout::rowGap2);
    title->addWidget(perDevice ? titled("Preset per output device",
                                        "Each output device remembers the preset you last used on it. A new one starts "
                                        "on the preset in use")
                               : titled(name),
                     1);
    title->addWidget(new InkLabel("Included", Theme::inkSecondary, Theme::TextSize::callout), 0, Qt::AlignVCenter);
    if (perDevice) {
        title->addWidget(plainSwitch(PluginSwitches::perDevice(source.sound.plugins),
                                     "Preset per output device", "per-device.remembers"),
                         0, Qt::AlignVCenter);
    }
    column->addLayout(title);
    // No status means nothing to report, and then the retry button is left out along with the
    // text.
    if (auto status = pluginStatus(plugin)) {
        auto* line = new QHBoxLayout;
        line->setSpacing(Layout::rowGap2);
        auto* label = new ui::SeverityLabel(QString::fromStdString(*status), ui::Severity::warning, Theme::inkSecondary);
        label->setFont(Theme::font(Theme::TextSize::small));
        label->setObjectName(id + ".status");
        line->addWidget(label, 1);
        auto* retry = button("Try again", ActionButton::Kind::control, id + ".try-again");
        // The id is copied into the callback: `plugin` refers to an element of a list that is
        // local to the rebuild and gone before the button can be pressed.
        retry->onActivate = [&source, wanted = plugin.id] {
            if (source.sound.plugins.live()) source.sound.plugins->tryAgain(wanted);
        };
        line->addWidget(retry, 0, Qt::AlignVCenter);
        column->addLayout(line);
    }
    // The switch needs a reported state. In "manual_retry" it is left out as well, so the row
    // offers no bypass there.
    if (!perDevice && plugin.state && *plugin.state != "manual_retry") {
        auto* line = new QWidget;
        line->setToolTip("Off skips this plugin until you turn it back on. Its settings are kept.");
        auto* layout = new QHBoxLayout(line);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(Layout::rowGap2);
        layout->addWidget(new InkLabel("Enabled", Theme::ink, Theme::TextSize::small));
        layout->addStretch(1);
        layout->addWidget(plainSwitch(PluginSwitches::binding(source.sound.plugins, plugin.id),
                                      name + " enabled", id + ".enabled"));
        column->addWidget(line);
    }
    return row;
}

}  // namespace

std::optional<std::string> pluginStatus(const PluginInfo& plugin) { return PluginSwitches::status(plugin); }

QWidget* pluginsTab(TabContext& context) {
    auto* tab = new QWidget;
    QVBoxLayout* column = body(tab);
    SettingsSource& source = context.source;
    column->addWidget(rebuilt(context.main, [&source](QVBoxLayout* inner) {
        // Keeps the order of the hosted list. While the plugin view is not live the list is empty,
        // so the header and box are left out and just the message line is drawn.
        std::vector<PluginInfo> builtIn;
        for (const PluginInfo& plugin : source.sound.plugins.live() ? source.sound.plugins->hostedList() : std::vector<PluginInfo>{})
            if (std::find(kInstallable.begin(), kInstallable.end(), plugin.id) == kInstallable.end()) builtIn.push_back(plugin);
        if (source.sound.plugins.live()) (void)source.sound.plugins->shownPlugins();
        if (!builtIn.empty()) {
            inner->addWidget(header("Built in"));
            auto* box = new Box;
            for (const PluginInfo& plugin : builtIn) box->row()->addWidget(pluginRow(source, plugin), 1);
            inner->addWidget(box);
        }
        // Drawn outside the condition above, so a message shows even when no built-in plugin does.
        addMessageLine(inner, source, true);
    }));
    return tab;
}

}  // namespace korvel::app::settings
