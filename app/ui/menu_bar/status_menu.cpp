/*
 * Builds the status menu in two stages and carries out what is chosen from it. First the live
 * state and the hooks become a tree of entries, in which items whose action has nothing to call
 * are disabled; then the tree becomes Qt menus, one level at a time as submenus are shown.
 * Closures and row views point into the tree after rendering has returned, so they share its
 * ownership. A chosen action is checked against the hooks and views again when it runs, because
 * they may have changed while the menu was open.
 */
#include "app/ui/menu_bar/status_menu.h"

#include <span>

#include <QAction>
#include <QMenu>

#include "app/client/app_message.h"
#include "app/ui/menu_bar/menu_rows_view.h"
#include "app/ui/menu_bar/subtitled_menu_style.h"
#include "app/usage/analytics.h"

namespace korvel::app {

namespace {

using Model = StatusMenuModel;

// Tells whether run() would have something to call for the action, so the two must change
// together: an answer of true for a command that run() skips leaves an enabled item that does
// nothing. The two selections are tested first, since `std::get` throws when the action is not a
// `Command`.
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

// Only ever switches items off, so one the model disabled stays disabled. A submenu's own item is
// not changed because of what its children lost.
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
    // `listed` is also empty when the view is not live, so the check below guards the later use of
    // `stages` too.
    auto listed = stages.live() ? stages->listed() : std::nullopt;
    if (!listed || !listed->count("sweep-tune")) return false;
    return stages->enabled("sweep-tune");
}

// Strips spaces and tabs from both ends and keeps those inside: "  My Mix " has its first kept
// character at 2 and its last at 7, so 6 characters remain. An empty or blank name gives none.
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
    // A missing hook or a view that is not live is replaced by an empty value, so a menu can be
    // built at any stage of the application's life.
    auto made = Model::entries(s.enabled && s.enabled(), s.presets.live() ? s.presets->presets() : PresetList::none(),
                               s.windows.live() ? s.windows->playingPresetID() : std::string(), outputs, current,
                               canSweepTune(s), updates);
    disableUnwired(made, s, h);
    return made;
}

std::unique_ptr<QMenu> StatusMenu::menu(const PanelSource& source, const Hooks& hooks) {
    // The closure holds its own copies of `source` and `hooks`, because an item can be chosen long
    // after this call has returned.
    return render(entries(source, hooks), [source, hooks](const Model::Action& action) { run(action, source, hooks); });
}

std::unique_ptr<QMenu> StatusMenu::render(std::vector<Model::Entry> entries,
                                          const std::function<void(const Model::Action&)>& perform) {
    auto menu = std::make_unique<QMenu>();
    dress(*menu);
    auto tree = std::make_shared<const std::vector<Model::Entry>>(std::move(entries));
    fill(*menu, tree, *tree, perform);
    return menu;
}

void StatusMenu::dress(QMenu& menu) {
    menu.setToolTipsVisible(true);
    // The style draws an item's second line; it goes with the menu.
    auto* style = new SubtitledMenuStyle;
    // `setStyle` does not take ownership of the style, so the menu is made its parent to delete
    // it.
    style->setParent(&menu);
    menu.setStyle(style);
}

