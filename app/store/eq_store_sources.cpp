// The narrow sources the store makes for its windows: each entry holds the store weakly
// and reads through the observed members, so that a window bound to it redraws on change.
#include <cmath>
#include <numbers>

#include "app/redaction/failure_note.h"
#include "app/runtime/lifetime.h"
#include "app/runtime/when_alive.h"
#include "app/store/eq_store.h"
#include "app/store/sources/editor_source.h"
#include "app/store/store_editor_view.h"
#include "app/store/store_graph_view.h"
#include "app/store/sources/panel_source.h"

namespace korvel::app {

namespace {

// The volume keys as the panel and the settings read them, each read following the keys'
// changes; without keys nothing is captured, asked or approvable, and nothing is withheld.
VolumeKeysSource keysSource(const std::shared_ptr<bool>& alive, std::unique_ptr<VolumeKeys>& keys) {
    const auto read = [&](bool without, bool (VolumeKeys::*what)() const) {
        return whileAlive(alive, [&keys, without, what] {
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
    source.ask = whileAlive(alive, [&keys] {
        if (keys) keys->follow();
    });
    return source;
}

}  // namespace

SweepTuneSource EQStore::sweepTuneSource() {
    SweepTuneSource source;
    source.output = whileAlive(alive_, [this] { return output.get(); });
    source.storeRevision = whileAlive(alive_, [this] { return storeRevision(); });
    source.remote = whileAlive(alive_, [this] { return remote.get(); });
    source.stages = whileAlive(alive_, [this] { return sweepTuneStages(); });
    source.migration = whileAlive(alive_, [this] { return sweepTuneMigration(); });
    source.session = [this, alive = alive_]() -> SweepTuneSession* { return *alive ? &sweepTune() : nullptr; };
    source.setOutput = whileAlive(alive_, [this](OutputRequest change, std::function<void()> done) {
        setOutput(std::move(change), std::move(done));
    });
    source.turnOffStage = whileAlive(alive_, [this](const std::string& stage) { turnOffSweepTuneStage(stage); });
    source.migrate = whileAlive(alive_, [this] {
        if (auto preset = sweepTuneMigration()) setOutput(OutputRequest::setCorrection(preset->id), nullptr);
    });
    return source;
}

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
    source.output = whileAlive(alive_, [this] { return output.get(); });
    source.clipping = whileAlive(alive_, [this] { return clipping.get(); });
    source.level = whileAlive(alive_, [this] { return readouts.level.get(); });
    source.spectrumBins = whileAlive(alive_, [this] { return spectrum().bins.get(); });
    source.spectrumShown = whileAlive(alive_, [this] { return spectrum().shown.get(); });
    source.setEnabled = whileAlive(alive_, [this](bool on) { setEnabled(on); });
    source.setOutput = whileAlive(alive_, [this](OutputRequest change, std::function<void()> done) {
        setOutput(std::move(change), std::move(done));
    });
    source.plugins = whileAlive(alive_, [this] { return plugins.get(); });
    source.gainMovingToggle = whileAlive(alive_, [this] { return gainMovingToggle(); });
    source.advanced = whileAlive(alive_, [this] { return advanced.get(); });
    source.setVolumeMode = whileAlive(alive_, [this](VolumeMode mode) { setVolumeMode(mode); });
    source.setAdvanced = whileAlive(alive_, [this](const std::function<void(Advanced&)>& change) { setAdvanced(change); });
    source.setLimiter = whileAlive(alive_, [this](bool on) {
        setToggle(&Plugins::limiter, "limiter", AnalyticsSetting::limiter, on);
    });
    source.setPerDevice = whileAlive(alive_, [this](bool on) {
        setToggle(&Plugins::perDevice, "per-device", AnalyticsSetting::perDevice, on);
    });
    source.setExtraLoudness = whileAlive(alive_, [this](double db) { setExtraLoudness(db); });
    source.setDynamicBass = whileAlive(alive_, [this](bool on) { setDynamicBass(on); });
    source.setGainMoving = whileAlive(alive_, [this](bool on) { setGainMoving(on); });
    source.switchPlugin = whileAlive(alive_, [this](const std::string& id, bool on) {
        setBypass(id, !on);
        if (id == "remote") remoteFollows(on);
    });
    source.tryAgain = whileAlive(alive_, [this](const std::string& id) { tryAgain(id); });
    source.watchSpectrum = whileAlive(alive_, [this] { return spectrum().watchPanel(); });
    source.setSpectrumShown = whileAlive(alive_, [this](bool shown) { spectrum().setShown(shown); });
    return source;
}

PanelSource EQStore::panelSource() {
    PanelSource source;
    source.enabled = whileAlive(alive_, [this] { return enabled.get(); });
    source.menuBarClipping = whileAlive(alive_, [this] { return menuBarClipping(); });
    source.statusLine = whileAlive(alive_, [this]() -> std::string {
        if (const auto& blocked = daemonBlocked.get()) return blocked->text;
        if (auto mismatch = buildMismatch()) return mismatch->text;
        switch (connection.get().state) {
            case Connection::State::connected:
                return enabled.get() ? "The equaliser is on." : "The equaliser is off.";
            case Connection::State::connecting: return "Connecting to korvel's sound engine…";
            case Connection::State::unreachable: return "korvel's sound engine isn't answering yet.";
        }
        return {};
    });
    source.analytics = analytics;
    source.defaults = defaults;
    source.link = whileAlive(alive_, [this] {
        const Connection& now = connection.get();
        switch (now.state) {
            case Connection::State::connected: return PanelLink{PanelLink::State::connected, {}};
            case Connection::State::unreachable: return PanelLink{PanelLink::State::unreachable, now.failure};
            case Connection::State::connecting: break;
        }
        return PanelLink{};
    });
    source.status = whileAlive(alive_, [this] { return status.get(); });
    source.storeRefused = whileAlive(alive_, [this] { return storeRefused.get(); });
    source.safeMode = whileAlive(alive_, [this] { return safeMode.get(); });
    source.recoveredFromBackup = whileAlive(alive_, [this] { return recoveredFromBackup.get(); });
    source.pluginErrors = whileAlive(alive_, [this] { return pluginErrors.get(); });
    source.lastError = whileAlive(alive_, [this] { return lastError.get(); });
    source.notice = whileAlive(alive_, [this] { return notice.get(); });
    source.daemonBlocked = whileAlive(alive_, [this] { return daemonBlocked.get(); });
    source.buildMismatch = whileAlive(alive_, [this] {
        zovBuild.get();  // observed: the message follows the daemon's build
        return buildMismatch();
    });
    source.restartNeeded = whileAlive(alive_, [this] { return restartNeeded.get(); });
    source.browsingHeadphones = whileAlive(alive_, [this] { return browsingHeadphones.get(); });
    source.hasDraft = whileAlive(alive_, [this] { return hasDraft.get(); });
    source.correctionOffer = whileAlive(alive_, [this] { return correctionOffer(); });
    source.offered = whileAlive(alive_, [this](const std::string& presetID, const OutputProfile& on) { offered(presetID, on); });
    source.levels.level = whileAlive(alive_, [this] { return readouts.level.get(); });
    source.levels.heldReduction = whileAlive(alive_, [this] {
        readouts.level.get();  // observed: a new level brings a new reduction
        return readouts.heldReduction();
    });
    source.levels.levelAt = whileAlive(alive_, [this] {
        readouts.level.get();
        return readouts.levelAt();
    });
    source.levels.reductionFallsAt = whileAlive(alive_, [this] {
        readouts.level.get();
        return readouts.reductionFallsAt();
    });
    source.pluginEnabled = whileAlive(alive_, [this](const std::string& id) {
        hostedPlugins.get();
        return pluginEnabled(id);
    });
    source.plugins = whileAlive(alive_, [this] { return plugins.get(); });
    source.hostedPlugins = whileAlive(alive_, [this] { return hostedPlugins.get(); });
    source.listedPlugins = whileAlive(alive_, [this] { return listedPlugins.get(); });
    source.cards = HeldView<PluginCardsView>(sound, alive_);
    source.setCardOn = whileAlive(alive_, [this](SoundCard card, bool on) { sound.setCardOn(card, on); });
    source.tryAll = whileAlive(alive_, [this] { tryAll(); });
    // Observed: the panel's words follow the keys as they are taken or let go.
    source.keys = keysSource(alive_, volumeKeys);
    source.relaunch = whileAlive(alive_, [this] { relaunch(); });
    source.soundSettings = whileAlive(alive_, [this] { return live.soundSettings(); });
    source.openSoundSettings = whileAlive(alive_, [this] { live.openSoundSettings(); });
    source.openSettings = whileAlive(alive_, [this](std::optional<SettingsTab> tab) {
        if (tab) windows.settingsTab.set(*tab);
        windows.openSettings();
    });
    source.openManagePresets = whileAlive(alive_, [this] { windows.openManagePresets(); });
    source.playingPresetID = whileAlive(alive_, [this] {
        selectedID.get();
        overlay.get();
        return playingPresetID();
    });
    source.selectPreset = whileAlive(alive_, [this](const std::string& id) { presetsDomain.selectPreset(id); });
    source.setOpen = whileAlive(alive_, [this](bool open) {
        if (!open) unsolo();  // a band being soloed stops
        windows.panelOpen.set(open);
    });
    source.presets = presetsSource();
    source.sound = soundSource();
    source.volume = HeldView<VolumeView>(volumes, alive_);
    source.apps = HeldView<AppVolumesView>(appVolumes, alive_);
    source.graph = graphSource();
    source.openEditor = whileAlive(alive_, [this] { windows.openEditor(); });
    source.browseHeadphones = whileAlive(alive_, [this](bool browsing) { browsingHeadphones.set(browsing); });
    source.headphones = &headphoneSource();
    source.review = whileAlive(alive_, [this](TipSurface surface) { return windows.advice(surface); });
    source.tips = HeldView<TipsView>(windows, alive_);
    source.context = contextDomain.contextEQSource();
    return source;
}

SettingsSource EQStore::settingsSource() {
    SettingsSource source;
    source.choices = HeldView<SettingsChoicesView>(windows, alive_);
    source.app = HeldView<SettingsAppView>(settingsView_, alive_);
    source.plugins = whileAlive(alive_, [this] { return hostedPlugins.get(); });
    source.listedPlugins = whileAlive(alive_, [this] { return listedPlugins.get(); });
    source.pluginEnabled = whileAlive(alive_, [this](const std::string& id) { return pluginEnabled(id); });
    source.sound = soundSource();
    source.volume = HeldView<VolumeView>(volumes, alive_);
    source.remote = HeldView<RemoteView>(remotes, alive_);
    source.account = HeldView<AccountView>(accounts, alive_);
    source.sync = HeldView<SyncView>(syncs, alive_);
    source.sweepTune = sweepTuneSource();
    return source;
}

}  // namespace korvel::app
