#include "app/ui/menu_bar/status_menu.h"

#include <QMenu>

#include "app/client/app_message.h"
#include "app/ui/menu_bar/subtitled_menu_style.h"
#include "app/usage/analytics.h"

namespace korvel::app {

namespace {

using Model = StatusMenuModel;

// A text as a menu item shows it: an ampersand marks no key ("Jazz & Classical").
QString shown(const std::string& text) { return QString::fromStdString(text).replace(u'&', QStringLiteral("&&")); }

bool wired(const Model::Action& action, const PanelSource& s, const StatusMenu::Hooks& h) {
    if (std::holds_alternative<Model::SelectOutput>(action)) return bool(h.selectOutput);
    if (std::holds_alternative<Model::SelectPreset>(action)) return s.windows.live();
    switch (std::get<Model::Command>(action)) {
        case Model::Command::saveAsPreset: return h.askName && h.saveAs;
        case Model::Command::managePresets: return s.windows.live();
        case Model::Command::measureRoom: return bool(h.measureRoom);
        case Model::Command::help: return bool(h.help);
        case Model::Command::contact: return bool(h.contact);
        case Model::Command::exportDiagnostics: return bool(h.exportDiagnostics);
        case Model::Command::showTipsAgain: return bool(h.showTipsAgain);
        case Model::Command::checkForUpdates: return bool(h.checkForUpdates);
        case Model::Command::quit: return bool(h.quit);
        case Model::Command::toggleEQ: return bool(s.sound.setEnabled);
        case Model::Command::sweepTune:
        case Model::Command::plugins:
        case Model::Command::settings:
        case Model::Command::about: return s.windows.live();
    }
    return false;
}

void disableUnwired(std::vector<Model::Entry>& entries, const PanelSource& s, const StatusMenu::Hooks& h) {
    for (auto& entry : entries) {
        auto* item = std::get_if<Model::Item>(&entry.value);
        if (!item) continue;
        if (item->action && !wired(*item->action, s, h)) item->enabled = false;
        if (item->submenu) disableUnwired(*item->submenu, s, h);
    }
}

}  // namespace

bool StatusMenu::canSweepTune(const PanelSource& s) {
    const HeldView<PluginSwitchesView>& stages = s.sound.plugins;
    auto listed = stages.live() ? stages->listed() : std::nullopt;
    if (!listed || !listed->count("sweep-tune")) return false;
    return stages->enabled("sweep-tune");
}

std::optional<std::string> StatusMenu::trimmedName(const std::string& typed) {
    auto first = typed.find_first_not_of(" \t");
    if (first == std::string::npos) return std::nullopt;
    auto last = typed.find_last_not_of(" \t");
    return typed.substr(first, last - first + 1);
}

std::vector<Model::Entry> StatusMenu::entries(const PanelSource& s, const Hooks& h) {
    std::vector<Model::Output> outputs = h.outputs ? h.outputs() : std::vector<Model::Output>{};
    std::optional<std::uint32_t> current = h.currentOutput ? h.currentOutput() : std::nullopt;
    bool updates = h.canCheckForUpdates && h.canCheckForUpdates();
    auto made = Model::entries(s.enabled && s.enabled(), s.presets.live() ? s.presets->presets() : PresetList::none(),
                               s.windows.live() ? s.windows->playingPresetID() : std::string(), outputs, current,
                               canSweepTune(s), updates);
    disableUnwired(made, s, h);
    return made;
}

std::unique_ptr<QMenu> StatusMenu::menu(const PanelSource& source, const Hooks& hooks) {
    return render(entries(source, hooks), [source, hooks](const Model::Action& action) { run(action, source, hooks); });
}

std::unique_ptr<QMenu> StatusMenu::render(const std::vector<Model::Entry>& entries,
                                          const std::function<void(const Model::Action&)>& perform) {
    auto menu = std::make_unique<QMenu>();
    menu->setToolTipsVisible(true);
    // The style draws an item's second line; it goes with the menu.
    auto* style = new SubtitledMenuStyle;
    style->setParent(menu.get());
    menu->setStyle(style);
    for (const auto& entry : entries) {
        if (std::holds_alternative<Model::Separator>(entry.value)) {
            menu->addSeparator();
        } else if (const auto* header = std::get_if<Model::Header>(&entry.value)) {
            menu->addSection(QString::fromStdString(header->text));
        } else {
            const auto& item = std::get<Model::Item>(entry.value);
            QString title = shown(item.title);
            // The second line under the title: these menus have no subtitles of their own.
            if (item.subtitle) title = SubtitledMenuStyle::text(title, shown(*item.subtitle));
            if (item.submenu) {
                QMenu* sub = render(*item.submenu, perform).release();
                sub->setTitle(title);
                sub->setParent(menu.get(), sub->windowFlags());
                QAction* action = menu->addMenu(sub);
                action->setEnabled(item.enabled);
                continue;
            }
            QAction* action = menu->addAction(title);
            action->setCheckable(item.ticked);
            action->setChecked(item.ticked);
            action->setEnabled(item.enabled);
            if (!item.key.empty()) action->setShortcut(QKeySequence(QString("Ctrl+") + QString::fromStdString(item.key).toUpper()));
            if (item.action)
                QObject::connect(action, &QAction::triggered, menu.get(), [perform, chosen = *item.action] { perform(chosen); });
        }
    }
    return menu;
}

void StatusMenu::run(const Model::Action& action, const PanelSource& s, const Hooks& h) {
    if (const auto* preset = std::get_if<Model::SelectPreset>(&action)) {
        if (!s.windows.live()) return;
        std::optional<Preset> chosen;
        if (const Preset* p = s.presets.live() ? s.presets->presets().find(preset->id) : nullptr) chosen = *p;
        s.windows->selectPreset(preset->id);
        if (chosen && s.analytics && s.analytics->capture) s.analytics->capture(events::presetSelected(*chosen));
        return;
    }
    if (const auto* output = std::get_if<Model::SelectOutput>(&action)) {
        if (h.selectOutput) h.selectOutput(output->id);
        return;
    }
    auto call = [](const std::function<void()>& f) {
        if (f) f();
    };
    auto settings = [&](std::optional<SettingsTab> tab) {
        if (s.windows.live()) s.windows->openSettings(tab);
    };
    switch (std::get<Model::Command>(action)) {
        case Model::Command::toggleEQ:
            if (s.sound.setEnabled) s.sound.setEnabled(!(s.enabled && s.enabled()));
            break;
        case Model::Command::saveAsPreset: {
            auto draft = s.presets.live() ? s.presets->draft() : std::nullopt;
            if (!draft || !h.askName || !h.saveAs) break;
            auto typed = h.askName(draft->name);
            auto name = typed ? trimmedName(*typed) : std::nullopt;
            if (name && s.presets.live() && s.presets->draft()) h.saveAs(*name);
            break;
        }
        case Model::Command::managePresets:
            if (s.windows.live()) s.windows->openManagePresets();
            break;
        case Model::Command::measureRoom: call(h.measureRoom); break;
        // Sweep Tune starts from the Sound tab, which names the output it tunes.
        case Model::Command::sweepTune: settings(SettingsTab::sound); break;
        case Model::Command::plugins: settings(SettingsTab::plugins); break;
        case Model::Command::settings: settings(std::nullopt); break;
        case Model::Command::help: call(h.help); break;
        case Model::Command::contact: call(h.contact); break;
        case Model::Command::exportDiagnostics: call(h.exportDiagnostics); break;
        case Model::Command::showTipsAgain: call(h.showTipsAgain); break;
        case Model::Command::about: settings(SettingsTab::about); break;
        case Model::Command::checkForUpdates: call(h.checkForUpdates); break;
        case Model::Command::quit: call(h.quit); break;
    }
}

}  // namespace korvel::app
