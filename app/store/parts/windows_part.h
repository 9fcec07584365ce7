#pragma once
// `WindowsPart`: the store's state of the panel, the windows and the choices kept in the user's
// defaults, one of the parts `EQStore` is made of and owns. The store's operations keep it;
// windows read it only through their sources. Main thread only.

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/runtime/observed.h"
#include "app/store/tip_windows.h"

namespace korvel::app {

struct WindowsPart {
    // Kept in the user's defaults.
    enum class Appearance { system, light, dark };
    enum class GraphColours { one, perBand };
    Observed<bool> showClipping{true};  // the menu-bar icon may show clipping
    Observed<Appearance> appearance{Appearance::system};
    Observed<GraphColours> graphColours{GraphColours::perBand};
    std::int64_t graphColoursGeneration = 0;

    // Applies the appearance to the whole application; unset: nothing to apply it to.
    std::function<void(Appearance)> applyAppearance;

    // The panel and the windows: numbered openings, in which tips are counted.
    Observed<bool> panelOpen{false};
    Observed<std::map<TipWindow, std::int64_t>> openings;
    std::int64_t lastOpening = 0;  // openings are numbered from 1 in each run
    Observed<SettingsTab> settingsTab{SettingsTab::sound};
    Observed<bool> settingsVisible{false};
    // Set by the application as it connects its windows; until then they do nothing.
    std::function<void()> openSettings = [] {};
    std::function<void()> openEditor = [] {};
    std::function<void()> openManagePresets = [] {};
    std::function<void()> openAutoPresets = [] {};

    // Tip bookkeeping: the tip on each surface, the shown tips per opening, and the keys
    // ("<opening>|<tip>") of tips seen and acted on.
    std::map<TipSurface, ShownTip> tipsOnScreen;
    std::map<TipSurface, std::int64_t> tipReports;
    Observed<std::map<std::int64_t, std::set<std::string>>> tipsShown;
    std::set<std::string> tipsSeen;
    std::set<std::string> tipsActed;
};

}  // namespace korvel::app
