#pragma once
// `EQStore`: the application's one store. It mirrors the daemon's state as the daemon last
// reported it, in observable properties: a connect-and-follow loop reads everything once,
// follows the /events stream, and starts over one second after the connection is lost.
// Main thread only: every task it starts runs on `main`, nothing here takes a lock.
//
// The store's state and operations live in the domains it is made of, each a class of its own
// under domains/: `PresetsDomain` (the presets, the selection and the draft), `EditingDomain`,
// `CompareHold`, `PresetFiles`, `PresetDeletions`, `WindowsDomain` (the windows and tips),
// `RemoteDomain`, `PlaybackDomain`, `AccountDomain`, `SyncDomain`, `ContextDomain` (the auto
// presets), `BandSolo`, `VolumeDomain`, `AppsDomain`, `PluginsDomain` (the plugin chain),
// `SoundDomain` (the output, its options, the tone, clipping and the response curves),
// `HeadphonesDomain` (the output's correction and the headphone picker), `MeasurementsDomain`
// (the measurements and Sweep Tune), `LevelsDomain` (the levels and the live spectrum),
// `OnboardingDomain`, `MessagesDomain` (the passing notice and error), `NoticesDomain` (the
// desktop notices), `TipReads` and `QuitDomain`. The connection loop (`ConnectionLoop`) and
// the merge of what it reads into the domains (`StateMerge`) are classes of their own, and
// what the store is handed of the world outside it is one `StoreOutside`. Windows never see
// the store: each gets a narrow source or view (sources/) of what it reads and the commands
// it sends.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/client/event_batches.h"
#include "app/client/latest_sender.h"
#include "app/client/reply_gate.h"
#include "app/client/zov_client.h"
#include "app/runtime/observed.h"
#include "app/runtime/task.h"
#include "app/client/app_message.h"
#include "app/system/live_effects.h"
#include "app/store/domains/band_solo.h"
#include "app/store/connection_loop.h"
#include "app/store/drag_hold.h"
#include "app/store/headphone_pick.h"
#include "app/store/domains/notifiers.h"
#include "app/store/peak_levels.h"
#include "app/store/restart_needs.h"
#include "app/store/response_curves.h"
#include "app/store/store_manage_presets_view.h"
#include "app/store/store_presets_view.h"
#include "app/store/store_settings_view.h"
#include "app/store/state_merge.h"
#include "app/store/store_outside.h"
#include "app/store/store_shared.h"
#include "app/store/store_services.h"
#include "app/store/store_tasks.h"
#include "app/store/target_judge.h"
#include "app/store/domain_links.h"
#include "app/store/enabled_switch.h"
#include "app/store/store_connection.h"
#include "app/store/store_engine_view.h"
#include "app/store/store_panel_windows_view.h"
#include "app/store/domains/level_readouts.h"
#include "app/store/sound_cards.h"
#include "app/store/domains/analyser_feed.h"
#include "app/store/domains/account_domain.h"
#include "app/store/domains/playback_domain.h"
#include "app/store/domains/compare_hold.h"
#include "app/store/domains/editing_domain.h"
#include "app/store/domains/preset_deletions.h"
#include "app/store/domains/messages_domain.h"
#include "app/store/domains/notices_domain.h"
#include "app/store/domains/preset_files.h"
#include "app/store/domains/quit_domain.h"
#include "app/store/domains/presets_domain.h"
#include "app/store/domains/remote_domain.h"
#include "app/store/domains/sync_domain.h"
#include "app/store/domains/context_domain.h"
#include "app/store/domains/tip_reads.h"
#include "app/store/domains/usage_snapshot.h"
#include "app/store/domains/windows_domain.h"
#include "app/store/domains/onboarding_domain.h"
#include "app/store/domains/apps_domain.h"
#include "app/store/domains/headphones_domain.h"
#include "app/store/domains/health_domain.h"
#include "app/store/domains/levels_domain.h"
#include "app/store/domains/measurements_domain.h"
#include "app/store/domains/plugins_domain.h"
#include "app/store/domains/sound_domain.h"
#include "app/store/domains/volume_domain.h"
#include "app/store/sources/headphone_source.h"
#include "app/store/sources/panel_source.h"
#include "app/store/sources/presets_source.h"
#include "app/store/sources/settings_source.h"
#include "app/store/sources/sound_source.h"
#include "app/store/sources/tips_source.h"
#include "app/store/tip_windows.h"
#include "app/store/tips/advisor.h"
#include "app/store/tips/tip_state.h"
#include "app/store/volume_steps.h"
#include "app/usage/analytics.h"
#include "app/support/defaults.h"
#include "app/wire/engine_gain.h"
#include "app/wire/apps.h"
#include "app/wire/headphone.h"
#include "app/wire/output_profile.h"
#include "app/wire/edit_session.h"
#include "app/wire/now_playing.h"
#include "app/wire/plugin_info.h"
#include "app/wire/preset.h"
#include "app/wire/preset_export.h"
#include "app/wire/remote.h"
#include "app/wire/remote_requests.h"
#include "app/wire/state.h"
#include "app/wire/volume.h"

