// The narrow sources the store makes for its windows: each entry holds the store weakly
// and reads through the observed members, so that a window bound to it redraws on change.
#include <cmath>
#include <numbers>

#include "app/redaction/failure_note.h"
#include "app/runtime/lifetime.h"
#include "app/runtime/when_alive.h"
#include "app/store/domains/account_domain.h"
#include "app/store/domains/apps_domain.h"
#include "app/store/domains/context_domain.h"
#include "app/store/domains/headphones_domain.h"
#include "app/store/domains/health_domain.h"
#include "app/store/domains/levels_domain.h"
#include "app/store/domains/measurements_domain.h"
#include "app/store/domains/plugins_domain.h"
#include "app/store/domains/remote_domain.h"
#include "app/store/domains/sound_domain.h"
#include "app/store/domains/sync_domain.h"
#include "app/store/domains/volume_domain.h"
#include "app/store/domains/windows_domain.h"
#include "app/store/enabled_switch.h"
#include "app/store/eq_store.h"
#include "app/store/sources/editor_source.h"
#include "app/store/sources/panel_source.h"
#include "app/store/sources/settings_source.h"
#include "app/store/store_editor_view.h"
#include "app/store/store_engine_view.h"
#include "app/store/store_graph_view.h"
#include "app/store/store_manage_presets_view.h"
#include "app/store/store_panel_windows_view.h"
#include "app/store/store_presets_view.h"
#include "app/store/store_settings_view.h"

namespace korvel::app {

namespace {

// The volume keys as the panel and the settings read them, each read following the keys'
// changes; without keys nothing is captured, asked or approvable, and nothing is withheld.
VolumeKeysSource keysSource(const std::shared_ptr<bool>& alive, const VolumeDomain& volumes) {
    const auto read = [&](bool without, bool (VolumeKeys::*what)() const) {
        return whileAlive(alive, [&volumes, without, what] {
            VolumeKeys* keys = volumes.keys();
            if (!keys) return without;
            keys->changes.get();
            return (*keys.*what)();
        });
    };
    VolumeKeysSource source;
    source.wanted = read(false, &VolumeKeys::capturing);
    source.trusted = read(true, &VolumeKeys::trusted);
    source.approvable = read(false, &VolumeKeys::approvable);
    source.asked = read(false, &VolumeKeys::asked);
    source.ask = whileAlive(alive, [&volumes] {
        if (VolumeKeys* keys = volumes.keys()) keys->follow();
    });
    source.recheck = whileAlive(alive, [&volumes] {
        if (VolumeKeys* keys = volumes.keys()) keys->recheck();
    });
    return source;
}

}  // namespace

HeldView<PresetsView> EQStore::presetsSource() { return {presetsView_, alive_}; }

HeldView<GraphView> EQStore::graphSource() { return {*graphView_, alive_}; }

StoreEditorView& EQStore::editorView() { return *editorView_; }

EditorSource EQStore::editorSource() {
    // Compare and closing are the presets view's own operations; the equaliser switch, the
    // spectrum's hold and the drag's letting go the graph's.
    return EditorSource{presetsSource(), graphSource(), HeldView<PluginCardsView>(sound, alive_),
                        HeldView<TipsView>(windows, alive_), HeldView<EditorView>(*editorView_, alive_)};
}

HeldView<ManagePresetsView> EQStore::managePresetsSource() { return {managePresetsView_, alive_}; }

SoundSource EQStore::soundSource() {
    SoundSource source;
    source.output = HeldView<OutputView>(sound, alive_);
    source.levels = HeldView<LevelsView>(levels, alive_);
    source.plugins = HeldView<PluginSwitchesView>(plugins, alive_);
    source.setEnabled = whileAlive(alive_, [this](bool on) { enabledSwitch().set(on); });
    return source;
}

PanelSource EQStore::panelSource() {
    PanelSource source;
    source.enabled = whileAlive(alive_, [this] { return health.enabled().get(); });
    source.analytics = outside.analytics;
    source.defaults = outside.defaults;
    source.engine = HeldView<EngineView>(engineView_, alive_);
    source.windows = HeldView<PanelWindowsView>(panelWindowsView_, alive_);
    source.correction = HeldView<CorrectionOfferView>(headphones, alive_);
    source.cards = HeldView<PluginCardsView>(sound, alive_);
    // Observed: the panel's words follow the keys as they are taken or let go.
    source.keys = keysSource(alive_, volumes);
    source.presets = presetsSource();
    source.sound = soundSource();
    source.volume = HeldView<VolumeView>(volumes, alive_);
    source.apps = HeldView<AppVolumesView>(apps, alive_);
    source.graph = graphSource();
    source.headphones = &headphones;
    source.review = whileAlive(alive_, [this](TipSurface surface) { return windows.advice(surface); });
    source.tips = HeldView<TipsView>(windows, alive_);
    source.context = context.contextEQSource();
    return source;
}

SettingsSource EQStore::settingsSource() {
    SettingsSource source;
    source.choices = HeldView<SettingsChoicesView>(windows, alive_);
    source.app = HeldView<SettingsAppView>(settingsView_, alive_);
    source.sound = soundSource();
    source.volume = HeldView<VolumeView>(volumes, alive_);
    source.remote = HeldView<RemoteView>(remotes, alive_);
    source.account = HeldView<AccountView>(accounts, alive_);
    source.sync = HeldView<SyncView>(syncs, alive_);
    source.sweepTune = measurements.sweepTuneSource();
    return source;
}

}  // namespace korvel::app
