/*
 * Builds the store's parts, ties them together and takes them down in a set order. The parts live
 * in Owned, and EQStore keeps references to them under the same names, so both sides work on the
 * same objects. Where a part needs one that is made later, it gets a reference or a callback, put
 * together in the functions named after its Around, Hooks, Reads or Store struct. The handlers
 * that let one part react to another are installed at the end of the store's constructor, when all
 * parts exist. After that the store's own methods mostly pass calls on to one part.
 */
#include "app/store/eq_store.h"


#include <QCoreApplication>

#include "app/store/connection_loop.h"
#include "app/store/domain_links.h"
#include "app/store/domains/account_domain.h"
#include "app/store/domains/apps_domain.h"
#include "app/store/domains/band_solo.h"
#include "app/store/domains/compare_hold.h"
#include "app/store/domains/context_domain.h"
#include "app/store/domains/editing_domain.h"
#include "app/store/domains/headphones_domain.h"
#include "app/store/domains/health_domain.h"
#include "app/store/domains/levels_domain.h"
#include "app/store/domains/measurements_domain.h"
#include "app/store/domains/messages_domain.h"
#include "app/store/domains/notices_domain.h"
#include "app/store/domains/onboarding_domain.h"
#include "app/store/domains/playback_domain.h"
#include "app/store/domains/plugins_domain.h"
#include "app/store/domains/preset_choices.h"
#include "app/store/domains/preset_deletions.h"
#include "app/store/domains/preset_files.h"
#include "app/store/domains/preset_following.h"
#include "app/store/domains/presets_domain.h"
#include "app/store/domains/quit_domain.h"
#include "app/store/domains/remote_domain.h"
#include "app/store/domains/sound_domain.h"
#include "app/store/domains/sync_domain.h"
#include "app/store/domains/tip_reads.h"
#include "app/store/domains/usage_snapshot.h"
#include "app/store/domains/volume_domain.h"
#include "app/store/domains/windows_domain.h"
#include "app/store/drag_hold.h"
#include "app/store/enabled_switch.h"
#include "app/store/restart_needs.h"
#include "app/store/state_merge.h"
#include "app/store/store_editor_view.h"
#include "app/store/store_engine_view.h"
#include "app/store/store_graph_view.h"
#include "app/store/store_manage_presets_view.h"
#include "app/store/store_panel_windows_view.h"
#include "app/store/store_presets_view.h"
#include "app/store/store_settings_view.h"
#include "app/store/store_tasks.h"
#include "app/store/target_judge.h"
#include "app/system/live_effects.h"
#include "app/updates/updates.h"
#include "app/system/user_folders.h"
#include "app/store/pasteboard.h"
#include "app/support/build_info.h"
#include "app/support/log.h"

namespace korvel::app {

using namespace std::chrono_literals;
using Topic = ReplyGate::Topic;

namespace {

// A deletion's re-read: true when its result was applied.
Task<bool> rereadApplied(ConnectionLoop* loop) {
    auto reading = loop->reread();
    // The outcome is awaited first and then compared, so a read that ends in any other way than
    // applied answers false. A failure thrown by the read passes on to whoever awaits this task.
    co_return co_await std::move(reading) == ConnectionLoop::ReadOutcome::applied;
}

}  // namespace

// The store's parts, whole, in the order the store's header names them: each is made after
// those it is handed and destroyed before them. `StoreOutside`, made before them all, stays
// the store's own.
struct EQStore::Owned {
    using Connection = StoreConnection;

    Owned(EQStore& s, ZovClient client, Executor& main, std::function<std::shared_ptr<SeenMusic>()> history);
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;