namespace korvel::app {

class Pasteboard;
class Updating;
struct UserFolders;
// The editor's and the graph's sources (app/store/sources/editor_source.h) and the store's
// side of them, kept out of this header: only their makers and their windows need them whole.
class GraphView;
struct EditorSource;
class StoreEditorView;
class StoreGraphView;

class EQStore : public StoreShared {
public:
    using Connection = StoreConnection;

    // `defaults`: the user's defaults, read once here; `live`: the only road to the system;
    // `secrets` go to the account client (its sessions) and the player bridge (whole) and
    // are not kept; `history` makes the seen-music record when the loop first starts;
    // `folders`: the application's folders, if any; `makers` build the services the store
    // owns. Nothing here touches the network.
    EQStore(ZovClient client, Executor& main, std::shared_ptr<Defaults> defaults = std::make_shared<MemoryDefaults>(),
            LiveEffects live = LiveEffects::inert(), Secrets secrets = {},
            std::function<std::shared_ptr<SeenMusic>()> history = {},
            std::shared_ptr<const UserFolders> folders = nullptr, ServiceMakers makers = ServiceMakers::inert());
    ~EQStore();
    EQStore(const EQStore&) = delete;
    EQStore& operator=(const EQStore&) = delete;

    using Date = std::chrono::system_clock::time_point;

    // What the store's domains share (see `StoreShared`).
    ZovClient& client() override { return client_; }
    Executor& main() override { return main_; }
    ReplyGate& replyGate() override { return gate_; }
    Date now() override { return outside.clock(); }
    Job start(Task<void> task) override { return startKept(main_, tasks_, std::move(task)); }
    std::shared_ptr<bool> alive() override { return alive_; }
    Analytics& usage() override { return *outside.analytics; }
    Defaults* userDefaults() override { return outside.defaults.get(); }
    void logLine(const std::string& line) override {
        if (outside.log) outside.log(line);
    }
    // What the store is handed of the world outside it (see `StoreOutside`); first, because
    // the domains are handed its pieces as they are made.
    StoreOutside outside;
    // The switch and the daemon's health (see `HealthDomain`); first, because the merge,
    // the views and the domains after it read it.
    HealthDomain health;
    // What the daemon's state, events and lists do to the domains (see `StateMerge`), and
    // the connection that reads and follows them (see `ConnectionLoop`).
    StateMerge stateMerge;
    ConnectionLoop connectionLoop;
    // The passing notice, the last error and the timed clearing of marks (see
    // `MessagesDomain`); `show` and `report` put their messages there.
    MessagesDomain messaging;
    // Deleting presets (see `PresetDeletions`).
    PresetDeletions presetDeletions;
    // The output, the tone, clipping and the response curves (see `SoundDomain`).
    SoundDomain sound;

