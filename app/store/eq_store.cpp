#include "app/store/eq_store.h"

#include <limits>
#include <regex>

#include <QCoreApplication>

#include "app/client/network.h"
#include "app/client/zov_error.h"
#include "app/runtime/retry_pause.h"
#include "app/system/live_effects.h"
#include "app/updates/updates.h"
#include "app/system/user_folders.h"
#include "app/store/main_work.h"
#include "app/store/pasteboard.h"
#include "app/store/store_editor_view.h"
#include "app/store/store_graph_view.h"
#include "app/support/build_info.h"
#include "app/support/log.h"

namespace korvel::app {

using namespace std::chrono_literals;
using Topic = ReplyGate::Topic;

const std::set<std::string> EQStore::snapshots = {"state", "presets", "volume"};

namespace {

// A decoding failure as it may be logged: where and what kind, never what was sent (a
// "remote" event carries the pairing code).
std::string decodeFailure(const std::exception& error) {
    std::string text = error.what();
    if (text.starts_with("the reply is not JSON")) return "the data is not JSON";
    static const std::regex quoted(R"("[^"]*"|'[^']*')");
    return std::regex_replace(text, quoted, "(...)");
}

// Differs from `incoming` other than by a preamp the daemon chose itself.
bool changedContent(Preset known, const Preset& incoming) {
    if (known.autoPreamp && incoming.autoPreamp) known.global = incoming.global;
    return !(known == incoming);
}

// A deletion's re-read: true when its result was applied.
Task<bool> rereadApplied(EQStore* store) {
    auto reading = store->reread();
    co_return co_await std::move(reading) == EQStore::ReadOutcome::applied;
}

}  // namespace

EQStore::EQStore(ZovClient client, Executor& main, std::shared_ptr<Defaults> defaultsIn, LiveEffects liveIn,
                 Secrets secrets, std::function<std::shared_ptr<SeenMusic>()> historyIn,
                 std::shared_ptr<const UserFolders> foldersIn, ServiceMakers makers)
    : messaging(*this),
      presetDeletions(*this, presetsDomain, pluginChain, sound, syncs, contextDomain,
                      PresetDeletions::Around{
                          listRevision, listedOn_, readsShown, engineSelected, heldSelection,
                          [this](const EQState& state) { apply(state, true, false); },
                          [this] { return rereadApplied(this); }, [this] { return currentList(); },
                          [this](const std::string& id) { select(id); }, [this] { resync(); },
                          [](const std::exception& error) { return plainFailure(error); }}),
      sound(*this, soundAround()),
      pluginChain(*this, pluginsAround()),
      headphones(*this, HeadphonesDomain::Around{
                            sound, pluginChain, presetsDomain, editingDomain, presetFiles, windows, drag, messaging.gate,
                            [this](const ReplyGate::Target& target) { return targetCurrent(target); },
                            [this](const std::optional<EditTarget>& target, bool grouped,
                                   const std::function<void(Preset&)>& change) { return edit(target, nullptr, grouped, change); },
                            [this] { return deviceNotifier().picking; }, [this] { deviceNotifier().picking.reset(); },
                            [this](const std::string& uid) { deviceNotifier().record(uid); }}),
      measurements(*this, MeasurementsDomain::Around{sound, pluginChain, presetsDomain, remotes,
                                                     [this] { return storeRevision(); }, [this] { dropEngineGain(); },
                                                     quitDomain.finishMeasurement, defaults}),
      meters(*this, LevelsDomain::Around{pluginChain, defaults}),
      presetsDomain(*this, editingDomain,
                    PresetsDomain::Around{
                        listRevision, savedRevision, drag,
                        [this](bool grouped, const std::function<void(Preset&)>& change) { return edit(grouped, change); },
                        [this] { startSession(); }, [this] { unsolo(); },
                        [this] {
                            if (userActed) userActed();
                        },
                        [this] {
                            const auto& o = output.peek();
                            volumes.presetChosen(o ? std::optional(o->uid) : std::nullopt);
                        },
                        [this] { resync(); }, [this] { savesEnded(); }}),
      editingDomain(*this, presetsDomain,
                    EditingDomain::Around{drag, bandSolo, sound.output, [this] { return headphones.correctionPreset(); },
                                          [this] { releaseCompare(); },
                                          [this] {
                                              if (userActed) userActed();
                                          },
                                          [this] {
                                              for (const auto& [surface, tip] : windows.tipsOnScreen)
                                                  if (tip.tip == "PRE-06" && tip.opening)
                                                      windows.tipsActed.insert(std::to_string(*tip.opening) + "|" +
                                                                               tip.tip);
                                          },
                                          [this](Preset preset, std::function<bool()> wanted) {
                                              return presetDeletions.deletePreset(std::move(preset), std::move(wanted));
                                          }}),
      compareHold(*this, presetsDomain, editingDomain,
                  CompareHold::Around{drag, [this] { unsolo(); }, [this] { dropEngineGain(); }}),
      presetFiles(*this, presetsDomain, editingDomain,
                  PresetFiles::Around{stateRevision, listRevision, [this] { return importPasteboard.get(); }}),
      bandSolo(*this, BandSolo::Reads{enabled, draft, [this]() -> const std::optional<Preset>& { return editedPreset(); },
                                      [this] { return connection.peek().state == Connection::State::connected; },
                                      [this] { return quitting; }, messaging.lastError, messaging.gate}),
      windows(*this, WindowsDomain::Reads{
                         [this](std::optional<Preset> preset, bool sound) { return tipReads.tipState(std::move(preset), sound); },
                         [this] { return tipReads.presetInView(); }, [this] { return tipReads.cardsWithSettings(); },
                         [this](const char* scheme, std::int64_t generation) {
                             // The chosen graph colours go to the settings sync; false when none takes them now.
                             if (!keySync || !keySync->keys || !keySync->keys->chose) return false;
                             keySync->keys->chose(scheme, generation, std::nullopt);
                             keySync->uploads();
                             return true;
                         }}),
      tipReads(presetsDomain, editingDomain, sound, pluginChain, volumes, playback,
               TipReads::Around{drag, status, advanced, enabled, [this] { return meters.readouts.limiterCatching(); },
                                [this] { return limiterBusy(); }, [this] { return pluginCurves(); }}),
      onboarding(*this, presetsDomain, sound, windows,
                 OnboardingDomain::Around{[this](std::string query) { return searchHeadphones(std::move(query)); },
                                          [this](Headphone headphone) { return installHeadphone(std::move(headphone), true); },
                                          [this] { return levels(); }, status}),
      remotes(*this, RemoteDomain::Hooks{[this](const std::string& text) { messaging.copy(text); },
                                         [this](Topic topic, Executor::Duration span, bool copied,
                                                std::function<void()> clear) {
                                             messaging.clearLater(topic, span, copied, std::move(clear));
                                         },
                                         [this] { return windows.settingsVisible(); },
                                         [this] { return streamingPlayer.get(); }}),
      playback(std::move(historyIn)),
      accounts(*this, AccountDomain::Hooks{[this] {
                                               if (followCloud) followCloud();
                                           },
                                           [this] {
                                               windows.settingsTab.set(SettingsTab::account);
                                               windows.openSettings();
                                           },
                                           [this] { messaging.clear(); }}),
      volumes(*this, VolumeDomain::Around{status, output,
                                          [this] { return enabled.peek() && !bandSolo.soloBand.peek() && !comparing.peek(); },
                                          [this] { return stateRevision; }}),
      appVolumes(*this, [this] { return connection.peek().state == Connection::State::connected; }),
      syncs(*this, windows,
            SyncDomain::Hooks{
                .keysChanged = [this] { keyLedgerChanged(); },
                .showContext = [this] { showContext(); },
                .writingDirectly = [this] { return pluginChain.legacyWrites > 0; },
                .assignmentsSending = [this] { return contextSender; },
                .assignmentsTaken = [this] { contextAssignments.modify([](ContextEQAssignments& a) { a.pending.clear(); }); },
                .daemonRun =
                    [this](std::optional<std::string> epoch) {
                        if (restarts.synced({gate.connection, epoch}) && epoch)
                            restarts.follow(hostedPlugins.peek(), daemonEngine());
                    },
                .resync = [this] { resync(); },
                .failed = [this](std::exception_ptr failure,
                                 std::optional<AnalyticsAction> action) { reportFailure(failure, action); }}),
      contextDomain(*this, syncs, pluginChain, presetsDomain, editingDomain, playback, windows,
                    ContextDomain::Around{messaging.lastError, [this] { resync(); }}),
      quitDomain(*this, messaging, bandSolo),
      drag(DragHolder::Store{
          [this]() -> const std::optional<Preset>& { return draft.peek(); },
          [this]() -> std::optional<Preset> {
              const Preset* p = playingPreset(presets.peek(), playingPresetID());
              return p ? std::optional<Preset>(*p) : std::nullopt;
          },
          [this] { return canUndo(); }, [this] { return canRedo(); }, [this] { return hasChanges(); },
          [this] { return canCompare(); }, [this] { return sessionStarts; },
          [this] { return heldOrder.peek().has_value(); }, [this] { heldOrder.set(std::nullopt); },
          [this] { return std::chrono::duration<double>(main_.now().time_since_epoch()).count(); }}),
      usageSnapshot(presetsDomain, sound, pluginChain,
                    UsageSnapshot::Around{enabled, drag,
                                          [this] { return connection.peek().state == Connection::State::connected; }}),
      defaults(std::move(defaultsIn)),
      live(std::move(liveIn)),
      notifiers(*this, sound, pluginChain, windows, playback,
                NoticesDomain::Around{status, enabled, [this](bool on) { setEnabled(on); },
                                      [this](std::string query) { return searchHeadphones(std::move(query)); }}),
      client_(std::move(client)),
      main_(main) {
    graphView_ = std::make_unique<StoreGraphView>(*this);
    editorView_ = std::make_unique<StoreEditorView>(*this);
    updates = std::make_shared<InertUpdates>();
    importPasteboard = Pasteboard::general();
    folders = std::move(foldersIn);
    syncs.readDefaults();
    drag.pointerHeld = [this] { return pointerHeld(); };
    presetsDomain.saveAnswered = [this](const std::optional<Preset>& stored, std::optional<std::int64_t> revision) {
        saveAnswered(stored, revision);
    };
    // While a Sweep Tune session or a room measurement runs the engine plays their gain, not
    // the preset's; neither is built just to answer.
    volumes.sweepTuneActive = [this] { return measurements.sweepTuneActive(); };
    volumes.measuring = [this] { return measurements.measuring(); };
    log = [](const std::string& line) { appLog(line); };
    appBuild = appBuildID();
    quit = [] {
        if (QCoreApplication::instance()) QCoreApplication::quit();
    };
    startRelauncher = [this] { live.startRelauncher(); };
    // The account keeps its sessions in the secrets' session store and sends through `live`.
    std::shared_ptr<Account> made = makers.account ? makers.account(secrets.sessions, live) : nullptr;
    readDefaults();
    remotes.readDefaults();
    installJudge();
    installCoreHandlers();
    installPluginHandlers();
    installEditingHandlers();
    remote.onChange([this](const std::optional<Remote>&) { followStreaming(); });
    installToneHandlers();
    installWindowHandlers();
    installOutputHandlers();
    notifiers.install(defaults);
    streamingPlayer = makers.streamingPlayer(client_, secrets, live);
    volumeKeys = makers.volumeKeys();
    volumeKeys->access = AccessibilityAccess::over(live);
    volumeKeys->setDefaults(defaults);
    accounts.install(std::move(made));
    analytics->dailyState = [this, alive = alive_]() -> std::optional<AnalyticsEvent> {
        if (!*alive) return std::nullopt;
        return eqState();
    };
}

EQStore::~EQStore() { *alive_ = false; }

const std::string& EQStore::playingPresetID() const { return presetsDomain.playingPresetID(); }

Task<void> EQStore::run() {
    playback.seen();
    const Executor::TimePoint began = main_.now();
    bool reportedConnected = false;
    bool reportedAbsent = false;
    RetryPause retry;
    Executor::TimePoint trying = began;  // since when the daemon has not been followed
    for (;;) {
        if ((co_await currentToken()).cancelled()) co_return;
        std::exception_ptr failure;
        bool followedLong = false;
        Task<void> reading = refresh();
        try {
            co_await std::move(reading);
        } catch (const Cancelled&) {
            throw;
        } catch (...) {
            failure = std::current_exception();
        }
        const bool readFailed = failure != nullptr;
        if (!failure) {
            connected();
            const Executor::TimePoint following = main_.now();
            if (!reportedConnected) {
                reportedConnected = true;
                const auto after = std::chrono::duration_cast<std::chrono::milliseconds>(main_.now() - began);
                analytics->capture(events::engineConnected(after.count()));
            }
            Task<void> listening = listen(client_.events("/events"));
            try {
                co_await std::move(listening);
                if (connection.peek().state == Connection::State::connected)
                    connection.set(Connection{Connection::State::connecting, {}});
            } catch (const Cancelled&) {
                throw;
            } catch (...) {
                failure = std::current_exception();
            }
            followedLong = main_.now() - following >= 1s;
        }
        if (failure) {
            lose();
            std::string why = "unknown failure";
            std::optional<AnalyticsEvent> absent;
            try {
                std::rethrow_exception(failure);
            } catch (const std::exception& e) {
                why = e.what();
                absent = events::engineUnreachable(e);
            } catch (...) {
                absent = events::engineUnreachable(std::runtime_error(why));
            }
            if (connection.peek().state != Connection::State::connected) connection.set(Connection::unreachable(why));
            // A daemon that has not answered in the loop's first ten seconds is reported
            // once, and never after a connection was made.
            if (readFailed && !reportedConnected && !reportedAbsent && main_.now() - began > 10s) {
                reportedAbsent = true;
                analytics->capture(*absent);
            }
            if (connection.peek().state == Connection::State::connected)
                connection.set(Connection{Connection::State::connecting, {}});
        }
        // A daemon that is starting listens within a fraction of a second: try again at
        // once, then after 10 ms, doubling up to a quarter of a second between tries in
        // the first ten seconds without the daemon (a cold start, a restart) and up to a
        // second after. A stream followed for a second or more starts the series afresh;
        // one that ends as it starts backs off like a failed read.
        if (followedLong) {
            retry = RetryPause();
            trying = main_.now();
        }
        const Executor::Duration wait = retry.next(main_.now() - trying < 10s ? Executor::Duration(250ms) : 1s);
        if (wait == Executor::Duration::zero()) continue;
        auto pause = sleep(wait);
        try {
            co_await pause;
        } catch (const Cancelled&) {
            co_return;
        }
    }
}

void EQStore::connected() {
    connection.set(Connection{Connection::State::connected, {}});
    // A clear the daemon missed while it was away reaches it now.
    if (bandSolo.auditionClear && !bandSolo.soloBand.peek()) sendAuditions();
}

void EQStore::lose() {
    lost = gate.connection;
    volumes.lost();
    remotes.lost();
    apps.set(std::nullopt);
}

Task<EQStore::Read> EQStore::stateAndList() {
    ++readsOut;
    struct Done {
        std::int64_t& out;
        ~Done() { --out; }
    } done{readsOut};
    // Requests are made before they are awaited: g++ 12 destroys the arguments of a call
    // inside a `co_await` expression twice.
    auto stateRead = client_.revisioned<EQState>("GET", "/state");
    auto state = co_await std::move(stateRead);
    auto listRead = client_.revisioned<std::vector<Preset>>("GET", "/presets");
    auto list = co_await std::move(listRead);
    co_return Read{std::move(state.reply), std::move(list.reply), list.revision};
}

void EQStore::keepDraft(std::vector<Preset>& list, const std::optional<Preset>& kept, Unlisted unlisted) {
    if (!kept || kept->builtin) return;
    for (Preset& p : list)
        if (p.id == kept->id) {
            p = *kept;
            return;
        }
    // Not listed (deleted elsewhere, or never saved).
    if (unlisted == Unlisted::appended) list.push_back(*kept);
}

Task<void> EQStore::refresh() {
    const std::int64_t draftChangesBefore = presetsDomain.draftChanges;
    const std::int64_t soloStartsBefore = bandSolo.soloStarts;
    readHeldList();  // it came on the connection that ended, before it ended
    listEcho.forget();
    stateRevision = -1;
    listRevision = -1;
    savedRevision = -1;
    presetsDomain.selectLanded = -1;
    // The assignments of this read are taken whatever their revision; their writes wait
    // for it.
    contextDomain.readStarted();
    heldPreset.reset();
    heldSelection.reset();
    engineSelected.reset();
    pluginChain.reconnected();
    sound.reconnected();
    gate.connection += 1;
    auto ticket = gate.take(Topic::read);
    dropEngineGain();
    releaseCompare();
    // The key sync adopts this connection's first sync snapshot afresh.
    syncs.connectionStarted();
    const std::int64_t clippingBefore = sound.clippingEvents.peek();
    Read read = co_await stateAndList();
    if (gate.verdict(ticket, false) != ReplyGate::Verdict::apply) co_return;
    ++readsShown;
    const bool listCurrent = !read.listRead || *read.listRead >= listRevision;
    // A draft with local edits, or one changed during the read, is kept.
    const std::optional<Preset> kept =
        presetsDomain.dirty.peek() || presetsDomain.draftChanges != draftChangesBefore ? draft.peek() : std::nullopt;
    if (listCurrent) {
        std::vector<Preset> shown = read.presets;
        keepDraft(shown, kept, Unlisted::dropped);  // the daemon's copy stays in `confirmed`
        presets.set(shown);
        confirmed = byID(read.presets);
        if (read.listRead) listRevision = *read.listRead;
        listShown(read.presets, read.listRead);
    }
    // A clipping event that came during the read is newer than the read's report.
    if (sound.clippingEvents.peek() != clippingBefore) read.state.clipping.reset();
    apply(read.state, !kept, bandSolo.soloStarts != soloStartsBefore);
    contextDomain.resumeAfterRead();
    noteBuild(read.state.build.value_or(""));
    if (listCurrent && !kept) {
        const Preset* playing = playingPreset(read.presets, playingPresetID());
        const std::optional<Preset> found = playing ? std::optional<Preset>(*playing) : std::nullopt;
        editingDomain.retireHistory(draft.peek(), found);
        draft.set(found);
        sessionEngineMoved();
    }
    co_await sideReads();
    if (gate.verdict(ticket, false) == ReplyGate::Verdict::apply) {
        sound.curvesPlugins.set(read.state.plugins);
        fetchPluginCurves();
    }
}

template <class T>
Task<std::optional<T>> EQStore::sideRead(std::string path, Topic topic) {
    auto ticket = gate.take(topic);
    std::optional<T> value;
    bool failed = false;
    auto request = client_.template revisioned<T>("GET", path);
    try {
        auto got = co_await std::move(request);
        value = std::move(got.reply);
    } catch (const Cancelled&) {
        throw;
    } catch (...) {
        failed = true;
    }
    // A failure still current is news: the value is gone, not kept from before.
    if (gate.verdict(ticket, failed) == ReplyGate::Verdict::dropped) throw ReplyGate::Dropped();
    co_return value;
}

Task<void> EQStore::sideReads() {
    // Each read is guarded by its own ticket: a newer read or a reconnect drops it.
    // Volume: a failure leaves the old value; 503 and 409 mean no volume at all.
    {
        auto ticket = gate.take(Topic::volume);
        std::optional<std::optional<Volume>> read;
        auto request = volumes.fetchVolume();
        try {
            read = co_await std::move(request);
        } catch (const Cancelled&) {
            throw;
        } catch (...) {
        }
        if (read && gate.verdict(ticket, false) == ReplyGate::Verdict::apply) volume.set(*read);
    }
    co_await remotes.rereadRemote();
    auto playbackRead = sideRead<StreamingPlayback>("/streaming", Topic::playback);
    try {
        auto playback = co_await std::move(playbackRead);
        remotes.adoptPlayback(playback ? std::optional(playback->settings) : std::nullopt);
    } catch (const ReplyGate::Dropped&) {
    }
    const auto& p = plugins.peek();
    if (p && (p->dacSync || p->contextEQ)) {
        auto playingRead = sideRead<std::optional<NowPlayingFormat>>("/now-playing", Topic::nowPlaying);
        try {
            auto playing = co_await std::move(playingRead);
            playback.adoptNowPlaying(playing ? *playing : std::nullopt);
        } catch (const ReplyGate::Dropped&) {
        }
    }
    co_await readApps();
    if (appVolumes.appsOwed) retryApps();
    co_await fetchPluginVersions();
}

void EQStore::listShown(const std::vector<Preset>& list, std::optional<std::int64_t> revision) {
    listedOn_ = gate.connection;
    listedIDs.clear();
    for (const Preset& p : list) listedIDs.insert(p.id);
    listedRevision = revision.value_or(listRevision);
    std::vector<Completion<void>> waiting = std::move(listWaiters_);
    listWaiters_.clear();
    for (auto& w : waiting) w.resolve();
}

Task<void> EQStore::currentList() {
    if (listedOn_ == gate.connection) co_return;
    Async<void> listed([this](Completion<void> done, Executor&) {
        // A waiter that gave up (its wait was bounded) is dropped here, not kept until the
        // next list.
        std::erase_if(listWaiters_, [](const Completion<void>& w) { return w.finished(); });
        listWaiters_.push_back(done);
        return std::function<void()>();
    });
    co_await listed;
}

Plugins EQStore::mergePlugins(Plugins daemon, std::optional<std::int64_t> revision) {
    // The auto-preset assignments, unless the snapshot is older than the ones held.
    daemon.contextEQ = contextDomain.adopt(daemon.contextEQ, revision);
    auto older = [&](const PluginHold& hold) { return revision && *revision < hold.landed; };
    // What the engine runs: a newer write reply already showed the daemon's value.
    Plugins engine = daemon;
    for (auto& [path, hold] : pluginHolds)
        if (older(hold) && hold.adopt) hold.adopt(engine, pluginChain.engineSaid);
    pluginChain.engineSaid = engine;
    // What is shown: the user's value while its write is in flight or landed later.
    Plugins shown = daemon;
    const SyncKeyApplier* keys = syncs.adoptedKeys();
    for (auto& [path, hold] : pluginHolds) {
        bool sending = hold.sending.has_value();
        if (!sending && hold.keyed && keys) {
            auto it = keys->ledger.keys.find(SyncTarget::setting(*hold.keyed));
            sending = it != keys->ledger.keys.end() && it->second.pending && it->second.upload;
        }
        if (sending) {
            if (!older(hold)) hold.held = PluginHold::Held{daemon, revision};
            if (hold.adopt && plugins.peek()) hold.adopt(shown, *plugins.peek());
        } else {
            hold.held.reset();
            if (older(hold) && hold.adopt && plugins.peek()) hold.adopt(shown, *plugins.peek());
        }
    }
    return shown;
}

void EQStore::apply(const EQState& s, bool followingSelection, bool soloSince) {
    if (s.status) setStatus(*s.status);
    if (s.clipping && clipping.peek() != s.clipping) clipping.set(s.clipping);
    bandSolo.reported(s.audition, soloSince);
    if (s.revision && *s.revision < stateRevision) return;  // older than what is shown
    if (!s.enabled && !soloSince && bandSolo.soloBand.peek()) bandSolo.soloBand.set(std::nullopt);
    volumes.stateCame(s);
    if (s.revision) stateRevision = *s.revision;
    engineSelected = HeldSelection{s.selected, s.revision};
    if (s.plugins || s.overlay) overlay.set(s.overlay);
    const bool switchHeld = switchesSent > 0 || (s.revision && *s.revision < switchLanded);
    if (!switchHeld) enabled.set(s.enabled);
    if (s.advanced) advanced.set(*s.advanced);
    if (s.plugins) {
        Plugins shown = mergePlugins(*s.plugins, s.revision);
        const std::optional<ToneSettings> currentTone = plugins.peek() ? plugins.peek()->tone : std::nullopt;
        shown.tone = sound.toneCame(shown.tone, currentTone, s.revision);
        if (plugins.peek() != shown) plugins.set(shown);
    }
    if (s.pluginErrors && pluginErrors.peek() != *s.pluginErrors) {
        dropEngineGain();
        pluginErrors.set(*s.pluginErrors);
    }
    if (s.plugins) {
        if (recoveredFromBackup.peek() != s.recoveredFromBackup) recoveredFromBackup.set(s.recoveredFromBackup);
        if (safeMode.peek() != s.safeMode) safeMode.set(s.safeMode);
        if (storeRefused.peek() != s.storeRefused) storeRefused.set(s.storeRefused);
        sound.outputCame(s.output, s.revision);
    }
    if (const auto& sync = cloud.peek(); sync && sync->core) sync->core->localChanged();
    if (!followingSelection) return;
    // Older than the newest selection sent: the daemon played that one since.
    if (s.revision && *s.revision < presetsDomain.selectLanded) return;
    if (presetsDomain.dirty.peek() || presetsDomain.saving.peek()) {
        // An unsaved edit keeps the local selection; the daemon's waits here.
        if (selectedID.peek() == s.selected)
            heldSelection.reset();
        else
            heldSelection = HeldSelection{s.selected, s.revision};
        return;
    }
    if (selectedID.peek() != s.selected || !draft.peek() || draft.peek()->id != playingPresetID()) select(s.selected);
}

void EQStore::select(const std::string& id) {
    presetsDomain.draftSelects.set(true);
    selectedID.set(id);
    selectedBand.set(std::nullopt);
    const Preset* p = playingPreset(presets.peek(), playingPresetID());
    draft.set(p ? std::optional<Preset>(*p) : std::nullopt);
    if (draft.peek() && !lastSelected.peek().contains(draft.peek()->kind))
        lastSelected.modify([&](auto& last) { last[draft.peek()->kind] = draft.peek()->id; });
    sessionEngineMoved();
}

void EQStore::installEditingHandlers() {
    // A selection shown from another view reaches the daemon through the draft sync; a
    // changed list, draft or solo drops the engine gain read, and the draft's change
    // reaches the drag, the compare and the band selection.
    presetsDomain.syncSelection = [this] { sync(); };
    presets.onChange([this](const std::vector<Preset>& previous) {
        ++presetsDomain.presetsChanges;
        if (previous != presets.peek()) dropEngineGain();
    });
    draft.onChange([this](const std::optional<Preset>& previous) {
        ++presetsDomain.draftChanges;
        const auto& now = draft.peek();
        if (hasDraft.peek() != now.has_value()) hasDraft.set(now.has_value());
        drag.draftChanged(previous, now);
        if (previous != now) dropEngineGain();
        compareHold.draftChanged(now);
        editingDomain.draftChanged(now);
    });
    bandSolo.soloBand.onChange([this](const std::optional<int>& previous) {
        if (previous != bandSolo.soloBand.peek()) dropEngineGain();
    });
}

void EQStore::noteBuild(const std::string& build) {
    if (zovBuild.peek() == build) return;
    zovBuild.set(build);
    std::string line = "korvel: zov build " + (build.empty() ? std::string("unknown (older zov)") : build) +
                       ", app build " + appBuild;
    if (auto mismatch = buildMismatch()) line += ": " + mismatch->english;
    log(line);
}

void EQStore::setStatus(const DeviceStatus& next) {
    const DeviceStatus& now = status.peek();
    if (next.error && now.error != next.error) analytics->capture(events::audioError(*next.error));
    if (next.outputName && now.outputName != next.outputName &&
        QString::fromStdString(*next.outputName).contains(QStringLiteral("eqmac"), Qt::CaseInsensitive))
        analytics->capture(events::eqmacDetected());
    status.set(next);
}

void EQStore::followed(const std::optional<Preset>& preset) {
    const std::optional<Preset> before = draft.peek();
    editingDomain.retireHistory(before, preset);
    draft.set(preset);
    // The daemon changed the bands of the preset on screen: the views can offer to go
    // back to what the user had.
    if (before && preset && before->id == preset->id && before->bands != preset->bands) {
        followedFrom.set(before);
        followCount.set(followCount.peek() + 1);
    }
    sessionEngineMoved();
}

void EQStore::adopt(const Preset& preset) {
    if (draft.peek() == preset) return;
    followed(preset);
    if (selectedBand.peek() && *selectedBand.peek() >= static_cast<int>(preset.bands.size()))
        selectedBand.set(std::nullopt);
}

void EQStore::savesEnded() {
    if (auto held = std::exchange(heldPreset, std::nullopt)) {
        if ((!held->revision || *held->revision > savedRevision) && draft.peek() && draft.peek()->id == held->preset.id)
            adopt(held->preset);
    }
    if (auto held = std::exchange(heldSelection, std::nullopt)) {
        const bool predatesSelection = held->revision && *held->revision < presetsDomain.selectLanded;
        if ((!held->revision || *held->revision > savedRevision) && !predatesSelection && held->id != selectedID.peek())
            select(held->id);
    }
    if (!draft.peek() || draft.peek()->id != playingPresetID()) select(selectedID.peek());
}

Task<void> EQStore::listen(std::shared_ptr<EventStream> events) {
    EventBatches batches(std::move(events), snapshots, Network::streams()->executor());
    for (;;) {
        auto batch = co_await batches.next();
        if (!batch) co_return;
        for (const Event& event : *batch) {
            try {
                follow(event.name, event.data, event.id);
            } catch (const json::CodingError& e) {
                unreadable(event.name, e);
            }
        }
    }
}

void EQStore::unreadable(const std::string& name, const std::exception& error) {
    if (unreadableLogged.insert(name).second)
        log("korvel: couldn't read zov's " + name + " event: " + decodeFailure(error));
    if (unreadableResync && !unreadableResync->done()) return;
    Executor::Duration delay{0};
    if (lastUnreadableResync) delay = *lastUnreadableResync + unreadableSpacing - main_.now();
    auto later = [](EQStore* store, Executor::Duration wait) -> Task<void> {
        if (wait > Executor::Duration::zero()) {
            auto pause = sleep(wait);
            co_await pause;  // cancelled with the store: touch nothing of it
        }
        store->unreadableResync.reset();
        store->lastUnreadableResync = store->main_.now();
        store->resync();
    };
    unreadableResync = spawn(main_, later(this, delay));
    tasks_.emplace_back(*unreadableResync);
}

void EQStore::resync() {
    if (resyncing.peek()) {
        resyncAgain.set(true);
        ++resyncAsked;
        return;
    }
    resyncing.set(true);
    tasks_.emplace_back(spawn(main_, resyncLoop()));
}

Task<void> EQStore::resyncLoop() {
    bool logged = false;   // the last pass failed and said so
    bool persist = false;  // a failed pass is retried even with no read owed
    for (;;) {
        resyncAgain.set(false);
        const std::int64_t readsBefore = readsOut;
        const std::int64_t on = gate.connection;
        std::optional<std::string> failure;
        Task<ReadOutcome> reading = reread();
        try {
            co_await std::move(reading);
        } catch (const Cancelled&) {
            throw;  // the store is going away
        } catch (const std::exception& e) {
            failure = decodeFailure(e);
        } catch (...) {
            failure = "unknown failure";
        }
        if (failure) {
            if (!logged) log("korvel: couldn't read zov's state again: " + *failure);
            // Retried each second only while the same connection lives and something waits
            // for the read; otherwise the connection loop's own full read takes over.
            const bool alive = gate.connection == on && lost != on;
            if (alive && (readsBefore > 0 || contextAssignmentsSuspended.peek() || persist)) {
                resyncAgain.set(true);
                const std::int64_t asked = resyncAsked;
                auto pause = sleep(1s);
                co_await pause;  // cancelled with the store: touch nothing of it
                if ((gate.connection != on || lost == on) && resyncAsked == asked) resyncAgain.set(false);
            }
            persist = gate.connection == on && lost != on && (readsBefore > 0 || persist);
        }
        if (!resyncAgain.peek()) break;
        logged = failure.has_value();
    }
    resyncing.set(false);
}

Task<EQStore::ReadOutcome> EQStore::reread() {
    const std::int64_t draftBefore = presetsDomain.draftChanges;
    const std::int64_t presetsBefore = presetsDomain.presetsChanges;
    const std::int64_t solosBefore = bandSolo.soloStarts;
    auto ticket = gate.take(Topic::read);
    const std::int64_t clippingBefore = sound.clippingEvents.peek();
    Read read = co_await stateAndList();
    if (gate.verdict(ticket, false) != ReplyGate::Verdict::apply) co_return ReadOutcome::stale;
    ++readsShown;
    noteBuild(read.state.build.value_or(""));
    // A clipping event that came during the read is newer than the read's report.
    if (sound.clippingEvents.peek() != clippingBefore) read.state.clipping.reset();
    // The draft changed, is edited or is being saved: this read leaves it alone.
    const bool draftKept = presetsDomain.draftChanges != draftBefore || presetsDomain.dirty.peek() ||
                           presetsDomain.saving.peek().has_value();
    const bool listNewer = !read.listRead || *read.listRead >= listRevision;
    bool listTaken = false;
    if (presetsDomain.presetsChanges == presetsBefore && listNewer) {
        std::vector<Preset> shown = read.presets;
        if (draftKept) keepDraft(shown, draft.peek(), Unlisted::appended);
        presets.set(shown);
        confirmed = byID(read.presets);
        if (read.listRead) listRevision = *read.listRead;
        listShown(read.presets, read.listRead);
        listTaken = true;
    } else if (listNewer) {
        // The list was assigned during the read; writers waiting for a list still wake.
        listShown(read.presets, read.listRead);
    }
    apply(read.state, !draftKept, bandSolo.soloStarts != solosBefore);
    contextDomain.resumeAfterRead();
    if (!draftKept && listTaken) {
        const Preset* playing = playingPreset(presets.peek(), playingPresetID());
        followed(playing ? std::optional<Preset>(*playing) : std::nullopt);
        const auto& band = selectedBand.peek();
        if (band && (!draft.peek() || *band >= static_cast<int>(draft.peek()->bands.size())))
            selectedBand.set(std::nullopt);
    }
    sound.curvesPlugins.set(read.state.plugins);
    fetchPluginCurves();
    co_await remotes.rereadRemote();
    {
        auto reading = volumes.readUnlessSending();
        try {
            co_await std::move(reading);
        } catch (const Cancelled&) {
            throw;
        } catch (...) {
            // The shown volume stays.
        }
    }
    co_await readApps();
    co_return gate.verdict(ticket, false) == ReplyGate::Verdict::apply ? ReadOutcome::applied : ReadOutcome::stale;
}

void EQStore::follow(const std::string& name, const std::string& data, std::optional<std::int64_t> revision) {
    if (name == "state") {
        EQState s = json::decode<EQState>(data);
        ++MainWork::counts.states;
        if (!s.revision) s.revision = revision;
        const auto errorsBefore = pluginErrors.peek();
        apply(s, true);
        if (pluginErrors.peek() != errorsBefore) start(fetchPluginVersions());
        if (auto ids = pluginIDs(data)) {
            for (const PluginInfo& p : hostedPlugins.peek()) ids->insert(p.id);
            listedPlugins.set(*ids);
        }
        if (s.plugins && sound.curvesPlugins.peek() != s.plugins) {
            sound.curvesPlugins.set(s.plugins);
            fetchPluginCurves();
        }
    } else if (name == "sweep_tune") {
        dropEngineGain();
        // A state that does not read is passed over; the curves are fetched either way.
        json::Value state = json::Value::parse(data, nullptr, false);
        if (!state.is_discarded()) sweepTune().adopt(state);
        fetchPluginCurves();
    } else if (name == "status") {
        DeviceStatus s = json::decode<DeviceStatus>(data);
        const DeviceStatus before = status.peek();
        setStatus(s);
        meters.readouts.statusLevel(s.running ? s.level : std::nullopt);
        if (before.sampleRate != s.sampleRate || before.outputName != s.outputName) fetchPluginCurves();
    } else if (name == "presets") {
        readHeldList();  // an earlier list goes first
        if (listEcho.hold(data, revision, listRevision, presetsDomain.savingID)) return;
        auto list = json::decode<std::vector<Preset>>(data);
        ++MainWork::counts.presets;
        followList(std::move(list), revision);
    } else if (name == "volume") {
        auto pushed = json::decode<std::optional<Volume>>(data);
        volumes.pushed(pushed);
        const auto& p = plugins.peek();
        if (p && p->loudness && p->loudness->enabled.value_or(false)) fetchPluginCurves();
    } else if (name == "remote") {
        remotes.setRemote(json::decode<Remote>(data));
        gate.saw(Topic::remote);
    } else if (name == "streaming") {
        remotes.adoptPlayback(json::decode<StreamingPlayback>(data).settings);
        gate.saw(Topic::playback);
    } else if (name == "analytics") {
        if (auto event = events::phone(data)) analytics->capture(*event);
    } else if (name == "clipping") {
        Clipping c = json::decode<Clipping>(data);
        sound.clippingCame(c);
        clippingNotifier().saw(c);
    } else if (name == "now_playing") {
        // The daemon sends null while nothing plays.
        auto playing = json::decode<std::optional<NowPlayingFormat>>(data);
        playback.adoptNowPlaying(std::move(playing));
        gate.saw(Topic::nowPlaying);
    } else if (name == "apps") {
        appVolumes.pushed(json::decode<Apps>(data));
    } else if (name == "sync") {
        followSync(data);
    } else if (name == "refetch") {
        resync();
    }
}

void EQStore::followList(std::vector<Preset> list, std::optional<std::int64_t> revision) {
    if (revision) {
        if (listRevision > *revision) return;  // an older list
        listRevision = *revision;
        listEcho.listed(list, *revision);
    } else {
        listEcho.forget();
    }
    auto known = byID(presets.peek());
    for (const Preset& p : list) {
        auto it = known.find(p.id);
        if (it != known.end() && changedContent(it->second, p)) ++listedChanges[p.id];
    }
    presets.set(list);
    confirmed = byID(list);
    listShown(list, revision);
    if (const auto& sync = cloud.peek(); sync && sync->core) sync->core->localChanged();
    if (headphones.correctionPreset() != presetsDomain.correctionFetched.peek()) fetchPluginCurves();
    if (const Preset* playing = playingPreset(list, playingPresetID())) {
        if (revision && savedRevision >= *revision) {
            // The save's reply already showed it.
        } else if (presetsDomain.saving.peek() || presetsDomain.dirty.peek()) {
            heldPreset = PresetsDomain::HeldPreset{*playing, revision};  // taken up when the save ends
        } else {
            adopt(*playing);
        }
    }
}

void EQStore::readHeldList() {
    auto held = listEcho.take();
    if (!held) return;
    try {
        auto list = json::decode<std::vector<Preset>>(held->text);
        ++MainWork::counts.presets;
        followList(std::move(list), held->revision);
    } catch (const json::CodingError& e) {
        unreadable("presets", e);
    }
}

void EQStore::saveAnswered(const std::optional<Preset>& stored, std::optional<std::int64_t> revision) {
    if (auto made = listEcho.answered(stored, revision, listRevision)) {
        followList(std::move(made->first), made->second);
        return;
    }
    readHeldList();
}

}  // namespace korvel::app