    EQStore& store;
    HealthDomain health;
    PresetFollowing following;
    // The merge and the loop need each other. The merge is made first and reaches the loop through
    // callbacks, while the loop is handed the finished merge. The merge also takes references to
    // domains declared further down, which it may keep but not use while it is being constructed.
    StateMerge stateMerge;
    ConnectionLoop connectionLoop;
    MessagesDomain messages;
    PresetDeletions presetDeletions;
    SoundDomain sound;
    PluginsDomain plugins;
    HeadphonesDomain headphones;
    MeasurementsDomain measurements;
    LevelsDomain levels;
    PresetsDomain presets;
    EditingDomain editing;
    // Initialised in place and missing from the constructor's list; it has to stay below presets
    // and editing, which are handed to it finished.
    PresetChoices choices{store, presets, editing};
    CompareHold compare;
    PresetFiles presetFiles;
    BandSolo solo;
    WindowsDomain windows;
    TipReads tipReads;
    OnboardingDomain onboarding;
    RemoteDomain remotes;
    PlaybackDomain playback;
    AccountDomain accounts;
    VolumeDomain volumes;
    AppsDomain apps;
    RestartNeeds restarts;
    SyncDomain syncs;
    ContextDomain context;
    QuitDomain quit;
    DragHolder drag;
    UsageSnapshot usageSnapshot;
    NoticesDomain notices;

    // The gate of the daemon's replies the domains share (see `replyGate`).
    ReplyGate gate_;
    // Whether a reply's target is still the one that matters: the judge of both gates.
    TargetJudge judge_{sound, headphones, accounts, syncs};
    // Shared by copies of the pointer: held views and the daily analytics callback keep the flag
    // itself, so they can still read it after the store is gone. It is true from here until the
    // store's destructor sets it to false.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    StorePresetsView presetsView_{{presets, editing, solo, compare, presetFiles, presetDeletions, choices},
                                  alive_};
    // Empty while Owned is constructed. The store's constructor fills this and the editor view
    // through its references, because they are given the store's own names for the domains, but
    // Owned keeps the ownership and destroys both before the domains they read.
    std::unique_ptr<StoreGraphView> graphView_;
    std::unique_ptr<StoreEditorView> editorView_;
    StoreManagePresetsView managePresetsView_{store, presets, sound, context, presetDeletions};
    StoreSettingsView settingsView_{store, presets, playback, volumes,
                                    StoreSettingsView::Reads{messages.lastError(), messages.notice(), health.status(), store.outside.updates, notices.notifications(),
                                                             windows.openSite}};
    ZovClient client_;
    Executor& main_;
    // The switch, what a change in one domain starts in the others, and the panel's view of
    // the daemon; last, so that every name they are given is bound before them.
    EnabledSwitch enabledSwitch_{store, health, solo, volumes, notices, {[this] { stateMerge.switchSent(); }, [this](std::optional<std::int64_t> landed) { stateMerge.switchEnded(landed); }}, [this] { connectionLoop.resync(); }};
    // Making the links connects nothing yet; the handlers come with followCore, followPanel and
    // followOutput, which the install methods below call.
    DomainLinks links_{{connectionLoop, health},
                       {sound, plugins, volumes, levels, headphones, notices, windows, compare, editing, enabledSwitch_}};
    StoreEngineView engineView_{messages, restarts, sound, quit,
                                {connectionLoop.connection(), health, store.outside.live}};
    StorePanelWindowsView panelWindowsView_{windows, presets, choices, headphones, solo};
    // What the store started, cancelled with it; a cancelled task touches nothing of the
    // store as it ends.
    std::vector<ScopedJob> tasks_;

