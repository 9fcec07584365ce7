#include "app/store/eq_store.h"


#include <QCoreApplication>

#include "app/system/live_effects.h"
#include "app/updates/updates.h"
#include "app/system/user_folders.h"
#include "app/store/pasteboard.h"
#include "app/store/store_editor_view.h"
#include "app/store/store_graph_view.h"
#include "app/support/build_info.h"
#include "app/support/log.h"

namespace korvel::app {

using namespace std::chrono_literals;
using Topic = ReplyGate::Topic;

namespace {

// A deletion's re-read: true when its result was applied.
Task<bool> rereadApplied(ConnectionLoop* loop) {
    auto reading = loop->reread();
    co_return co_await std::move(reading) == ConnectionLoop::ReadOutcome::applied;
}

}  // namespace

EQStore::EQStore(ZovClient client, Executor& main, std::shared_ptr<Defaults> defaultsIn, LiveEffects liveIn,
                 Secrets secrets, std::function<std::shared_ptr<SeenMusic>()> historyIn,
                 std::shared_ptr<const UserFolders> foldersIn, ServiceMakers makers)
    : outside{.defaults = std::move(defaultsIn), .live = std::move(liveIn), .folders = std::move(foldersIn)},
      health(*this),
      stateMerge(*this,
                 StateMerge::Domains{presetsDomain, editingDomain, compareHold, bandSolo, sound, pluginChain,
                                     headphones, measurements, meters, volumes, appVolumes, remotes, playback, syncs,
                                     contextDomain, notifiers, health},
                 StateMerge::Around{drag,
                                    [this](const std::string& name, const std::exception& error) {
                                        connectionLoop.unreadable(name, error);
                                    },
                                    [this] { connectionLoop.resync(); }}),
      connectionLoop(*this, stateMerge,
                     ConnectionLoop::Domains{presetsDomain, compareHold, bandSolo, sound, pluginChain, volumes,
                                             appVolumes, remotes, playback, syncs, contextDomain, editingDomain}),
      messaging(*this),
      presetDeletions(*this, presetsDomain, pluginChain, sound, syncs, contextDomain,
                      PresetDeletions::Around{
                          stateMerge.listRevision, stateMerge.listedOn(), connectionLoop.readsShown,
                          stateMerge.engineSelected, stateMerge.heldSelection,
                          [this](const EQState& state) { stateMerge.apply(state, true, false); },
                          [this] { return rereadApplied(&connectionLoop); }, [this] { return stateMerge.currentList(); },
                          [this](const std::string& id) { stateMerge.select(id); }, [this] { connectionLoop.resync(); },
                          [](const std::exception& error) { return MessagesDomain::plainFailure(error); }}),
      sound(*this, soundAround()),
      pluginChain(*this, pluginsAround()),
      headphones(*this, HeadphonesDomain::Around{
                            sound, pluginChain, presetsDomain, editingDomain, presetFiles, windows, drag, messaging.gate,
                            [this](const ReplyGate::Target& target) { return targetCurrent(target); },
                            [this](const std::optional<EditTarget>& target, bool grouped,
                                   const std::function<void(Preset&)>& change) { return edit(target, nullptr, grouped, change); },
                            [this] { return notifiers.deviceNotifier().picking; }, [this] { notifiers.deviceNotifier().picking.reset(); },
                            [this](const std::string& uid) { notifiers.deviceNotifier().record(uid); }}),
      measurements(*this, MeasurementsDomain::Around{sound, pluginChain, presetsDomain, remotes,
                                                     [this] { return storeRevision(); }, [this] { volumes.dropEngineGain(); },
                                                     quitDomain.finishMeasurement, outside.defaults}),
      meters(*this, LevelsDomain::Around{pluginChain, outside.defaults}),
      presetsDomain(*this, editingDomain,
                    PresetsDomain::Around{
                        stateMerge.listRevision, stateMerge.savedRevision, drag,
                        [this](bool grouped, const std::function<void(Preset&)>& change) { return edit(grouped, change); },
                        [this] { editingDomain.startSession(); }, [this] { bandSolo.unsolo(); },
                        [this] {
                            if (userActed) userActed();
                        },
                        [this] {
                            const auto& o = sound.output().peek();
                            volumes.presetChosen(o ? std::optional(o->uid) : std::nullopt);
                        },
                        [this] { connectionLoop.resync(); }, [this] { stateMerge.savesEnded(); }}),
      editingDomain(*this, presetsDomain,
                    EditingDomain::Around{drag, bandSolo, sound.output(), [this] { return headphones.correctionPreset(); },
                                          [this] { compareHold.release(); },
                                          [this] {
                                              if (userActed) userActed();
                                          },
                                          [this] { windows.tipHeeded("PRE-06"); },
                                          [this](Preset preset, std::function<bool()> wanted) {
                                              return presetDeletions.deletePreset(std::move(preset), std::move(wanted));
                                          }}),
      compareHold(*this, presetsDomain, editingDomain,
                  CompareHold::Around{drag, [this] { bandSolo.unsolo(); }, [this] { volumes.dropEngineGain(); }}),
      presetFiles(*this, presetsDomain, editingDomain,
                  PresetFiles::Around{stateMerge.stateRevision, stateMerge.listRevision, [this] { return outside.importPasteboard.get(); }}),
      bandSolo(*this, BandSolo::Reads{health.enabled(), presetsDomain.draft(), [this]() -> const std::optional<Preset>& { return editedPreset(); },
                                      [this] { return connectionLoop.connection.peek().state == Connection::State::connected; },
                                      [this] { return quitDomain.quitting(); }, messaging}),
      windows(*this, WindowsDomain::Reads{
                         [this](std::optional<Preset> preset, bool sound) { return tipReads.tipState(std::move(preset), sound); },
                         [this] { return tipReads.presetInView(); }, [this] { return tipReads.cardsWithSettings(); },
                         [this](const char* scheme, std::int64_t generation) {
                             // The chosen graph colours go to the settings sync; false when none takes them now.
                             if (!syncs.keySync() || !syncs.keySync()->keys || !syncs.keySync()->keys->chose) return false;
                             syncs.keySync()->keys->chose(scheme, generation, std::nullopt);
                             syncs.keySync()->uploads();
                             return true;
                         }}),
      tipReads(presetsDomain, editingDomain, sound, pluginChain, volumes, playback,
               TipReads::Around{drag, health.status(), sound.advanced(), health.enabled(), [this] { return meters.readouts().limiterCatching(); },
                                [this] { return meters.limiterBusy(); }, [this] { return sound.pluginCurves(); }}),
      onboarding(*this, presetsDomain, sound, windows,
                 OnboardingDomain::Around{[this](std::string query) { return headphones.searchHeadphones(std::move(query)); },
                                          [this](Headphone headphone) { return headphones.installHeadphone(std::move(headphone), true); },
                                          [this] { return meters.levels(); }, health.status()}),
      remotes(*this, RemoteDomain::Hooks{[this](const std::string& text) { messaging.copy(text); },
                                         [this](Topic topic, Executor::Duration span, bool copied,
                                                std::function<void()> clear) {
                                             messaging.clearLater(topic, span, copied, std::move(clear));
                                         },
                                         [this] { return windows.settingsVisible(); },
                                         [this] { return outside.streamingPlayer.get(); }}),
      playback(std::move(historyIn)),
      accounts(*this, AccountDomain::Hooks{[this] {
                                               if (syncs.followCloud) syncs.followCloud();
                                           },
                                           [this] {
                                               windows.showSettingsTab(SettingsTab::account);
                                               windows.openSettings();
                                           },
                                           [this] { messaging.clear(); }}),
      volumes(*this, VolumeDomain::Around{health.status(), sound.output(),
                                          [this] { return health.enabled().peek() && !bandSolo.soloBand().peek() && !compareHold.comparing().peek(); },
                                          [this] { return stateMerge.stateRevision; }}),
      appVolumes(*this, [this] { return connectionLoop.connection.peek().state == Connection::State::connected; }),
      syncs(*this, windows,
            SyncDomain::Hooks{
                .keysChanged = [this] { pluginChain.keyLedgerChanged(); },
                .showContext = [this] { contextDomain.showContext(); },
                .writingDirectly = [this] { return pluginChain.legacyWrites() > 0; },
                .assignmentsSending = [this] { return contextDomain.contextSender(); },
                .assignmentsTaken = [this] { contextDomain.assignmentsTaken(); },
                .daemonRun =
                    [this](std::optional<std::string> epoch) {
                        if (restarts.synced({gate_.connection, epoch}) && epoch)
                            restarts.follow(pluginChain.hostedPlugins().peek(), daemonEngine());
                    },
                .resync = [this] { connectionLoop.resync(); },
                .failed = [this](std::exception_ptr failure,
                                 std::optional<AnalyticsAction> action) { reportFailure(failure, action); }}),
      contextDomain(*this, syncs, pluginChain, presetsDomain, editingDomain, playback, windows,
                    ContextDomain::Around{messaging.lastError(), [this] { connectionLoop.resync(); }}),
      quitDomain(*this, messaging, bandSolo),
      drag(DragHolder::Store{
          [this]() -> const std::optional<Preset>& { return presetsDomain.draft().peek(); },
          [this]() -> std::optional<Preset> {
              const Preset* p = playingPreset(presetsDomain.presets().peek(), presetsDomain.playingPresetID());
              return p ? std::optional<Preset>(*p) : std::nullopt;
          },
          [this] { return editingDomain.canUndo(); }, [this] { return editingDomain.canRedo(); }, [this] { return editingDomain.hasChanges(); },
          [this] { return compareHold.canCompare(); }, [this] { return editingDomain.sessionStarts(); },
          [this] { return editingDomain.heldOrder().peek().has_value(); }, [this] { editingDomain.holdOrder(std::nullopt); },
          [this] { return std::chrono::duration<double>(main_.now().time_since_epoch()).count(); }}),
      usageSnapshot(presetsDomain, sound, pluginChain,
                    UsageSnapshot::Around{health.enabled(), drag,
                                          [this] { return connectionLoop.connection.peek().state == Connection::State::connected; }}),
      notifiers(*this, sound, pluginChain, windows, playback,
                NoticesDomain::Around{health.status(), health.enabled(), [this](bool on) { enabledSwitch_.set(on); },
                                      [this](std::string query) { return headphones.searchHeadphones(std::move(query)); }}),
      client_(std::move(client)),
      main_(main) {
    graphView_ = std::make_unique<StoreGraphView>(
        *this,
        StoreGraphView::Domains{presetsDomain, editingDomain, compareHold, bandSolo, sound, pluginChain, windows, meters,
                                measurements, tipReads},
        StoreGraphView::Reads{health.enabled(), health.status(), enabledSwitch_, drag, outside.pointerHeld});
    editorView_ = std::make_unique<StoreEditorView>(*this, editingDomain, windows, health.status());
    outside.updates = std::make_shared<InertUpdates>();
    outside.importPasteboard = Pasteboard::general();
    syncs.readDefaults();
    drag.pointerHeld = [this] { return outside.pointerHeld(); };
    presetsDomain.saveAnswered = [this](const std::optional<Preset>& stored, std::optional<std::int64_t> revision) {
        stateMerge.saveAnswered(stored, revision);
    };
    // While a Sweep Tune session or a room measurement runs the engine plays their gain, not
    // the preset's; neither is built just to answer.
    volumes.sweepTuneActive = [this] { return measurements.sweepTuneActive(); };
    volumes.measuring = [this] { return measurements.measuring(); };
    measurements.playingApps = [this] {
        std::vector<std::string> names;
        if (const auto& listed = appVolumes.apps().peek())
            for (const AppVolume& app : listed->apps)
                if (app.playing) names.push_back(app.name);
        return names;
    };
    outside.log = [](const std::string& line) { appLog(line); };
    health.builtAs(appBuildID());
    quitDomain.quit = [] {
        if (QCoreApplication::instance()) QCoreApplication::quit();
    };
    quitDomain.startRelauncher = [this] { outside.live.startRelauncher(); };
    // The account keeps its sessions in the secrets' session store and sends through `live`.
    std::shared_ptr<Account> made = makers.account ? makers.account(secrets.sessions, outside.live) : nullptr;
    readDefaults();
    remotes.readDefaults();
    installJudge();
    installCoreHandlers();
    installPluginHandlers();
    stateMerge.installDraftHandlers();
    remotes.whenRemoteChanges([this](const std::optional<Remote>&) { followStreaming(); });
    installToneHandlers();
    installWindowHandlers();
    installOutputHandlers();
    notifiers.install(outside.defaults);
    outside.streamingPlayer = makers.streamingPlayer(client_, secrets, outside.live);
    volumes.keysMade(makers.volumeKeys());
    volumes.keys()->access = AccessibilityAccess::over(outside.live);
    volumes.keys()->setDefaults(outside.defaults);
    accounts.install(std::move(made));
    outside.analytics->dailyState = [this, alive = alive_]() -> std::optional<AnalyticsEvent> {
        if (!*alive) return std::nullopt;
        return usageSnapshot.eqState();
    };
}

EQStore::~EQStore() { *alive_ = false; }

}  // namespace korvel::app
