#pragma once
// `PanelSource`: what the menu-bar panel and its status item read of the store and the
// commands they send: the views of the panel's pages (presets, sound, graph, headphones,
// tips, cards, auto presets), the output level and the volume keys, and the panel's own
// reads. A widget of the panel keeps only the views it reads, not the whole. Made by the
// store; once the store is gone every read answers nothing and every command does
// nothing. Reads are observed (see `PresetsView`). Main thread only.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/client/app_message.h"
#include "app/store/tips/advisor.h"
#include "app/store/sources/app_volumes_source.h"
#include "app/store/sources/editor_source.h"
#include "app/store/sources/headphone_source.h"
#include "app/store/sources/context_eq_source.h"
#include "app/store/sources/correction_offer_source.h"
#include "app/store/sources/engine_source.h"
#include "app/store/sources/presets_source.h"
#include "app/store/sources/held_view.h"
#include "app/store/sources/sound_card_source.h"
#include "app/store/sources/sound_source.h"
#include "app/store/sources/tips_source.h"
#include "app/store/sources/volume_source.h"
#include "app/store/store_rules.h"
#include "app/store/tip_windows.h"
#include "app/wire/device_status.h"
#include "app/wire/plugins.h"
#include "app/wire/plugin_info.h"
#include "app/wire/state.h"

namespace korvel::app {

class Defaults;
struct Analytics;

// The volume keys: whether they are captured now, and whether the desktop let us take them
// (so the keys reach korvel's own volume); whether the desktop approves them when asked,
// whether korvel asked before, and the ask itself; the look again, asking nothing, that a
// view showing them runs as it shows.
struct VolumeKeysSource {
    std::function<bool()> wanted;
    std::function<bool()> trusted;
    std::function<bool()> approvable;
    std::function<bool()> asked;
    std::function<void()> ask;
    std::function<void()> recheck;
};

// Where the panel is and what it opens: whether the headphone picker shows in place of the
// pages and whether there is a draft to show, the preset playing now (the status menu's
// tick); the panel opened (its first frame) or closed, a close ending a band solo; choosing
// a preset, the settings window on a tab (or the one it shows), Manage Presets, the editor
// window, and the headphone picker shown or left.
class PanelWindowsView {
public:
    virtual bool browsingHeadphones() = 0;
    virtual bool hasDraft() = 0;
    virtual std::string playingPresetID() = 0;

    virtual void setOpen(bool open) = 0;
    virtual void selectPreset(const std::string& id) = 0;
    virtual void openSettings(std::optional<SettingsTab> tab) = 0;
    virtual void openManagePresets() = 0;
    virtual void openEditor() = 0;
    virtual void browseHeadphones(bool browsing) = 0;

protected:
    ~PanelWindowsView() = default;
};

struct PanelSource {
    // Reads: the switch.
    std::function<bool()> enabled;
    // Where panel usage is reported, and the user's defaults (none: not kept).
    std::shared_ptr<Analytics> analytics;
    std::shared_ptr<Defaults> defaults;

    // The daemon and its health: the header's warning line, the banners, the menu-bar
    // icon's clipping and the tool tip's status line, the sound settings' link and the
    // restart.
    HeldView<EngineView> engine;
    // Where the panel is, and the windows and pages it opens.
    HeldView<PanelWindowsView> windows;
    // The headphone correction on screen that the current output may take as its own.
    HeldView<CorrectionOfferView> correction;

    // What the sound drawer's cards read and send. The plugin stages' reads and switches,
    // the output's levels and the output itself are the sound source's views (`sound`).
    HeldView<PluginCardsView> cards;

    VolumeKeysSource keys;


    // The panel's pages, and its auto-preset views.
    HeldView<PresetsView> presets;
    HeldView<ContextEQView> context;
    SoundSource sound;
    // The volume row, and the app volumes row.
    HeldView<VolumeView> volume;
    HeldView<AppVolumesView> apps;
    // The editing pages: the response graph, the headphone picker (shown instead of the
    // pages while browsing), a file import that asks for the file first, and the export of
    // the preset on screen to a file the user picks (unset: not offered).
    HeldView<GraphView> graph;
    HeadphoneView* headphones = nullptr;
    std::function<void()> chooseImportFile;
    std::function<void()> chooseExportFile;
    // The advice about the preset in view for a tip surface: first the line tip's (no
    // band), then at most one per band in band order (unset: no advice yet).
    std::function<std::vector<Advice>(TipSurface)> review;
    // The line tips and the reports of tips drawn on screen.
    HeldView<TipsView> tips;
};

}  // namespace korvel::app
