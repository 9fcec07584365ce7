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
// the merge of what it reads into the domains (`StateMerge`) are classes of their own; the
// services stay here. Windows never see the store: each gets a narrow source or view
// (sources/) of what it reads and the commands it sends.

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
#include "app/store/notifiers.h"
#include "app/store/peak_levels.h"
#include "app/store/restart_needs.h"
#include "app/store/response_curves.h"
#include "app/store/store_manage_presets_view.h"
#include "app/store/store_presets_view.h"
#include "app/store/store_settings_view.h"
#include "app/store/state_merge.h"
#include "app/store/store_shared.h"
#include "app/store/store_services.h"
#include "app/store/store_tasks.h"
#include "app/store/target_judge.h"
#include "app/store/domain_links.h"
#include "app/store/enabled_switch.h"
#include "app/store/store_connection.h"
#include "app/store/store_engine_view.h"
#include "app/store/store_panel_windows_view.h"
#include "app/store/level_readouts.h"
#include "app/store/sound_cards.h"
#include "app/store/analyser_feed.h"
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

    // The events of which only the newest waiting one is handled.
    static inline const std::set<std::string>& snapshots = ConnectionLoop::snapshots;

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
    ReplyGate& replyGate() override { return gate; }
    Date now() override { return clock(); }
    Job start(Task<void> task) override { return startKept(main_, tasks_, std::move(task)); }
    std::shared_ptr<bool> alive() override { return alive_; }
    Analytics& usage() override { return *analytics; }
    Defaults* userDefaults() override { return defaults.get(); }
    void logLine(const std::string& line) override {
        if (log) log(line);
    }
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
    // The output, the tone, clipping and the response curves (see `SoundDomain`), and the
    // names their members have on the store.
    SoundDomain sound;

    // The plugin chain (see `PluginsDomain`), and the names its members have on the store.
    PluginsDomain pluginChain;

    // The output's headphone correction and the picker's flow (see `HeadphonesDomain`).
    HeadphonesDomain headphones;
    // The measurements and Sweep Tune (see `MeasurementsDomain`).
    MeasurementsDomain measurements;
    // The output's levels, the live spectrum and the limiter's business (see `LevelsDomain`).
    LevelsDomain meters;

    // The presets, the selection and the draft (see `PresetsDomain`), the draft's editing
    // (`EditingDomain`), the hold-to-compare (`CompareHold`) and the preset files
    // (`PresetFiles`), and the names their members have on the store.
    PresetsDomain presetsDomain;
    EditingDomain editingDomain;
    CompareHold compareHold;
    PresetFiles presetFiles;
    using LeaveAnswer = app::LeaveAnswer;
    using LeaveQuestion = app::LeaveQuestion;
    const Observed<std::vector<Preset>>& presets = presetsDomain.presets();
    const Observed<std::string>& selectedID = presetsDomain.selectedID();
    const Observed<bool>& hasDraft = presetsDomain.hasDraft();
    const Observed<std::optional<Preset>>& draft = presetsDomain.draft();
    const Observed<std::optional<Preset>>& previousDraft = presetsDomain.previousDraft();
    const Observed<std::int64_t>& switchCount = presetsDomain.switchCount();
    const Observed<std::int64_t>& followCount = presetsDomain.followCount();
    const Observed<std::optional<Preset>>& followedFrom = presetsDomain.followedFrom();
    const Observed<std::map<Kind, std::string>>& lastSelected = presetsDomain.lastSelected();
    const Observed<std::int64_t>& userChoices = presetsDomain.userChoices();
    const Observed<std::chrono::steady_clock::time_point>& lastEdit = editingDomain.lastEdit();
    const Observed<bool>& sessionBusy = editingDomain.sessionBusy();
    const Observed<std::optional<EditFailure>>& failed = editingDomain.failed();
    const Observed<std::optional<int>>& selectedBand = editingDomain.selectedBand();
    const Observed<std::optional<std::vector<int>>>& heldOrder = editingDomain.heldOrder();
    const Observed<std::optional<Preset>>& comparing = compareHold.comparing();
    std::int64_t sessionStarts() const { return editingDomain.sessionStarts(); }
    const Observed<std::int64_t>& switchesPending = presetsDomain.switchesPending();
    const Observed<std::optional<ContextOverlay>>& overlay = presetsDomain.overlay();
    const std::map<std::string, Preset>& confirmed = presetsDomain.confirmed();
    const std::map<std::string, std::int64_t>& listedChanges = presetsDomain.listedChanges();
    Observed<std::set<std::string>>& correctionsOffered = headphones.correctionsOffered;
    std::int64_t& pickerOpens = headphones.pickerOpens;
    const Observed<std::optional<std::string>>& correctionEditedOn = presetsDomain.correctionEditedOn();
    const Observed<std::optional<LeaveQuestion>>& leaveQuestion = editingDomain.leaveQuestion();
    std::function<Task<bool>()>& saveEdits = editingDomain.saveEdits;
    std::function<Task<bool>()>& discardEdits = editingDomain.discardEdits;
    const std::map<std::string, std::shared_ptr<PresetsDomain::Deletion>>& deleting = presetsDomain.deleting();
    Observed<HeadphonePick>& headphonePick = headphones.headphonePick;
    Observed<std::optional<std::string>>& headphoneSearch = headphones.headphoneSearch;
    Observed<bool>& browsingHeadphones = headphones.browsingHeadphones;
    const std::set<std::string>& listedIDs = presetsDomain.listedIDs();
    std::int64_t listedRevision() const { return presetsDomain.listedRevision(); }
    const std::optional<PresetsDomain::HeldPreset>& heldPreset = presetsDomain.heldPreset();
    // The band solo: one band of the draft played alone on the daemon.
    BandSolo bandSolo;

    // The panel, the windows, their looks and the tips counted in their openings.
    WindowsDomain windows;
    // What a tip's rule reads of the other domains (see `TipReads`).
    TipReads tipReads;

    // The store's side of the first-run flow (see `OnboardingDomain`).
    OnboardingDomain onboarding;

    // The phone remote, and the names its members have on the store.
    RemoteDomain remotes;
    Observed<std::optional<Remote>>& remote = remotes.remote;
    Observed<bool>& pairingShown = remotes.pairingShown;
    Observed<std::set<std::string>>& pairingKnown = remotes.pairingKnown;
    Observed<bool>& pairingLockedOut = remotes.pairingLockedOut;
    Observed<std::optional<std::string>>& linkCopied = remotes.linkCopied;
    Observed<bool>& pairingLinkCopied = remotes.pairingLinkCopied;
    Observed<std::optional<PlaybackSettings>>& playbackSettings = remotes.playbackSettings;
    void writeRemote(bool readingOnFailure, std::function<Task<Remote>()> request) {
        remotes.writeRemote(readingOnFailure, std::move(request));
    }
    void setRemote(const Remote& next) { remotes.setRemote(next); }
    Task<void> readRemote() { return remotes.readRemote(); }
    void setRemoteEnabled(bool on) { remotes.setRemoteEnabled(on); }
    void setGuestAccess(GuestAccess access) { remotes.setGuestAccess(access); }
    void setGuestsBrowseLibrary(bool on) { remotes.setGuestsBrowseLibrary(on); }
    void setRemoteFallback(bool on) { remotes.setRemoteFallback(on); }
    void setRemoteInterface(std::optional<std::string> name) { remotes.setRemoteInterface(std::move(name)); }
    void readPlayback() { remotes.readPlayback(); }
    void setPlayback(PlaybackSettingsRequest change) { remotes.setPlayback(change); }
    void showPairing(bool shown) { remotes.showPairing(shown); }
    void openPairing() { remotes.openPairing(); }
    void copyLink(const std::string& phoneID) { remotes.copyLink(phoneID); }
    void copyPairingLink(bool unencrypted) { remotes.copyPairingLink(unencrypted); }
    void rename(const std::string& phoneID, const std::string& from, const std::string& to) {
        remotes.rename(phoneID, from, to);
    }
    void revoke(const std::string& phoneID) { remotes.revoke(phoneID); }
    void removeGuest(const std::string& guestID) { remotes.removeGuest(guestID); }
    void removeAllGuests() { remotes.removeAllGuests(); }

    // What plays and the music seen playing, and the names they have on the store.
    PlaybackDomain playback;
    const Observed<std::optional<NowPlayingFormat>>& nowPlaying() const { return playback.nowPlaying(); }
    PlaybackDomain::History& history = playback.history;
    const std::shared_ptr<SeenMusic>& seenMusic() const { return playback.seenMusic(); }

    // The account, and the names its members have on the store.
    AccountDomain accounts;
    Observed<std::shared_ptr<Account>>& account = accounts.account;
    Observed<bool>& askingForSignIn = accounts.askingForSignIn;
    Observed<bool>& accountDeleted = accounts.accountDeleted;
    std::function<void()>& confirmedFromEmail = accounts.confirmedFromEmail;
    std::function<Task<void>(User)>& signedIn = accounts.signedIn;
    void followConfirms() { accounts.followConfirms(); }
    void askForSignIn(SignInFrom from) { accounts.askForSignIn(from); }
    void accountEnded(Account::Ending why, const std::optional<std::string>& text) { accounts.accountEnded(why, text); }

    // The output's volume and the engine gain (see `VolumeDomain`), and the names the
    // store keeps for them.
    VolumeDomain volumes;
    Observed<std::optional<Volume>>& volume = volumes.volume;
    std::optional<VolumeDomain::PresetChange>& presetChanged = volumes.presetChanged;
    std::unique_ptr<VolumeKeys>& volumeKeys = volumes.keys;
    bool volumeRowShown() { return volumes.volumeRowShown(); }
    void readEngineGain() { volumes.readEngineGain(); }
    void dropEngineGain() { volumes.dropEngineGain(); }
    Task<std::optional<Volume>> fetchVolume() { return volumes.fetchVolume(); }
    void setVolume(double db) { volumes.setVolume(db); }
    void changeVolume(std::optional<double> db, std::optional<bool> mute) { volumes.changeVolume(db, mute); }
    void setVolumeLimit(std::optional<double> db) { volumes.setVolumeLimit(db); }
    void pressVolumeKey(VolumeKey key, bool fine) { volumes.pressVolumeKey(key, fine); }
    // The per-app volumes (see `AppsDomain`), and the names the store keeps for them.
    AppsDomain appVolumes;
    const Observed<std::optional<Apps>>& apps() const { return appVolumes.apps(); }
    void setAppLevel(const std::string& id, double db) { appVolumes.setAppLevel(id, db); }
    void setAppMute(const std::string& id, bool mute) { appVolumes.setAppMute(id, mute); }
    Task<void> readApps() { return appVolumes.readApps(); }
    void retryApps() { appVolumes.retryApps(); }
    // The plugins whose change takes a restart of korvel to finish (see `RestartNeeds`).
    RestartNeeds restarts;
    Observed<std::vector<std::string>>& restartNeeded = restarts.list;
    // The cloud sync, the key sync and the auto-preset assignments it carries (see
    // `SyncDomain`), and the names their members have on the store.
    SyncDomain syncs;
    Observed<std::shared_ptr<CloudSync>>& cloud = syncs.cloud;
    std::shared_ptr<SyncCoordinator>& keySync = syncs.keySync;
    bool& syncAdopting = syncs.syncAdopting;
    std::optional<SyncSnapshot>& syncSnapshot = syncs.syncSnapshot;
    bool& syncInitial = syncs.syncInitial;
    std::optional<std::int64_t>& legacyCommitted = syncs.legacyCommitted;
    bool& legacyUnknown = syncs.legacyUnknown;
    std::function<void()>& followCloud = syncs.followCloud;
    void attach(std::shared_ptr<SyncCoordinator> coordinator) {
        syncs.attach(std::move(coordinator));
        contextDomain.readContextKeysSaving();
    }
    void feedSync() { syncs.feedSync(); }
    void rereadSync() { syncs.rereadSync(); }
    void syncRereadEnded() { syncs.syncRereadEnded(); }
    void syncHealth() { syncs.syncHealth(); }
    // The data of a "sync" event (see `SyncDomain::followSync`).
    void followSync(const std::string& data) { syncs.followSync(data); }
    // Whether the iCloud key ledger still has a write of the setting pending.
    bool keyPending(SyncField field) const { return syncs.keyPending(field); }
    // The auto presets (see `ContextDomain`), and the names their members have on the store.
    ContextDomain contextDomain;
    Observed<ContextEQAssignments>& contextAssignments = contextDomain.contextAssignments;
    Observed<bool>& contextAssignmentsSuspended = contextDomain.contextAssignmentsSuspended;
    std::optional<Job>& contextSender = contextDomain.contextSender;
    std::function<void()>& sendContextAssignments = contextDomain.sendContextAssignments;
    std::optional<ContextEQSettings> contextView() { return contextDomain.contextView(); }
    void showContext() { contextDomain.showContext(); }
    void readContextKeysSaving() { contextDomain.readContextKeysSaving(); }
    std::optional<AppMessage> contextAssignmentNote() { return contextDomain.contextAssignmentNote(); }
    void assignContext(ContextScope scope, const std::string& key, std::optional<std::string> presetID) {
        contextDomain.assignContext(scope, key, std::move(presetID));
    }
    void assign(ContextScope scope, const std::string& key, std::optional<std::string> presetID) {
        contextDomain.assign(scope, key, std::move(presetID));
    }

    // Quitting and restarting (see `QuitDomain`).
    QuitDomain quitDomain;

    // Connection, switch and the daemon's health (see `HealthDomain`), and the names they
    // have on the store.
    Observed<Connection>& connection = connectionLoop.connection;
    const Observed<bool>& enabled() const { return health.enabled(); }
    const Observed<std::optional<Recovered>>& recoveredFromBackup() const { return health.recoveredFromBackup(); }
    const Observed<std::optional<std::string>>& safeMode() const { return health.safeMode(); }
    const Observed<std::optional<std::string>>& storeRefused() const { return health.storeRefused(); }
    const Observed<DeviceStatus>& status() const { return health.status(); }
    const std::string& appBuild() const { return health.appBuild(); }
    const Observed<std::optional<std::string>>& zovBuild() const { return health.zovBuild(); }
    const std::optional<std::string>& updatedFrom() const { return health.updatedFrom(); }
    const Observed<std::optional<AppMessage>>& daemonBlocked() const { return health.daemonBlocked(); }
    // Injected: the current date, quitting.
    std::function<Date()> clock = [] { return std::chrono::system_clock::now(); };
    std::function<void()>& quit = quitDomain.quit;

    // The message shown when the daemon's build does not belong to this application.
    std::optional<AppMessage> buildMismatch() const { return health.buildMismatch(); }
    // Switches the equaliser on or off (see `EnabledSwitch`).
    void setEnabled(bool on) { enabledSwitch_.set(on); }
    EnabledSwitch& enabledSwitch() { return enabledSwitch_; }
    // Restarts the application through the relaunch helper.
    void relaunch() { quitDomain.relaunch(); }
    // One plain sentence for any failure.
    static std::string plainFailure(const std::exception& error) { return MessagesDomain::plainFailure(error); }
    // Makes `preset` the shown selection in place of `from`.
    void show(const Preset& preset, const std::optional<Preset>& from) { editingDomain.show(preset, from); }

    // The snapshot the interface around the graph shows while a band is dragged.
    DragHolder drag;

    bool canUndo() { return editingDomain.canUndo(); }
    bool canRedo() { return editingDomain.canRedo(); }
    // The edit session has changes to save or discard.
    bool hasChanges() { return editingDomain.hasChanges(); }
    // Hold-to-compare would sound different from the draft.
    bool canCompare() { return compareHold.canCompare(); }
    // The draft's bands in display order.
    std::vector<int> bandOrder() { return editingDomain.bandOrder(); }
    // Moves the band selection through `bandOrder`, without wrapping around.
    void selectListedBand(int step) { editingDomain.selectListedBand(step); }
    // Starts a hold-to-compare: the daemon plays the session's baseline until it ends.
    void holdCompare() { compareHold.hold(); }
    // Ends a hold-to-compare.
    void releaseCompare() { compareHold.release(); }
    // The preset the compare plays: the draft with the sound it had when the session began.
    std::optional<Preset> compareBaseline() { return compareHold.baseline(); }
    // Marks an audition clear as owed, and sends the owed clear (see `BandSolo`).
    void startOwing() { bandSolo.startOwing(); }
    std::optional<Job> sendAuditions() { return bandSolo.sendAuditions(); }
    // The analytics snapshot of the sound set-up; none while not connected (see `UsageSnapshot`).
    UsageSnapshot usageSnapshot;
    std::optional<AnalyticsEvent> eqState() { return usageSnapshot.eqState(); }

    // Ends a band solo; the audition sender's task, or none when there was nothing to end.
    std::optional<Job> unsolo() { return bandSolo.unsolo(); }
    // Plays the band alone, or ends its solo when it already plays alone.
    void toggleSolo(int band) { bandSolo.toggleSolo(band); }

    // Messages (see `MessagesDomain`), and the names they have on the store.
    const Observed<std::optional<AppMessage>>& notice() const { return messaging.notice(); }
    const Observed<std::optional<AppMessage>>& lastError() const { return messaging.lastError(); }
    std::function<Task<void>(Executor::Duration)>& messageWait = messaging.messageWait;
    std::function<Task<void>(Executor::Duration)>& copiedWait = messaging.copiedWait;
    std::function<void(const std::string&)>& copy = messaging.copy;
    // Where usage events go.
    std::shared_ptr<Analytics> analytics = std::make_shared<Analytics>();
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
        messaging.performUndoing(action, std::move(write), [this] { resync(); });
    }
    void tipActed(const std::string& id) { windows.tipActed(id); }

    std::shared_ptr<Defaults> defaults;
    LiveEffects live;
    std::shared_ptr<const UserFolders> folders;  // none: the application has no folders
    // Built once, kept for the store's life.
    std::shared_ptr<StreamingPlayer> streamingPlayer;
    // The updater; inert until the application installs a real one.
    std::shared_ptr<Updating> updates;
    // Where presets are imported from: the desktop's clipboard.
    std::shared_ptr<Pasteboard> importPasteboard;
    // Whether the pointer's button is down; the application installs the real test. The
    // drag hold asks it.
    std::function<bool()> pointerHeld = [] { return true; };

    std::optional<Preset> correctionOffer() { return headphones.correctionOffer(); }
    void offered(const std::string& presetID, const OutputProfile& on) { headphones.offered(presetID, on); }

    // Runs `then` when the edits may be left, `cancelled` when they may not (a save or
    // discard runs, or a question is already pending), else asks and runs one of them
    // after the answer.
    void leave(std::function<void()> then, std::function<void()> cancelled = {}) {
        editingDomain.leave(std::move(then), std::move(cancelled));
    }
    void answerLeave(LeaveAnswer answer) { editingDomain.answerLeave(answer); }
    // The leave question for asynchronous callers: true when they may switch away.
    Task<bool> mayLeave() { return editingDomain.mayLeave(); }
    // Applies a change to the draft as one edit: the draft before it becomes an undo step
    // of its kind (a grouped edit shares the step of a grouped edit just before it), the
    // redo steps go and the draft is marked dirty. A built-in draft becomes an edited copy
    // with a new id. False when nothing was edited: no draft, a switch in flight, or a
    // change that changes nothing.
    bool edit(bool grouped, const std::function<void(Preset&)>& change) { return editingDomain.edit(grouped, change); }
    // The same for an edit aimed at `target` (none: the draft as it is), refused once the
    // draft or the session run moved on; a step of the drag `dragOwner` runs keeps the drag.
    bool edit(const std::optional<EditTarget>& target, const void* dragOwner, bool grouped,
              const std::function<void(Preset&)>& change) {
        return editingDomain.edit(target, dragOwner, grouped, change);
    }
    Task<void> fitHeadphone(std::string path, double bass, double tilt) {
        return headphones.fitHeadphone(std::move(path), bass, tilt);
    }
    // The saving of `preset` ended (`stored`: what the daemon stored, none when it failed):
    // the waits for exactly that preset resume, the others wait on.
    void pressedSaveEnded(const Preset& preset, const std::optional<Preset>& stored) {
        presetsDomain.pressedSaveEnded(preset, stored);
    }

    // Choosing the preset that plays at once, telling the daemon (its task, none for an id not
    // listed); `presetsDomain.selectPreset` asks the leave question first.
    std::optional<Job> choose(const std::string& id) { return presetsDomain.choose(id); }
    // The bookkeeping every switch to `preset` shares.
    void willSwitch(const Preset& preset) { presetsDomain.willSwitch(preset); }
    // New presets and the mode switch, each after the leave question: the kind's last
    // preset, else its first, else a new one; a new empty preset ("My Preset " and the count
    // of own presets of its kind plus one; none: the kind on screen); a copy of the draft
    // (its name and " Copy", renamed by one ordinary edit when a name is given).
    void setMode(Kind kind) { presetsDomain.setMode(kind); }
    void newPreset(std::optional<Kind> kind = std::nullopt) { presetsDomain.newPreset(kind); }
    void duplicate(std::optional<std::string> name = std::nullopt) { presetsDomain.duplicate(std::move(name)); }
    // Starts the draft sync unless it runs: the one road by which the draft reaches the
    // daemon (POST /presets, then a select after saves), always with the newest draft.
    void sync() { presetsDomain.sync(); }
    // The editor window opened (a new session on the draft) or closed (the session ends).
    void editorOpened() { editingDomain.editorOpened(); }
    void editorClosed() { editingDomain.editorClosed(); }
    void undo() { editingDomain.undo(); }
    void redo() { editingDomain.redo(); }
    // The sentence the editor shows for `failed`.
    std::optional<AppMessage> editFailure() { return editingDomain.editFailure(); }
    // A peak band at `hz` (rounded to whole hertz) with `db`, selected; the band at `index`
    // removed, the selection moving to its neighbour in display order.
    void addBand(double hz, double db) { editingDomain.addBand(hz, db); }
    void removeBand(int index) { editingDomain.removeBand(index); }

    // Deleting the draft, several presets for the Manage Presets window, and the auto
    // presets that name a preset (see `PresetDeletions`).
    void deleteSelected() { presetDeletions.deleteSelected(); }
    Task<std::vector<PresetDeletion>> deletePresets(std::vector<std::string> ids) {
        return presetDeletions.deletePresets(std::move(ids));
    }
    std::vector<std::pair<ContextScope, std::string>> autoPresets(const std::string& id) {
        return presetDeletions.autoPresets(id);
    }

    // Importing: the clipboard's text or a file (asking first when unsaved edits would be
    // left behind); the daemon's preset is adopted and selected. Failures are shown.
    void importClipboard() { presetFiles.importClipboard(); }
    Task<void> importClipboardNow() { return presetFiles.importClipboardNow(); }
    Task<void> importFile(std::filesystem::path file) { return presetFiles.importFile(std::move(file)); }
    // Exporting: the three formats of the preset once the daemon holds exactly it (none, and
    // the failure shown, otherwise).
    Task<std::optional<ExportChoices>> exportChoices(std::optional<Preset> preset) {
        return presetFiles.exportChoices(std::move(preset));
    }

    std::optional<std::string> headphoneAskOutput() { return headphones.headphoneAskOutput(); }
    Task<std::vector<Headphone>> searchHeadphones(std::string query) { return headphones.searchHeadphones(std::move(query)); }
    void answerHeadphoneAsk(bool assign) { headphones.answerHeadphoneAsk(assign); }
    Task<bool> pickHeadphone(Headphone headphone, bool close) { return headphones.pickHeadphone(std::move(headphone), close); }
    Task<std::optional<Preset>> installHeadphone(Headphone headphone, bool close) {
        return headphones.installHeadphone(std::move(headphone), close);
    }
    bool corrects(const OutputProfile& output, const Preset& preset) { return headphones.corrects(output, preset); }
    std::int64_t setGraphColours(WindowsDomain::GraphColours colours) { return *windows.setGraphColours(colours); }
    void opened(TipWindow window) { windows.opened(window); }
    void closed(TipWindow window) { windows.closed(window); }
    void showTipsAgain() { windows.showTipsAgain(); }
    TipState tipState(std::optional<Preset> preset, bool sound) { return tipReads.tipState(std::move(preset), sound); }
    std::optional<ShownTip> tipChoice(const TipSurface& surface) { return windows.tipChoice(surface); }
    std::optional<ShownTip> lineTip(TipSurface surface) { return windows.lineTip(std::move(surface)); }
    std::map<std::string, ShownTip> cardTips() { return windows.cardTips(); }
    void tipShown(const ShownTip& tip) { windows.tipShown(tip); }
    void tipHidden(const ShownTip& tip) { windows.tipHidden(tip); }
    std::vector<std::string> bassSources() { return tipReads.bassSources(); }
    // Reports the preset edits made since the last report, once.
    void sendEdits() { editingDomain.sendEdits(); }

    bool limiterBusy() { return meters.limiterBusy(); }
    PeakLevels levels() { return meters.levels(); }
    SpectrumFeed& spectrum() { return meters.spectrum(); }

    // The desktop notices (see `NoticesDomain`), and the names they have on the store.
    NoticesDomain notifiers;
    const Observed<std::shared_ptr<Notifications>>& notifications() const { return notifiers.notifications(); }
    std::function<double()>& uptime = notifiers.uptime;
    std::function<double()>& awake = notifiers.awake;
    ClippingNotifier& clippingNotifier() { return notifiers.clippingNotifier(); }
    DeviceNotifier& deviceNotifier() { return notifiers.deviceNotifier(); }
    ReminderNotifier& reminderNotifier() { return notifiers.reminderNotifier(); }
    void notificationAnswered(const std::string& id, const std::string& action,
                              const std::map<std::string, std::string>& info) {
        notifiers.notificationAnswered(id, action, info);
    }
    bool notificationMayShow(const std::string& id) { return notifiers.notificationMayShow(id); }

    RoomMeasurement& roomMeasurement() { return measurements.room(); }
    PhoneMeasurement& phoneMeasurement() { return measurements.phone(); }
    SweepTuneSession& sweepTune() { return measurements.sweepTune(); }
    const std::shared_ptr<MeasureRoomSession>& madeMeasureSession() const { return measurements.madeSession(); }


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

    // Revisions and holds of the merge.
    std::optional<HeldSelection>& engineSelected = stateMerge.engineSelected;
    std::optional<HeldSelection>& heldSelection = stateMerge.heldSelection;

    ReplyGate gate;
    // The second gate: user-facing messages and their timers.
    ReplyGate& messages = messaging.gate;
    std::int64_t& stateRevision = stateMerge.stateRevision;
    std::int64_t& listRevision = stateMerge.listRevision;
    std::int64_t& savedRevision = stateMerge.savedRevision;
    using ReadOutcome = ConnectionLoop::ReadOutcome;
    // One log line; the application log unless replaced.
    std::function<void(const std::string&)> log;

    // The connection loop, its reads and the merge, under the names the store gives them.
    Task<void> run() { return connectionLoop.run(); }
    Task<void> refresh() { return connectionLoop.refresh(); }
    void resync() { connectionLoop.resync(); }
    Task<ReadOutcome> reread() { return connectionLoop.reread(); }
    void connected() { connectionLoop.connected(); }
    Task<void> currentList() { return stateMerge.currentList(); }
    Task<void> listen(std::shared_ptr<EventStream> events) { return connectionLoop.listen(std::move(events)); }
    void follow(const std::string& name, const std::string& data, std::optional<std::int64_t> revision) {
        stateMerge.follow(name, data, revision);
    }
    void apply(const EQState& state, bool followingSelection, bool soloSince = false) {
        stateMerge.apply(state, followingSelection, soloSince);
    }
    void select(const std::string& id) { stateMerge.select(id); }
    void noteBuild(const std::string& build) { stateMerge.noteBuild(build); }
    // Ends a drag and, while the editor is open with a draft, opens a new edit session on it.
    void startSession() { editingDomain.startSession(); }
    // The preset that plays moved under the open editor: its session follows the draft.
    void sessionEngineMoved() { editingDomain.sessionEngineMoved(); }
    void setStatus(const DeviceStatus& next) { stateMerge.setStatus(next); }

    const std::string& playingPresetID() const;