    bool targetCurrent(const ReplyGate::Target& target) const { return judge_.current(target); }
    // The store's last state revision: the newest of the states shown and of every reply
    // since; none before the first state was read.
    std::optional<std::int64_t> storeRevision() const {
        // A negative state revision means that no state was read. The answer is then none even if
        // a reply has already carried a revision.
        if (stateMerge.stateRevision < 0) return std::nullopt;
        const std::optional<std::int64_t> replied = client_.seen ? client_.seen->latest() : std::nullopt;
        // The larger of the two wins: with the state at 12 and a reply seen at 15 the answer is
        // 15, with the latest reply at 9 it is 12, and without any reply the state's own 12 stands
        // in for the missing value.
        return std::max(stateMerge.stateRevision, replied.value_or(stateMerge.stateRevision));
    }
    // What the plugin chain and the sound domain read of the rest of the store, the key
    // ledger among it.
    PluginsDomain::Around pluginsAround() {
        // Runs while plugins is being made. Sound and health exist by then and can be asked for
        // their observed values, but remotes, syncs and notices do not, so a constructor that
        // takes this struct may keep what it gets of those and must not use it yet.
        return {sound.output(),   health.status(), remotes, SyncDomain::pluginLedger(syncs), [this] { connectionLoop.resync(); },
                [this] { sound.fetchPluginCurves(); },
                [this] {
                    // userActed is looked up at the time of the call and may be unset, and calling
                    // an empty std::function throws, so it is tested first here and in the other
                    // places that call it.
                    if (notices.userActed) notices.userActed();
                },
                [this] { return store.outside.folders.get(); }};
    }
    SoundDomain::Around soundAround() {
        return {plugins, windows, volumes,
                [this] {
                    // A preset shown as an overlay goes before the selected one; without an
                    // overlay the selected id is the answer, whatever it holds.
                    const auto& shown = presets.overlay().get();
                    return shown ? shown->preset : presets.selectedID().get();
                },
                [this] { return volumes.volume().get(); }, [this] { connectionLoop.resync(); },
                [this] { headphones.corrections().fetchedFor(headphones.correctionPreset()); },
                [this] { return HeldView<TipsView>(windows, alive_); }, [this] { return syncs.keyLedgerInForce(); },
                [this](const std::vector<std::pair<SyncField, bool>>& changed) { return syncs.toLedger(changed); },
                [this](AnalyticsAction action, std::function<void()> otherwise,
                       std::function<Task<std::optional<std::int64_t>>()> write) {
                    syncs.performLegacy(action, std::move(otherwise), std::move(write));
                }};
    }
    // What the other parts read and call of the rest of the store, each made as its part is.
    PresetDeletions::Around deletionsAround() {
        // Made after the merge and the loop, whose values are handed over directly here. What
        // depends on the moment, such as the current list or a re-read, goes through a callback
        // and is evaluated when the deletion asks for it.
        return {stateMerge.listRevision, stateMerge.listedOn(), connectionLoop.readsShown,
                stateMerge.engineSelected, stateMerge.heldSelection,
                [this](const EQState& state) { stateMerge.apply(state, true, false); },
                [this] { return rereadApplied(&connectionLoop); }, [this] { return stateMerge.currentList(); },
                [this](const std::string& id) { stateMerge.select(id); }, [this] { connectionLoop.resync(); },
                [](const std::exception& error) { return MessagesDomain::plainFailure(error); }, following};
    }
    HeadphonesDomain::Around headphonesAround() {
        // The edit callback passes nullptr as the drag owner. DragHolder::beginStep answers false
        // for a null owner, so an edit made for the headphones does not count as a step of a
        // running drag. Both picking callbacks and the record one reach the notifier inside
        // notices, which is made much later than headphones.
        return {sound, plugins, presets, editing, presetFiles, windows, drag, messages.gate,
                [this](const ReplyGate::Target& target) { return targetCurrent(target); },
                [this](const std::optional<EditTarget>& target, bool grouped,
                       const std::function<void(Preset&)>& change) { return editing.edit(target, nullptr, grouped, change); },
                [this] { return notices.deviceNotifier().picking; }, [this] { notices.deviceNotifier().picking.reset(); },
                [this](const std::string& uid) { notices.deviceNotifier().record(uid); }};
    }
    PresetsDomain::Around presetsAround() {
        return {stateMerge.listRevision, stateMerge.savedRevision, drag, [this] { solo.unsolo(); },
                [this] {
                    if (notices.userActed) notices.userActed();
                },
                [this] {
                    // Without an output there is no uid to give, and the volumes are told of the
                    // choice with none. The output is looked up when a preset is chosen, not when
                    // this struct is made.
                    const auto& o = sound.output().peek();
                    volumes.presetChosen(o ? std::optional(o->uid) : std::nullopt);
                },
                [this] { connectionLoop.resync(); }, [this] { stateMerge.savesEnded(); }};
    }
    EditingDomain::Around editingAround() {
        return {drag, solo, sound.output(), [this] { return headphones.correctionPreset(); },
                [this] { compare.release(); },
                [this] {
                    if (notices.userActed) notices.userActed();
                },
                [this] { windows.tipHeeded("PRE-06"); },
                [this](Preset preset, std::function<bool()> wanted) {
                    // The condition travels with the preset, so the deletion itself can ask later
                    // whether it is still wanted.
                    return presetDeletions.deletePreset(std::move(preset), std::move(wanted));
                },
                presetDeletions.running(), headphones.corrections()};
    }
    WindowsDomain::Reads windowsReads() {
        // tipReads is the member right after windows and syncs comes later still, so the windows'
        // constructor may store these callbacks but not call them.
        return {[this](std::optional<Preset> preset, bool sound) { return tipReads.tipState(std::move(preset), sound); },
                [this] { return tipReads.presetInView(); }, [this] { return tipReads.cardsWithSettings(); },
                [this](const char* scheme, std::int64_t generation) {
                    // The chosen graph colours go to the settings sync; false when none takes them now.
                    if (!syncs.keySync() || !syncs.keySync()->keys || !syncs.keySync()->keys->chose) return false;
                    // Reached only when a key sync exists, has its keys and has a handler for a
                    // choice. The choice is handed over with its generation before the uploads are
                    // asked for, so that it is there when they start. The true that follows tells
                    // the windows domain that the colours were taken; on false it has to remember
                    // them.
                    syncs.keySync()->keys->chose(scheme, generation, std::nullopt);
                    syncs.keySync()->uploads();
                    return true;
                }};
    }
    RemoteDomain::Hooks remoteHooks() {
        return {[this](const std::string& text) { messages.copy(text); },
                [this](Topic topic, Executor::Duration span, bool copied, std::function<void()> clear) {
                    // The topic, the delay and the copied mark pass through unchanged, and the
                    // clearing function is moved on, so the messages domain owns it from here.
                    messages.clearLater(topic, span, copied, std::move(clear));
                },
                [this] { return windows.settingsVisible(); }, [this] { return store.outside.streamingPlayer.get(); }};
    }
    AccountDomain::Hooks accountHooks() {
        return {[this] {
                    // followCloud may be unset, in which case this hook does nothing.
                    if (syncs.followCloud) syncs.followCloud();
                },
                [this] {
                    // The tab is set before the window is opened, so the window has the account
                    // page to show from the start. Until the application connects its windows
                    // openSettings is an empty function, and only the tab changes.
                    windows.showSettingsTab(SettingsTab::account);
                    windows.openSettings();
                },
                [this] { messages.clear(); }};
    }
    SyncDomain::Hooks syncHooks() {
        // The designated names must stay in the order in which Hooks declares its members, since
        // C++ rejects them in another order. Context is made after syncs, so the hooks that use it
        // must wait for a call after construction.
        return {.keysChanged = [this] { plugins.keyLedgerChanged(); },
                .showContext = [this] { context.showContext(); },
                .writingDirectly = [this] { return plugins.legacyWrites() > 0; },
                .assignmentsSending = [this] { return context.contextSender(); },
                .assignmentsTaken = [this] { context.assignmentsTaken(); },
                .daemonRun =
                    [this](std::optional<std::string> epoch) {
                        // synced hears of the epoch even when there is none, because it stands
                        // first in the condition. The hosted plugins are followed only if it
                        // answers true and an epoch came. follow is then given daemonEngine(),
                        // which takes its epoch from the sync snapshot and not from the argument.
                        if (restarts.synced({gate_.connection, epoch}) && epoch)
                            restarts.follow(plugins.hostedPlugins().peek(), daemonEngine());
                    },
                .resync = [this] { connectionLoop.resync(); },
                .failed = [this](std::exception_ptr failure,
                                 std::optional<AnalyticsAction> action) { plugins.reportFailure(failure, action); }};
    }
    DragHolder::Store dragStore() {
        // The written return type matters: without it the lambda would return a copy of the draft,
        // and the std::function that promises a reference would refer to a temporary that is
        // already gone. The clock callback at the end reads main_, which is bound after drag, and
        // that works because DragHolder's constructor just stores these functions.
        return {[this]() -> const std::optional<Preset>& { return presets.draft().peek(); },
                [this]() -> std::optional<Preset> {
                    // The lookup answers with a pointer, null when no listed preset plays. The
                    // preset is copied out, so a hold keeps the state from the drag's start even
                    // if the list is replaced.
                    const Preset* p = playingPreset(presets.presets().peek(), presets.playingPresetID());
                    return p ? std::optional<Preset>(*p) : std::nullopt;
                },
                [this] { return editing.canUndo(); }, [this] { return editing.canRedo(); }, [this] { return editing.hasChanges(); },
                [this] { return compare.canCompare(); }, [this] { return editing.sessionStarts(); },
                [this] { return editing.heldOrder().peek().has_value(); }, [this] { editing.holdOrder(std::nullopt); },
                [this] { return std::chrono::duration<double>(main_.now().time_since_epoch()).count(); }};
    }
    // The daemon's run the store follows now: the connection and its sync snapshot's epoch.
    RestartNeeds::Engine daemonEngine() const {
        // Before the first sync snapshot the run is known by its connection alone, and the epoch
        // is none.
        return {gate_.connection, syncs.syncSnapshot() ? std::optional(syncs.syncSnapshot()->epoch) : std::nullopt};
    }
    // Called both from the plugin handlers and when the remote changes, and each time it takes the
    // phone afresh from the measurements.
    void followStreaming() { remotes.followStreaming(measurements.phone()); }

