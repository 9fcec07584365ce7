// The narrow sources the store makes for its windows: each entry holds the store weakly
// and reads through the observed members, so that a window bound to it redraws on change.
#include <cmath>
#include <numbers>

#include "app/redaction/failure_note.h"
#include "app/runtime/lifetime.h"
#include "app/runtime/when_alive.h"
#include "app/store/eq_store.h"
#include "app/store/sources/editor_source.h"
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

AutoPresetsSource EQStore::autoPresetsSource() {
    AutoPresetsSource source;
    source.autoPresetRules = whileAlive(alive_, [this]() -> std::optional<ContextEQSettings> {
        const auto& p = plugins.get();
        return p ? p->contextEQ : std::nullopt;
    });
    source.presets = whileAlive(alive_, [this] { return presets.get(); });
    source.seenRows = whileAlive(alive_, [this] { return seenMusic ? seenMusic->rows.get() : std::vector<SeenTrack>{}; });
    source.selectedID = whileAlive(alive_, [this] { return selectedID.get(); });
    source.contextEQAvailable = whileAlive(alive_, [this] { return contextEQAvailable(); });
    source.contextAssignmentNote = whileAlive(alive_, [this] { return contextAssignmentNote(); });
    source.lastError = whileAlive(alive_, [this] { return lastError.get(); });
    source.assignContext = whileAlive(alive_, [this](ContextScope scope, const std::string& key,
                                                     std::optional<std::string> presetID) {
        assignContext(scope, key, std::move(presetID));
    });
    return source;
}

ContextEQSource EQStore::contextEQSource() {
    ContextEQSource source;
    source.nowPlaying = whileAlive(alive_, [this] { return nowPlaying.get(); });
    source.overlay = whileAlive(alive_, [this] { return overlay.get(); });
    source.status = whileAlive(alive_, [this] { return contextStatus(); });
    source.note = whileAlive(alive_, [this] { return contextAssignmentNote(); });
    source.label = whileAlive(alive_, [this](ContextScope scope) { return contextAssignmentLabel(scope); });
    source.key = whileAlive(alive_, [this](ContextScope scope) { return contextKey(scope); });
    source.presets = whileAlive(alive_, [this] { return presets.get(); });
    source.selectedID = whileAlive(alive_, [this] { return selectedID.get(); });
    source.rules = whileAlive(alive_, [this]() -> std::optional<ContextEQSettings> {
        const auto& p = plugins.get();
        return p ? p->contextEQ : std::nullopt;
    });
    source.available = whileAlive(alive_, [this] { return contextEQAvailable(); });
    source.assign = whileAlive(alive_, [this](ContextScope scope, const std::string& key, const std::string& preset) {
        assignContext(scope, key, preset);
    });
    source.remove = whileAlive(alive_, [this](ContextScope scope, const std::string& key) {
        const auto& p = plugins.peek();
        if (p && p->contextEQ) assign(scope, key, std::nullopt);
    });
    source.backToBaseline = whileAlive(alive_, [this] { backToBaseline(); });
    source.openAutoPresets = whileAlive(alive_, [this] { windows.openAutoPresets(); });
    return source;
}

HeldView<PresetsView> EQStore::presetsSource() { return {presetsView_, alive_}; }

HeldView<GraphView> EQStore::graphSource() { return {graphView_, alive_}; }

EditorSource EQStore::editorSource() {
    EditorSource source;
    source.presets = presetsSource();
    source.graph = graphSource();
    // Compare and closing are the presets view's own operations; the equaliser switch, the
    // spectrum's hold and the drag's letting go the graph's.
    source.outputName = whileAlive(alive_, [this] { return status.get().outputName; });
    const PanelSource panel = panelSource();
    source.cards = panel.cards;
    source.tips = panel.tips;
    source.openSettings = [open = panel.openSettings](SettingsTab tab) { open(tab); };
    source.save = whileAlive(alive_, [this] {
        start([](Task<bool> saving) -> Task<void> { co_await std::move(saving); }(saveEditsFor(sessionStarts)));
    });
    return source;
}

HeldView<ManagePresetsView> EQStore::managePresetsSource() { return {managePresetsView_, alive_}; }

SoundSource EQStore::soundSource() {
    SoundSource source;
    source.output = HeldView<OutputView>(sound, alive_);
    source.levels = HeldView<LevelsView>(meters, alive_);
    source.plugins = HeldView<PluginSwitchesView>(pluginChain, alive_);
    source.setEnabled = whileAlive(alive_, [this](bool on) { setEnabled(on); });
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
    source.correction = HeldView<CorrectionOfferView>(headphones, alive_);
    source.cards = HeldView<PluginCardsView>(sound, alive_);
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
    source.selectPreset = whileAlive(alive_, [this](const std::string& id) { selectPreset(id); });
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
    source.headphones = &headphones;
    source.review = whileAlive(alive_, [this](TipSurface surface) { return advice(surface); });
    source.tips = HeldView<TipsView>(windows, alive_);
    source.context = contextEQSource();
    return source;
}

SettingsSource EQStore::settingsSource() {
    SettingsSource source;
    source.choices = HeldView<SettingsChoicesView>(windows, alive_);
    source.lastError = whileAlive(alive_, [this] { return lastError.get(); });
    source.notice = whileAlive(alive_, [this] { return notice.get(); });
    source.presets = whileAlive(alive_, [this] { return presets.get(); });
    source.sampleRate = whileAlive(alive_, [this] { return status.get().sampleRate; });
    source.updates = whileAlive(alive_, [this] { return updates; });
    source.notifications = whileAlive(alive_, [this] { return notifications.get(); });
    source.seenMusic = whileAlive(alive_, [this] { return playback.seen(); });
    source.setSharing = whileAlive(alive_, [this](bool on) {
        if (analytics->setEnabled)
            analytics->setEnabled(on);
        else
            defaults->set("analytics", on);
    });
    const VolumeKeysSource keys = keysSource(alive_, volumeKeys);
    source.keysTrusted = keys.trusted;
    source.keysTakeable = whileAlive(alive_, [this] { return !volumeKeys || volumeKeys->takeable(); });
    source.followKeys = keys.ask;
    source.openSite = whileAlive(alive_, [this](std::string path) {
        if (openSite) openSite(std::move(path));
    });
    source.sound = soundSource();
    source.volume = HeldView<VolumeView>(volumes, alive_);
    source.remote = HeldView<RemoteView>(remotes, alive_);
    source.account = HeldView<AccountView>(accounts, alive_);
    source.sync = HeldView<SyncView>(syncs, alive_);
    source.sweepTune = measurements.sweepTuneSource();
    return source;
}

}  // namespace korvel::app