    // The plugin chain (see `PluginsDomain`).
    PluginsDomain pluginChain;

    // The output's headphone correction and the picker's flow (see `HeadphonesDomain`).
    HeadphonesDomain headphones;
    // The measurements and Sweep Tune (see `MeasurementsDomain`).
    MeasurementsDomain measurements;
    // The output's levels, the live spectrum and the limiter's business (see `LevelsDomain`).
    LevelsDomain meters;

    // The presets, the selection and the draft (see `PresetsDomain`), the draft's editing
    // (`EditingDomain`), the hold-to-compare (`CompareHold`) and the preset files
    // (`PresetFiles`).
    PresetsDomain presetsDomain;
    EditingDomain editingDomain;
    CompareHold compareHold;
    PresetFiles presetFiles;
    using LeaveAnswer = app::LeaveAnswer;
    using LeaveQuestion = app::LeaveQuestion;
    // The band solo: one band of the draft played alone on the daemon.
    BandSolo bandSolo;

    // The panel, the windows, their looks and the tips counted in their openings.
    WindowsDomain windows;
    // What a tip's rule reads of the other domains (see `TipReads`).
    TipReads tipReads;

    // The store's side of the first-run flow (see `OnboardingDomain`).
    OnboardingDomain onboarding;

    // The phone remote (see `RemoteDomain`).
    RemoteDomain remotes;

    // What plays and the music seen playing (see `PlaybackDomain`).
    PlaybackDomain playback;

    // The account (see `AccountDomain`).
    AccountDomain accounts;

    // The output's volume and the engine gain (see `VolumeDomain`).
    VolumeDomain volumes;
    // The per-app volumes (see `AppsDomain`).
    AppsDomain appVolumes;
    // The plugins whose change takes a restart of korvel to finish (see `RestartNeeds`).
    RestartNeeds restarts;
    // The cloud sync, the key sync and the auto-preset assignments it carries (see
    // `SyncDomain`); attaching a coordinator also has the auto presets read their keys.
    SyncDomain syncs;
    void attach(std::shared_ptr<SyncCoordinator> coordinator) {
        syncs.attach(std::move(coordinator));
        contextDomain.readContextKeysSaving();
    }
    // The auto presets (see `ContextDomain`).
    ContextDomain contextDomain;

    // Quitting and restarting (see `QuitDomain`).
    QuitDomain quitDomain;

    // Switches the equaliser on or off (see `EnabledSwitch`).
    EnabledSwitch& enabledSwitch() { return enabledSwitch_; }

    // The snapshot the interface around the graph shows while a band is dragged.
    DragHolder drag;

    // The analytics snapshot of the sound set-up; none while not connected (see `UsageSnapshot`).
    UsageSnapshot usageSnapshot;

    // The messages the domains put up (see `MessagesDomain`).
    // Shows a notice for 6 s.
    void show(const AppMessage& message) override { messaging.showNotice(message); }
    // Shows a failure (or `message` in its place) as the last error for 4 s, and records it.
    void report(const std::exception& failure, std::optional<AnalyticsAction> action,
                std::optional<AppMessage> message = std::nullopt) override {
        messaging.report(failure, action, std::move(message));
    }
    // Runs a write; its failure is reported with `action`.
    void perform(AnalyticsAction action, std::function<Task<void>()> write) override {
        messaging.perform(action, std::move(write));
    }
    // The same, and a failure first asks for a re-read of the daemon's state, which takes
    // back the local change.
    void performUndoing(AnalyticsAction action, std::function<Task<void>()> write) override {
        messaging.performUndoing(action, std::move(write), [this] { connectionLoop.resync(); });
    }