    // What the store installs once its parts are made.
    void readDefaults() {
        windows.readDefaults();
        headphones.readDefaults();
    }
    // Both gates get the same judge, so a reply's target is tested by one rule whether its ticket
    // came from the shared gate or from that of the messages.
    void installJudge() { judge_.judge(gate_, messages.gate); }
    void installCoreHandlers() { links_.followCore(); }
    void installPluginHandlers() {
        // The three callbacks ask at the time of the event, so a changed connection or epoch is
        // seen without installing the handlers again.
        plugins.follow({volumes, restarts, [this] { return daemonEngine(); }, [this] { followStreaming(); },
                        [this] { levels.forgetLimiterFrames(); }});
    }
    void installToneHandlers() {
        // The clock is reached through the store at each call, so one put into outside later is
        // used as well. checkReminder belongs to notices, which has to exist before this runs.
        playback.follow({plugins, [this] { return store.outside.clock(); }, notices.checkReminder});
    }
    void installWindowHandlers() { links_.followPanel(); }
    void installOutputHandlers() { links_.followOutput(); }
};

// Members are made in the order of their declaration in Owned, whatever the order of this list,
// and a part without an entry here uses its default initialiser. A callback that captures this may
// name a part that is made further down, but must not run until that part exists. When adding a
// part, declare it below those that its constructor reads, and hand it later ones as references or
// callbacks. client_ and main_ are set after the domains too, so a domain's constructor cannot
// send or read the clock through them.
EQStore::Owned::Owned(EQStore& s, ZovClient client, Executor& main, std::function<std::shared_ptr<SeenMusic>()> history)
    : store(s),
      health(store),
      stateMerge(store,
                 StateMerge::Domains{presets, editing, compare, solo, sound, plugins,
                                     headphones, measurements, levels, volumes, apps, remotes, playback, syncs,
                                     context, notices, health, following},
                 StateMerge::Around{drag,
                                    [this](const std::string& name, const std::exception& error) {
                                        connectionLoop.unreadable(name, error);
                                    },
                                    [this] { connectionLoop.resync(); }}),
      connectionLoop(store, stateMerge,
                     ConnectionLoop::Domains{presets, compare, solo, sound, plugins, volumes,
                                             apps, remotes, playback, syncs, context, editing}),
      messages(store),
      presetDeletions(store, presets, plugins, sound, syncs, context, deletionsAround()),
      sound(store, soundAround()),
      plugins(store, pluginsAround()),
      headphones(store, headphonesAround()),
      measurements(store, MeasurementsDomain::Around{sound, plugins, presets, remotes,
                                                     [this] { return storeRevision(); }, [this] { volumes.dropEngineGain(); },
                                                     quit.finishMeasurement, store.outside.defaults}),
      levels(store, LevelsDomain::Around{plugins, store.outside.defaults}),
      presets(store, following, presetDeletions.running(), presetsAround()),
      editing(store, presets, editingAround()),
      compare(store, presets, editing,
                  CompareHold::Around{drag, [this] { solo.unsolo(); }, [this] { volumes.dropEngineGain(); }}),
      presetFiles(store, presets, editing,
                  PresetFiles::Around{stateMerge.stateRevision, stateMerge.listRevision, [this] { return store.outside.importPasteboard.get(); },
                                      presetDeletions.running()}),
      solo(store, BandSolo::Reads{health.enabled(), presets.draft(), [this]() -> const std::optional<Preset>& { return editing.editedPreset(); },
                                      [this] { return connectionLoop.connection().peek().state == Connection::State::connected; },
                                      [this] { return quit.quitting(); }, messages}),
      windows(store, windowsReads()),
      tipReads(presets, editing, sound, plugins, volumes, playback,
               TipReads::Around{drag, health.status(), sound.advanced(), health.enabled(), [this] { return levels.readouts().limiterCatching(); },
                                [this] { return levels.limiterBusy(); }, [this] { return sound.pluginCurves(); },
                                [this] { return enabledSwitch_.compared().get(); }, headphones.corrections()}),
      onboarding(store, presets, choices, sound, windows,
                 OnboardingDomain::Around{[this](std::string query) { return headphones.searchHeadphones(std::move(query)); },
                                          [this](Headphone headphone) { return headphones.installHeadphone(std::move(headphone), true); },
                                          [this] { return levels.levels(); }, health.status()}),
      remotes(store, remoteHooks()),
      playback(std::move(history)),
      accounts(store, accountHooks()),
      volumes(store, VolumeDomain::Around{health.status(), sound.output(),
                                          [this] { return health.enabled().peek() && !solo.soloBand().peek() && !compare.comparing().peek(); },
                                          [this] { return stateMerge.stateRevision; }}),
      apps(store, [this] { return connectionLoop.connection().peek().state == Connection::State::connected; }),
      syncs(store, windows, syncHooks()),
      context(store, syncs, plugins, presets, editing, playback, windows,
                    ContextDomain::Around{messages.lastError(), [this] { connectionLoop.resync(); }, presetDeletions.running()}),
      quit(store, messages, solo),
      drag(dragStore()),
      usageSnapshot(presets, sound, plugins,
                    UsageSnapshot::Around{health.enabled(), drag,
                                          [this] { return connectionLoop.connection().peek().state == Connection::State::connected; }}),
      notices(store, sound, plugins, windows, playback,
                NoticesDomain::Around{health.status(), health.enabled(), [this](bool on) { enabledSwitch_.set(on); },
                                      [this](std::string query) { return headphones.searchHeadphones(std::move(query)); }}),
      client_(std::move(client)),
      main_(main) {}

