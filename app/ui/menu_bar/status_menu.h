#pragma once
// `StatusMenu`: the status item's menu, built afresh from the panel's source each time a
// secondary click (or a click with Control) asks for it, shown from the icon and dropped
// when it closes; choosing an entry carries out its action. A submenu's items are made as
// it is first shown, and a long list of presets is one view. Main thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/store/sources/panel_source.h"
#include "app/ui/menu_bar/status_menu_model.h"

class QMenu;

namespace korvel::app {

struct StatusMenu {
    // What the menu reaches beyond the store: the system's output devices, the windows
    // and services of the application. An unset hook leaves its entry disabled.
    struct Hooks {
        std::function<std::vector<StatusMenuModel::Output>()> outputs;
        std::function<std::optional<std::uint32_t>()> currentOutput;
        std::function<void(std::uint32_t)> selectOutput;
        std::function<void()> measureRoom;
        std::function<void()> exportDiagnostics;
        std::function<void()> help;
        std::function<void()> contact;
        std::function<void()> showTipsAgain;
        std::function<bool()> canCheckForUpdates;
        std::function<void()> checkForUpdates;
        std::function<void()> quit;
        // The name dialog (a suggestion in, the name typed or none), and saving the draft
        // as a new preset under a name.
        std::function<std::optional<std::string>(const std::string& suggested)> askName;
        std::function<void(const std::string& name)> saveAs;
    };

    // The whole menu for the source's state now.
    static std::unique_ptr<QMenu> menu(const PanelSource& source, const Hooks& hooks);
    // The entries, with the actions that have nowhere to go disabled.
    static std::vector<StatusMenuModel::Entry> entries(const PanelSource& source, const Hooks& hooks);
    using Perform = std::function<void(const StatusMenuModel::Action&)>;
    // Renders entries; every chosen item calls `perform` with its action. A submenu's
    // items are made when it is first shown (`QMenu::aboutToShow`).
    static std::unique_ptr<QMenu> render(std::vector<StatusMenuModel::Entry> entries, const Perform& perform);
    static void run(const StatusMenuModel::Action& action, const PanelSource& source, const Hooks& hooks);
    // Sweep Tune can open: the daemon lists its plugin and it is not bypassed.
    static bool canSweepTune(const PanelSource& source);
    // "Save Current as Preset": the trimmed name (spaces and tabs), none when empty.
    static std::optional<std::string> trimmedName(const std::string& typed);

private:
    static void dress(QMenu& menu);
    static void fill(QMenu& menu, const std::shared_ptr<const std::vector<StatusMenuModel::Entry>>& tree,
                     const std::vector<StatusMenuModel::Entry>& entries, const Perform& perform);
    // How many entries from `from` on are presets to choose (a run a view may show).
    static std::size_t presetRun(const std::vector<StatusMenuModel::Entry>& entries, std::size_t from);
};

}  // namespace korvel::app