    // Applies a change to the draft as one edit: the draft before it becomes an undo step
    // of its kind (a grouped edit shares the step of a grouped edit just before it), the
    // redo steps go and the draft is marked dirty. A built-in draft becomes an edited copy
    // with a new id. False when nothing was edited: no draft, a switch in flight, or a
    // change that changes nothing.
    // The same for an edit aimed at `target` (none: the draft as it is), refused once the
    // draft or the session run moved on; a step of the drag `dragOwner` runs keeps the drag.
    bool edit(bool grouped, const std::function<void(Preset&)>& change) { return editingDomain.edit(grouped, change); }
    bool edit(const std::optional<EditTarget>& target, const void* dragOwner, bool grouped,
              const std::function<void(Preset&)>& change) {
        return editingDomain.edit(target, dragOwner, grouped, change);
    }

    // The desktop notices (see `NoticesDomain`).
    NoticesDomain notifiers;

    // The windows' sources, made the same way: the panel (with its pages), the settings
    // window (with its tabs), and the presets, sound, remote and account sources that
    // windows and pages share.
    PanelSource panelSource();
    SettingsSource settingsSource();
    HeldView<PresetsView> presetsSource();
    HeldView<GraphView> graphSource();
    EditorSource editorSource();
    // The store's side of the editor's view, where the application installs the editor's
    // file import.
    StoreEditorView& editorView();
    HeldView<ManagePresetsView> managePresetsSource();
    HeldView<AccountView> accountView() { return {accounts, alive_}; }

    using ReadOutcome = ConnectionLoop::ReadOutcome;

private:
    // The gate of the daemon's replies the domains share (see `replyGate`).
    ReplyGate gate_;
    static std::map<std::string, Preset> byID(const std::vector<Preset>& list) { return presetsByID(list); }
    // Whether a reply's target is still the one that matters: the judge of both gates.
    TargetJudge judge_{sound, headphones, accounts, syncs};
    bool targetCurrent(const ReplyGate::Target& target) const { return judge_.current(target); }
    void installOutputHandlers() { links_.followOutput(); }
    // The sound views the panel and the settings share.
    SoundSource soundSource();
    // The store's last state revision; none before the first state was read.
    std::optional<std::int64_t> storeRevision() const {
        return stateMerge.stateRevision < 0 ? std::nullopt : std::optional<std::int64_t>(stateMerge.stateRevision);
    }
    // What the plugin chain and the sound domain read of the rest of the store, the key
    // ledger among it.
    PluginsDomain::Around pluginsAround() {
        return {sound.output(),   health.status(), remotes, SyncDomain::pluginLedger(syncs), [this] { connectionLoop.resync(); },
                [this] { sound.fetchPluginCurves(); },
                [this] {
                    if (userActed) userActed();
                },
                [this] { return outside.folders.get(); }};
    }
    SoundDomain::Around soundAround() {
        return {pluginChain, windows, volumes,
                [this] {
                    const auto& shown = presetsDomain.overlay().get();
                    return shown ? shown->preset : presetsDomain.selectedID().get();
                },
                [this] { return volumes.volume().get(); }, [this] { connectionLoop.resync(); },
                [this] { presetsDomain.correctionFetchedFor(headphones.correctionPreset()); },
                [this] { return HeldView<TipsView>(windows, alive_); }, [this] { return syncs.keyLedgerInForce(); },
                [this](const std::vector<std::pair<SyncField, bool>>& changed) { return syncs.toLedger(changed); },
                [this](AnalyticsAction action, std::function<void()> otherwise,
                       std::function<Task<std::optional<std::int64_t>>()> write) {
                    syncs.performLegacy(action, std::move(otherwise), std::move(write));
                }};
    }
    void reportFailure(std::exception_ptr failure, std::optional<AnalyticsAction> action) {
        pluginChain.reportFailure(failure, action);
    }
    // The daemon's run the store follows now: the connection and its sync snapshot's epoch.
    RestartNeeds::Engine daemonEngine() const {
        return {gate_.connection, syncs.syncSnapshot() ? std::optional(syncs.syncSnapshot()->epoch) : std::nullopt};
    }
    // What the store tells the notifiers (see `NoticesDomain`).
    std::function<void()>& followOutput = notifiers.followOutput;
    std::function<void()>& userActed = notifiers.userActed;
    std::function<void()>& followEnabled = notifiers.followEnabled;
    std::function<void()>& checkReminder = notifiers.checkReminder;
    void installCoreHandlers() { links_.followCore(); }
    void readDefaults() {
        windows.readDefaults();
        headphones.readDefaults();
    }
    void installJudge() { judge_.judge(gate_, messaging.gate); }
    void installPluginHandlers() {
        pluginChain.follow({volumes, meters, restarts, [this] { return daemonEngine(); }, [this] { followStreaming(); }});
    }
    void installToneHandlers() { playback.follow({pluginChain, [this] { return outside.clock(); }, notifiers.checkReminder}); }
    void installWindowHandlers() { links_.followPanel(); }
    // False once the store is gone: a sender's send in flight checks it before touching.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    StorePresetsView presetsView_{{presetsDomain, editingDomain, bandSolo, compareHold, presetFiles, presetDeletions},
                                  alive_};
    std::unique_ptr<StoreGraphView> graphView_;
    std::unique_ptr<StoreEditorView> editorView_;
    StoreManagePresetsView managePresetsView_{*this, presetsDomain, sound, contextDomain, presetDeletions};
    StoreSettingsView settingsView_{*this, presetsDomain, playback, volumes,
                                    StoreSettingsView::Reads{messaging.lastError(), messaging.notice(), health.status(), outside.updates, notifiers.notifications(),
                                                             windows.openSite}};
    const std::optional<Preset>& editedPreset() const { return editingDomain.editedPreset(); }
    void followStreaming() { remotes.followStreaming(measurements.phone()); }

