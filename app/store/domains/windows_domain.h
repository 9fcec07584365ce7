#pragma once
// `WindowsDomain`: the store's windows and tips. It owns the state of the panel and the
// windows (whether the panel is open, the settings tab, what needs a restart), the looks
// kept in the user's defaults (appearance, graph colours, the clipping icon), the numbered
// window openings that tips are counted in, and the bookkeeping of the tips placed, shown,
// seen and acted on in each opening. What a tip's rule reads of the other domains comes
// through `Reads`, which the store gives it. It answers the views' `TipsView` and the
// settings window's `SettingsChoicesView`. Main thread only.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/runtime/observed.h"
#include "app/store/sources/settings_choices_source.h"
#include "app/store/sources/tips_source.h"
#include "app/store/store_shared.h"
#include "app/store/tip_windows.h"
#include "app/store/tips/advisor.h"
#include "app/store/tips/tip_state.h"
#include "app/store/window_choices.h"
#include "app/wire/preset.h"

namespace korvel::app {

class WindowsDomain final : public TipsView, public SettingsChoicesView {
public:
    using Appearance = WindowChoices::Appearance;
    using GraphColours = WindowChoices::GraphColours;

    // What the tips read of the rest of the store.
    struct Reads {
        // What a tip's rule reads, for `preset` (none: the one in view); `sound` adds the
        // sources that lift the bass.
        std::function<TipState(std::optional<Preset> preset, bool sound)> tipState;
        // The preset in view: the held drag's, else the draft; none without a draft.
        std::function<std::optional<Preset>()> inView;
        // The ids of the sound cards whose plugin has settings now.
        std::function<std::vector<std::string>()> cards;
        // Hands a chosen colour scheme ("one", "perBand") and its generation to the settings
        // sync; false when no sync takes it now.
        std::function<bool(const char* scheme, std::int64_t generation)> handColours;
    };

    WindowsDomain(StoreShared& shared, Reads reads);
    WindowsDomain(const WindowsDomain&) = delete;
    WindowsDomain& operator=(const WindowsDomain&) = delete;

    // Kept in the user's defaults.
    const Observed<bool>& showClipping() const { return showClipping_; }  // the tray icon may show clipping
    const Observed<Appearance>& appearance() const { return appearance_; }
    const Observed<GraphColours>& graphColours() const { return graphColours_; }
    std::int64_t graphColoursGeneration() const { return graphColoursGeneration_; }
    // Applies the appearance to the whole application; unset: nothing to apply it to.
    std::function<void(Appearance)> applyAppearance;

    // The panel and the windows.
    const Observed<bool>& panelOpen() const { return panelOpen_; }
    const Observed<SettingsTab>& settingsTab() const { return settingsTab_; }
    // The panel opened or closed; `then` runs inside every change of it, with what it was.
    void setPanelOpen(bool open) { panelOpen_.set(open); }
    void followPanelOpen(std::function<void(const bool& was)> then) { panelOpen_.onChange(std::move(then)); }
    // The settings window was shown, or it closed; whether it shows now (observed).
    void settingsShown(bool shown) { settingsVisible_.set(shown); }
    bool settingsVisible() { return settingsVisible_.get(); }
    // Set by the application as it connects its windows; until then they do nothing.
    std::function<void()> openSettings = [] {};
    std::function<void()> openEditor = [] {};
    std::function<void()> openManagePresets = [] {};
    std::function<void()> openAutoPresets = [] {};
    // Opens a page of korvel's site by its path ("/terms") in the desktop's browser; unset,
    // nothing opens.
    std::function<void(std::string path)> openSite;

    // The numbered openings of the windows that show tips (from 1 in each run).
    const Observed<std::map<TipWindow, std::int64_t>>& openings() const { return openings_; }
    // The tip on each surface and how many views report it; the tips shown per opening;
    // the keys ("<opening>|<tip>") of tips seen and acted on.
    const std::map<TipSurface, ShownTip>& tipsOnScreen() const { return tipsOnScreen_; }
    const std::map<TipSurface, std::int64_t>& tipReports() const { return tipReports_; }
    const Observed<std::map<std::int64_t, std::set<std::string>>>& tipsShown() const { return tipsShown_; }
    const std::set<std::string>& tipsSeen() const { return tipsSeen_; }
    const std::set<std::string>& tipsActed() const { return tipsActed_; }