private:
    static std::map<std::string, Preset> byID(const std::vector<Preset>& list) { return presetsByID(list); }
    // Whether a reply's target is still the one that matters: the judge of both gates.
    TargetJudge judge_{sound, headphones, accounts, syncs};
    bool targetCurrent(const ReplyGate::Target& target) const { return judge_.current(target); }
    void installOutputHandlers() { links_.followOutput(); }
    // The sound views the panel and the settings share.
    SoundSource soundSource();
    // The store's last state revision; none before the first state was read.
    std::optional<std::int64_t> storeRevision() const {
        return stateRevision < 0 ? std::nullopt : std::optional<std::int64_t>(stateRevision);
    }
    // What the plugin chain and the sound domain read of the rest of the store, the key
    // ledger among it.
    PluginsDomain::Around pluginsAround() {
        return {sound.output(),   health.status(), remotes, SyncDomain::pluginLedger(syncs), [this] { resync(); },
                [this] { sound.fetchPluginCurves(); },
                [this] {
                    if (userActed) userActed();
                },
                [this] { return folders.get(); }};
    }
    SoundDomain::Around soundAround() {
        return {pluginChain, windows, volumes,
                [this] {
                    const auto& shown = overlay.get();
                    return shown ? shown->preset : selectedID.get();
                },
                [this] { return volume.get(); }, [this] { resync(); },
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
        return {gate.connection, syncSnapshot ? std::optional(syncSnapshot->epoch) : std::nullopt};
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
    void installJudge() { judge_.judge(gate, messages); }
    void installPluginHandlers() {
        pluginChain.follow({volumes, meters, restarts, [this] { return daemonEngine(); }, [this] { followStreaming(); }});
    }
    void installToneHandlers() { playback.follow({pluginChain, [this] { return clock(); }, notifiers.checkReminder}); }
    void installWindowHandlers() { links_.followPanel(); }
    // False once the store is gone: a sender's send in flight checks it before touching.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    StorePresetsView presetsView_{{presetsDomain, editingDomain, bandSolo, compareHold, presetFiles, presetDeletions},
                                  alive_};
    std::unique_ptr<StoreGraphView> graphView_;
    std::unique_ptr<StoreEditorView> editorView_;
    StoreManagePresetsView managePresetsView_{*this, presetsDomain, sound, contextDomain, presetDeletions};
    StoreSettingsView settingsView_{*this, presetsDomain, playback, volumes,
                                    StoreSettingsView::Reads{messaging.lastError(), messaging.notice(), health.status(), updates, notifiers.notifications(),
                                                             windows.openSite}};
    const std::optional<Preset>& editedPreset() const { return editingDomain.editedPreset(); }
    void followStreaming() { remotes.followStreaming(phoneMeasurement()); }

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
    EnabledSwitch enabledSwitch_{*this, health, bandSolo, presetsDomain, volumes, notifiers, {[this] { stateMerge.switchSent(); }, [this](std::optional<std::int64_t> landed) { stateMerge.switchEnded(landed); }}, [this] { resync(); }};
    DomainLinks links_{{connection, health},
                       {sound, pluginChain, volumes, meters, headphones, notifiers, windows, compareHold, editingDomain, enabledSwitch_}};
    StoreEngineView engineView_{messaging, restarts, sound, quitDomain,
                                {connection, health, live}};
    StorePanelWindowsView panelWindowsView_{windows, presetsDomain, headphones, bandSolo};
    // What the store started, cancelled with it; a cancelled task touches nothing of the
    // store as it ends.
    std::vector<ScopedJob> tasks_;
};

}  // namespace korvel::app