    using Read = ConnectionLoop::Read;
    Task<Read> stateAndList() { return connectionLoop.stateAndList(); }
    void listShown(const std::vector<Preset>& list, std::optional<std::int64_t> revision) {
        stateMerge.listShown(list, revision);
    }
    void followed(const std::optional<Preset>& preset) { stateMerge.followed(preset); }
    void adopt(const Preset& preset) { stateMerge.adopt(preset); }
    // The deletion of one preset and what settles the store after it (see `PresetDeletions`).
    using Engine = PresetDeletions::Engine;
    Task<void> deleteOnce(Preset preset, std::function<bool()> wanted, std::shared_ptr<PresetsDomain::Deletion> run) {
        return presetDeletions.deleteOnce(std::move(preset), std::move(wanted), std::move(run));
    }
    void contextAfterDelete(bool read) { presetDeletions.contextAfterDelete(read); }

    ZovClient client_;
    Executor& main_;
    // The switch, what a change in one domain starts in the others, and the panel's view of
    // the daemon; last, so that every name they are given is bound before them.
    EnabledSwitch enabledSwitch_{*this, health, bandSolo, presetsDomain, volumes, notifiers, {[this] { stateMerge.switchSent(); }, [this](std::optional<std::int64_t> landed) { stateMerge.switchEnded(landed); }}, [this] { connectionLoop.resync(); }};
    DomainLinks links_{{connectionLoop.connection, health},
                       {sound, pluginChain, volumes, meters, headphones, notifiers, windows, compareHold, editingDomain, enabledSwitch_}};
    StoreEngineView engineView_{messaging, restarts, sound, quitDomain,
                                {connectionLoop.connection, health, outside.live}};
    StorePanelWindowsView panelWindowsView_{windows, presetsDomain, headphones, bandSolo};
    // What the store started, cancelled with it; a cancelled task touches nothing of the
    // store as it ends.
    std::vector<ScopedJob> tasks_;
};

}  // namespace korvel::app