// outside has to be filled before owned_, because the parts are handed its defaults and live
// effects as they are made. Owned gets *this at a time when the store's references are still
// unbound, so a part may keep the store but not go through those names in its constructor. The
// references that follow point into owned_ and are valid as long as it lives. defaultsIn, liveIn
// and foldersIn are empty after the move, which is why the body reads outside instead.
EQStore::EQStore(ZovClient client, Executor& main, std::shared_ptr<Defaults> defaultsIn, LiveEffects liveIn,
                 Secrets secrets, std::function<std::shared_ptr<SeenMusic>()> historyIn,
                 std::shared_ptr<const UserFolders> foldersIn, ServiceMakers makers)
    : outside{.defaults = std::move(defaultsIn), .live = std::move(liveIn), .folders = std::move(foldersIn)},
      owned_(std::make_unique<Owned>(*this, std::move(client), main, std::move(historyIn))),
      health(owned_->health),
      stateMerge(owned_->stateMerge),
      connectionLoop(owned_->connectionLoop),
      messages(owned_->messages),
      presetDeletions(owned_->presetDeletions),
      sound(owned_->sound),
      plugins(owned_->plugins),
      headphones(owned_->headphones),
      measurements(owned_->measurements),
      levels(owned_->levels),
      presets(owned_->presets),
      editing(owned_->editing),
      compare(owned_->compare),
      presetFiles(owned_->presetFiles),
      solo(owned_->solo),
      windows(owned_->windows),
      tipReads(owned_->tipReads),
      onboarding(owned_->onboarding),
      remotes(owned_->remotes),
      playback(owned_->playback),
      accounts(owned_->accounts),
      volumes(owned_->volumes),
      apps(owned_->apps),
      restarts(owned_->restarts),
      syncs(owned_->syncs),
      context(owned_->context),
      quit(owned_->quit),
      drag(owned_->drag),
      usageSnapshot(owned_->usageSnapshot),
      notices(owned_->notices),
      gate_(owned_->gate_),
      alive_(owned_->alive_),
      presetsView_(owned_->presetsView_),
      graphView_(owned_->graphView_),
      editorView_(owned_->editorView_),
      managePresetsView_(owned_->managePresetsView_),
      settingsView_(owned_->settingsView_),
      client_(owned_->client_),
      main_(owned_->main_),
      enabledSwitch_(owned_->enabledSwitch_),
      engineView_(owned_->engineView_),
      panelWindowsView_(owned_->panelWindowsView_) {
    // Made in the body, where all the references it is given are bound. The assignment goes
    // through a reference to Owned's pointer, so no second owner arises.
    graphView_ = std::make_unique<StoreGraphView>(
        *this,
        StoreGraphView::Domains{presets, editing, compare, solo, sound, plugins, windows, levels,
                                measurements, tipReads, owned_->following},
        StoreGraphView::Reads{health.enabled(), health.status(), enabledSwitch_, drag, outside.pointerHeld});
    editorView_ = std::make_unique<StoreEditorView>(*this, editing, windows, health.status());
    outside.updates = std::make_shared<InertUpdates>();
    outside.importPasteboard = Pasteboard::general();
    syncs.readDefaults();
    // Replaces the holder's default, which always says that the button is down. From here dragLive
    // can end a drag whose button was released: it lives through the first such frame and ends on
    // the next. outside.pointerHeld is looked up at each call, so it can be exchanged later.
    drag.pointerHeld = [this] { return outside.pointerHeld(); };
    // The merge is handed to presets only now, although it was made before them, because it is the
    // store that brings the two together.
    presets.listenToSaves(stateMerge);
    // While a Sweep Tune session or a room measurement runs the engine plays their gain, not
    // the preset's; neither is built just to answer.
    volumes.sweepTuneActive = [this] { return measurements.sweepTuneActive(); };
    volumes.measuring = [this] { return measurements.measuring(); };
    // Lists the names of the apps that play at the time of the call. While no app list has been
    // read the answer is empty, which looks the same as nothing playing. Two playing apps of the
    // same name appear twice.
    measurements.playingApps = [this] {
        std::vector<std::string> names;
        if (const auto& listed = apps.apps().peek())
            for (const AppVolume& app : listed->apps)
                if (app.playing) names.push_back(app.name);
        return names;
    };
    outside.log = [](const std::string& line) { appLog(line); };
    health.builtAs(appBuildID());
    // Without a Qt application there is no event loop to leave, so the request does nothing.
    quit.quit = [] {
        if (QCoreApplication::instance()) QCoreApplication::quit();
    };
    // Goes through outside at the time of the call, so the effect in place then is the one that
    // starts the relauncher.
    quit.startRelauncher = [this] { outside.live.startRelauncher(); };
    // The account keeps its sessions in the secrets' session store and sends through `live`.
    std::shared_ptr<Account> made = makers.account ? makers.account(secrets.sessions, outside.live) : nullptr;
    // The kept settings are read before the handlers below are installed, so those handlers are
    // not there yet to react to the values being loaded.
    owned_->readDefaults();
    remotes.readDefaults();
    // The judge comes before the handlers, so that a write one of them starts already finds both
    // gates able to test its target.
    owned_->installJudge();
    owned_->installCoreHandlers();
    owned_->installPluginHandlers();
    stateMerge.installDraftHandlers();
    // The new remote itself is not used: its arrival is just the signal to follow the streaming
    // again, with the phone the measurements name at that moment.
    remotes.whenRemoteChanges([this](const std::optional<Remote>&) { owned_->followStreaming(); });
    owned_->installToneHandlers();
    owned_->installWindowHandlers();
    owned_->installOutputHandlers();
    notices.install(outside.defaults);
    // Unlike makers.account this maker is called without a test, as is the one for the volume
    // keys, so both must be given. The remotes' hook fetches the player at each call and gets null
    // until this line has run.
    outside.streamingPlayer = makers.streamingPlayer(client_, secrets, outside.live);
    // Must come before the next two lines, which dereference keys(); the maker therefore has to
    // deliver an object.
    volumes.keysMade(makers.volumeKeys());
    volumes.keys()->access = AccessibilityAccess::over(outside.live);
    volumes.keys()->setDefaults(outside.defaults);
    // The account may be null here, when no maker for it was given.
    accounts.install(std::move(made));
    // The callback is kept by the analytics, which can outlive the store, so it holds its own copy
    // of the flag. The flag has to be tested before usageSnapshot is touched, since that name is
    // reached through this. With the store gone the answer is no event.
    outside.analytics->dailyState = [this, alive = alive_]() -> std::optional<AnalyticsEvent> {
        if (!*alive) return std::nullopt;
        return usageSnapshot.eqState();
    };
}