// `entries` is one level inside `tree` and must stay part of it: the closures and views made here
// keep pointers into that level, and holding `tree` is what keeps them valid.
void StatusMenu::fill(QMenu& menu, const std::shared_ptr<const std::vector<Model::Entry>>& tree,
                      const std::vector<Model::Entry>& entries, const Perform& perform) {
    for (std::size_t at = 0; at < entries.size(); ++at) {
        const Model::Entry& entry = entries[at];
        if (std::holds_alternative<Model::Separator>(entry.value)) {
            menu.addSeparator();
            continue;
        }
        if (const auto* header = std::get_if<Model::Header>(&entry.value)) {
            menu.addSection(QString::fromStdString(header->text));
            continue;
        }
        // A long run of presets is one view, not an item each.
        const std::size_t run = presetRun(entries, at);
        // With a limit of 64, a run of 64 presets becomes 64 items and a run of 65 becomes one
        // view.
        if (run > MenuRowsView::viewPast) {
            MenuRowsView::add(menu, tree, std::span(entries).subspan(at, run), perform);
            // Stops on the run's last entry, as the loop adds one more: a run of 100 starting at 3
            // moves `at` to 102, and the next pass reads 103.
            at += run - 1;
            continue;
        }
        const auto& item = std::get<Model::Item>(entry.value);
        QString title = MenuRowsView::text(item.title);
        // The second line under the title: these menus have no subtitles of their own.
        if (item.subtitle) title = SubtitledMenuStyle::text(title, MenuRowsView::text(*item.subtitle));
        if (item.submenu) {
            // A submenu is filled when it is first shown, so that opening a menu makes
            // only the level shown.
            auto* sub = new QMenu(title, &menu);
            // A style set on a widget is not passed on to its children, so each submenu needs its
            // own.
            dress(*sub);
            // The single-shot connection matters: filling again at each opening would append the
            // same entries once more.
            QObject::connect(
                sub, &QMenu::aboutToShow, sub,
                [sub, tree, entries = &*item.submenu, perform] { fill(*sub, tree, *entries, perform); },
                Qt::SingleShotConnection);
            QAction* action = menu.addMenu(sub);
            action->setEnabled(item.enabled);
            continue;
        }
        QAction* action = menu.addAction(title);
        // Only a ticked item is made checkable, so the others show no empty box in styles that
        // draw one.
        action->setCheckable(item.ticked);
        action->setChecked(item.ticked);
        action->setEnabled(item.enabled);
        if (!item.key.empty()) action->setShortcut(QKeySequence(QString("Ctrl+") + QString::fromStdString(item.key).toUpper()));
        if (item.action)
            QObject::connect(action, &QAction::triggered, &menu, [perform, chosen = *item.action] { perform(chosen); });
    }
}

// Counts the presets in a row from `from` that a plain row can show; a submenu, subtitle, key or
// other action ends the run. With presets at 2 to 71 and a separator at 72, starting from 2 gives
// 70. The result is 0 when the entry at `from` is no such preset.
std::size_t StatusMenu::presetRun(const std::vector<Model::Entry>& entries, std::size_t from) {
    std::size_t end = from;
    for (; end < entries.size(); ++end) {
        const auto* item = std::get_if<Model::Item>(&entries[end].value);
        if (!item || item->submenu || item->subtitle || !item->key.empty() || !item->action ||
            !std::holds_alternative<Model::SelectPreset>(*item->action))
            break;
    }
    return end - from;
}

void StatusMenu::run(const Model::Action& action, const PanelSource& s, const Hooks& h) {
    if (const auto* preset = std::get_if<Model::SelectPreset>(&action)) {
        if (!s.windows.live()) return;
        std::optional<Preset> chosen;
        // The preset is copied before the switch, since selecting may change the list that `p`
        // points into. An id not found in the list is still selected, but no event is captured for
        // it.
        if (const Preset* p = s.presets.live() ? s.presets->presets().find(preset->id) : nullptr) chosen = *p;
        s.windows->selectPreset(preset->id);
        if (chosen && s.analytics && s.analytics->capture) s.analytics->capture(events::presetSelected(*chosen));
        return;
    }
    if (const auto* output = std::get_if<Model::SelectOutput>(&action)) {
        if (h.selectOutput) h.selectOutput(output->id);
        return;
    }
    // Calling an empty `std::function` throws, so a hook that was never set is skipped.
    auto call = [](const std::function<void()>& f) {
        if (f) f();
    };
    auto settings = [&](std::optional<SettingsTab> tab) {
        if (s.windows.live()) s.windows->openSettings(tab);
    };
    switch (std::get<Model::Command>(action)) {
        case Model::Command::toggleEQ:
            // The switch is flipped from the state read now, not from the tick shown when the menu
            // was built. Without a way to read it, the sound counts as off and is turned on.
            if (s.sound.setEnabled) s.sound.setEnabled(!(s.enabled && s.enabled()));
            break;
        case Model::Command::saveAsPreset: {
            auto draft = s.presets.live() ? s.presets->draft() : std::nullopt;
            if (!draft || !h.askName || !h.saveAs) break;
            auto typed = h.askName(draft->name);
            auto name = typed ? trimmedName(*typed) : std::nullopt;
            // Asking can run a modal dialog, during which other events are handled, so the view
            // and its draft are checked again before saving. A cancelled question and a blank name
            // both end here with nothing saved.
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
