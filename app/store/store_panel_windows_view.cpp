/*
 * Passes the panel's reads and commands to the domains that own them and keeps no state of its
 * own. Two commands take more than one step, closing the panel and opening the settings, and there
 * the order counts.
 */
#include "app/store/store_panel_windows_view.h"

#include "app/store/domains/band_solo.h"
#include "app/store/domains/headphones_domain.h"
#include "app/store/domains/preset_choices.h"
#include "app/store/domains/presets_domain.h"
#include "app/store/domains/windows_domain.h"

namespace korvel::app {

bool StorePanelWindowsView::browsingHeadphones() { return headphones_.browsingHeadphones().get(); }
bool StorePanelWindowsView::hasDraft() { return presets_.hasDraft().get(); }

std::string StorePanelWindowsView::playingPresetID() {
    // Both values are dropped: these reads register the observer on the selection and the overlay,
    // from which the playing preset follows.
    presets_.selectedID().get();
    presets_.overlay().get();
    return presets_.playingPresetID();
}

void StorePanelWindowsView::setOpen(bool open) {
    if (!open) solo_.unsolo();  // a band being soloed stops
    windows_.setPanelOpen(open);
}

void StorePanelWindowsView::selectPreset(const std::string& id) { choices_.selectPreset(id); }

void StorePanelWindowsView::openSettings(std::optional<SettingsTab> tab) {
    // The tab is chosen before the window opens, so it opens there; without one, the tab is left
    // alone.
    if (tab) windows_.showSettingsTab(*tab);
    windows_.openSettings();
}

void StorePanelWindowsView::openManagePresets() { windows_.openManagePresets(); }
void StorePanelWindowsView::openEditor() { windows_.openEditor(); }
void StorePanelWindowsView::browseHeadphones(bool browsing) { headphones_.browse(browsing); }

}  // namespace korvel::app