    // Reads the looks from the user's defaults, and keeps them there from now on.
    void readDefaults();
    // Where graph colours came from, when not from the user here: the settings sync, answering
    // the choice of `generation` (none: the current one).
    struct Synced {
        std::optional<std::int64_t> generation;
    };
    // Sets the graph colours and keeps them in the user's defaults; the new generation. A
    // choice of the user's own is handed to the settings sync (remembered until one
    // attaches); synced colours that answer an older choice change nothing and give none.
    std::optional<std::int64_t> setGraphColours(GraphColours colours, std::optional<Synced> synced = std::nullopt);

    // The settings window's choices, observed, and its commands.
    SettingsTab settingsTabNow() override { return settingsTab_.get(); }
    Appearance appearanceNow() override { return appearance_.get(); }
    GraphColours graphColoursNow() override { return graphColours_.get(); }
    bool showClippingNow() override { return showClipping_.get(); }
    void showSettingsTab(SettingsTab tab) override { settingsTab_.set(tab); }
    void chooseAppearance(Appearance chosen) override { appearance_.set(chosen); }
    void chooseGraphColours(GraphColours colours) override { setGraphColours(colours); }
    void chooseShowClipping(bool shown) override { showClipping_.set(shown); }
    void settingsClosed() override { settingsShown(false); }

    // A window opened: a new opening number. Closing it forgets the opening and every
    // tip placed, shown, seen or acted in it.
    void opened(TipWindow window) override;
    void closed(TipWindow window) override;
    bool isOpen(TipWindow window) override;
    // The tips shown in windows that are still open.
    std::set<std::string> keeping();
    // Brings back the one-time tips: the ledger forgets them and so does every opening.
    void showTipsAgain() override;
    // The tip each surface shows now, stamped with the surface and its window's opening.
    std::optional<ShownTip> tipChoice(const TipSurface& surface);
    std::optional<ShownTip> lineTip(TipSurface surface) override;
    std::map<std::string, ShownTip> cardTips();
    // A view drew the tip, or stopped drawing it; reports that no longer match the
    // surface's choice or its window's opening change nothing.
    void tipShown(const ShownTip& tip) override;
    void tipHidden(const ShownTip& tip) override;
    // The advice line of a page: the surface's line tip, then one line per band a tip is
    // about, for the preset in view.
    std::vector<Advice> advice(const TipSurface& surface);
    // Whether the tip is on its surface in the current opening of its window, not acted on.
    bool tipOnScreen(const ShownTip& tip);
    // Whether a tip with this id is on screen now, and that the user did what it suggests.
    bool tipShownNow(const std::string& id) const;
    void tipActed(const std::string& id);
    // The user did what the tip suggests elsewhere (the preamp lowered by hand): it counts
    // as acted on in every opening it shows in, without being reported as acted on.
    void tipHeeded(const std::string& id);
    ShownTip presented(ShownTip tip, TipSurface surface);

private:
    Defaults* defaults() { return shared_.userDefaults(); }
    // Marks the tip acted on in every opening it shows in; true when that is new somewhere.
    bool markActed(const std::string& id);

    StoreShared& shared_;
    Reads reads_;
    Observed<bool> showClipping_{true};
    Observed<Appearance> appearance_{Appearance::system};
    Observed<GraphColours> graphColours_{GraphColours::perBand};
    std::int64_t graphColoursGeneration_ = 0;
    Observed<bool> panelOpen_{false};
    Observed<SettingsTab> settingsTab_{SettingsTab::sound};
    Observed<std::map<TipWindow, std::int64_t>> openings_;
    std::map<TipSurface, ShownTip> tipsOnScreen_;
    std::map<TipSurface, std::int64_t> tipReports_;
    Observed<std::map<std::int64_t, std::set<std::string>>> tipsShown_;
    std::set<std::string> tipsSeen_;
    std::set<std::string> tipsActed_;
    Observed<bool> settingsVisible_{false};
    std::int64_t lastOpening_ = 0;
};

}  // namespace korvel::app