// The body runs before any member is destroyed, so holders of the flag see false while the parts
// still exist. Then Owned goes in reverse order of declaration: tasks_ is its last member and goes
// first, which cancels the running tasks before the domains they work on disappear.
EQStore::~EQStore() { *alive_ = false; }

// The job is kept in owned_->tasks_, which ties the task to the store's life even if the caller
// drops the returned Job.
Job EQStore::start(Task<void> task) { return startKept(main_, owned_->tasks_, std::move(task)); }

// The coordinator is attached before the context reads its keys, because the context domain is
// built on syncs and should find the coordinator in place. Ownership of the pointer moves to
// syncs.
void EQStore::attach(std::shared_ptr<SyncCoordinator> coordinator) {
    syncs.attach(std::move(coordinator));
    context.readContextKeysSaving();
}

void EQStore::show(const AppMessage& message) { messages.showNotice(message); }

void EQStore::report(const std::exception& failure, std::optional<AnalyticsAction> action,
                     std::optional<AppMessage> message) {
    messages.report(failure, action, std::move(message));
}

void EQStore::perform(AnalyticsAction action, std::function<Task<void>()> write) {
    messages.perform(action, std::move(write));
}

// Differs from perform in the added callback, which has the connection loop bring the daemon's
// state in again, so the messages domain has a way to replace what was shown ahead of the reply.
void EQStore::performUndoing(AnalyticsAction action, std::function<Task<void>()> write) {
    messages.performUndoing(action, std::move(write), [this] { connectionLoop.resync(); });
}

// Names neither a target nor a drag owner and leaves the choice of the preset to the editing
// domain. Use the other overload for an edit that belongs to a drag or must reach one particular
// preset.
bool EQStore::edit(bool grouped, const std::function<void(Preset&)>& change) { return editing.edit(grouped, change); }

bool EQStore::edit(const std::optional<EditTarget>& target, const void* dragOwner, bool grouped,
                   const std::function<void(Preset&)>& change) {
    // dragOwner is an identity, not an object to use: a drag step is recognised when it equals the
    // holder's current owner and the target matches too. The returned bool is the editing domain's
    // own answer.
    return editing.edit(target, dragOwner, grouped, change);
}

// The view carries the flag along with the reference, so one kept longer than the store has a
// means to tell that the accounts are gone.
HeldView<AccountView> EQStore::accountView() { return {accounts, alive_}; }

}  // namespace korvel::app
