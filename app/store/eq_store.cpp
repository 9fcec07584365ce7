#include "app/store/eq_store.h"

#include <limits>
#include <regex>

#include <QCoreApplication>
#include <QUuid>

#include "app/client/network.h"
#include "app/client/zov_error.h"
#include "app/shell/live_effects.h"
#include "app/shell/updates.h"
#include "app/shell/user_folders.h"
#include "app/store/pasteboard.h"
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

}  // namespace

EQStore::EQStore(ZovClient client, Executor& main, std::shared_ptr<Defaults> defaultsIn, LiveEffects liveIn,
                 Secrets secrets, std::function<std::shared_ptr<SeenMusic>()> historyIn,
                 std::shared_ptr<const UserFolders> foldersIn, ServiceMakers makers)
    : drag(DragHolder::Store{
          [this]() -> const std::optional<Preset>& { return draft.peek(); },
          [this]() -> std::optional<Preset> {
              const Preset* p = playingPreset(presets.peek(), playingPresetID());
              return p ? std::optional<Preset>(*p) : std::nullopt;
          },
          [this] { return canUndo(); }, [this] { return canRedo(); }, [this] { return hasChanges(); },
          [this] { return canCompare(); }, [this] { return sessionStarts; },
          [this] { return heldOrder.peek().has_value(); }, [this] { heldOrder.set(std::nullopt); },
          [this] { return std::chrono::duration<double>(main_.now().time_since_epoch()).count(); }}),
      defaults(std::move(defaultsIn)),
      live(std::move(liveIn)),
      levels([&main] { return main.now(); }),
      client_(std::move(client)),
      main_(main) {
    auditionOwner = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
    updates = std::make_shared<InertUpdates>();
    importPasteboard = Pasteboard::general();
    history = std::move(historyIn);
    folders = std::move(foldersIn);
    drag.pointerHeld = [this] { return pointerHeld(); };
    log = [](const std::string& line) { appLog(line); };
    appBuild = appBuildID();
    quit = [] {
        if (QCoreApplication::instance()) QCoreApplication::quit();
    };
    startRelauncher = [this] { live.startRelauncher(); };
    // The account keeps its sessions in the secrets' session store and sends through `live`.
    std::shared_ptr<Account> made = makers.account ? makers.account(secrets.sessions, live) : nullptr;
    readDefaults();
    installJudge();
    installCoreHandlers();
    installPluginHandlers();
    installVolumeHandlers();
    installEditingHandlers();
    installMessageHooks();
    installToneHandlers();
    installWindowHandlers();
    installOutputHandlers();
    installNotifierHooks();
    streamingPlayer = makers.streamingPlayer(client_, secrets, live);
    volumeKeys = makers.volumeKeys();
    volumeKeys->access = AccessibilityAccess::over(live);
    volumeKeys->setDefaults(defaults);
    installAccountHooks(std::move(made));
    analytics->dailyState = [this, alive = alive_]() -> std::optional<AnalyticsEvent> {
        if (!*alive) return std::nullopt;
        return eqState();
    };
}

EQStore::~EQStore() { *alive_ = false; }

const std::string& EQStore::playingPresetID() const {
    return overlay.peek() ? overlay.peek()->preset : selectedID.peek();
}

Task<void> EQStore::run() {
    if (!seenMusic && history) seenMusic = history();
    for (;;) {
        if ((co_await currentToken()).cancelled()) co_return;
        std::exception_ptr failure;
        Task<void> reading = refresh();
        try {
            co_await std::move(reading);
        } catch (const Cancelled&) {
            throw;
        } catch (...) {
            failure = std::current_exception();
        }
        if (!failure) {
            connection.set(Connection{Connection::State::connected, {}});
            Task<void> following = listen(client_.events("/events"));
            try {
                co_await std::move(following);
                if (connection.peek().state == Connection::State::connected)
                    connection.set(Connection{Connection::State::connecting, {}});
            } catch (const Cancelled&) {
                throw;
            } catch (...) {
                failure = std::current_exception();
            }
        }
        if (failure) {
            lose();
            std::string why;
            try {
                std::rethrow_exception(failure);
            } catch (const std::exception& e) {
                why = e.what();
            } catch (...) {
                why = "unknown failure";
            }
            if (connection.peek().state == Connection::State::connected)
                connection.set(Connection{Connection::State::connecting, {}});
            else
                connection.set(Connection::unreachable(why));
        }
        auto pause = sleep(1s);
        try {
            co_await pause;
        } catch (const Cancelled&) {
            co_return;
        }
    }
}

void EQStore::lose() {
    gate.saw(Topic::gain);
    volume.set(std::nullopt);
    remote.set(std::nullopt);
    playbackSettings.set(std::nullopt);
    apps.set(std::nullopt);
}

Task<EQStore::Read> EQStore::stateAndList() {
    // Requests are made before they are awaited: g++ 12 destroys the arguments of a call
    // inside a `co_await` expression twice.
    auto stateRead = client_.revisioned<EQState>("GET", "/state");
    auto state = co_await std::move(stateRead);
    auto listRead = client_.revisioned<std::vector<Preset>>("GET", "/presets");
    auto list = co_await std::move(listRead);
    co_return Read{std::move(state.reply), std::move(list.reply), list.revision};
}

Task<void> EQStore::refresh() {
    const std::int64_t draftChangesBefore = draftChanges;
    const std::int64_t soloStartsBefore = soloStarts;
    stateRevision = -1;
    listRevision = -1;
    toneRevision = -1;
    outputRevision = -1;
    // The assignments of this read are taken whatever their revision; their writes wait
    // for it.
    contextAssignments.modify([](ContextEQAssignments& a) { a.revision = -1; });
    contextAssignmentsSuspended.set(true);
    heldTone.reset();
    heldSelection.reset();
    engineSelected.reset();
    for (auto& [path, hold] : pluginHolds) {
        hold.landed = -1;
        hold.held.reset();
        hold.keyed.reset();
        if (hold.sending) hold.reconnected = true;
    }
    gate.connection += 1;
    auto ticket = gate.take(Topic::read);
    dropEngineGain();
    releaseCompare();
    if (keySync && keySync->keys) keySync->keys->adopted.reset();
    syncAdopting = false;
    const std::int64_t clippingBefore = clippingEvents.peek();
    Read read = co_await stateAndList();
    if (gate.verdict(ticket, false) != ReplyGate::Verdict::apply) co_return;
    ++readsShown;
    const bool listCurrent = !read.listRead || *read.listRead >= listRevision;
    // A draft with local edits, or one changed during the read, is kept.
    const std::optional<Preset> kept =
        dirty.peek() || draftChanges != draftChangesBefore ? draft.peek() : std::nullopt;
    if (listCurrent) {
        std::vector<Preset> shown = read.presets;
        if (kept && !kept->builtin)
            for (Preset& p : shown)
                if (p.id == kept->id) p = *kept;  // the daemon's copy stays in `confirmed`
        presets.set(shown);
        confirmed = byID(read.presets);
        if (read.listRead) listRevision = *read.listRead;
        listShown(read.presets, read.listRead);
    }
    // A clipping event that came during the read is newer than the read's report.
    if (clippingEvents.peek() != clippingBefore) read.state.clipping.reset();
    apply(read.state, !kept, soloStarts != soloStartsBefore);
    resumeContextAssignmentsAfterRead();
    noteBuild(read.state.build.value_or(""));
    if (listCurrent && !kept) {
        const Preset* playing = playingPreset(read.presets, playingPresetID());
        const std::optional<Preset> found = playing ? std::optional<Preset>(*playing) : std::nullopt;
        retireHistory(draft.peek(), found);
        draft.set(found);
        sessionEngineMoved();
    }
    co_await sideReads();
    if (gate.verdict(ticket, false) == ReplyGate::Verdict::apply) fetchPluginCurves();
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
    if (gate.verdict(ticket, failed) != ReplyGate::Verdict::apply) throw ReplyGate::Dropped();
    co_return value;
}

Task<void> EQStore::sideReads() {
    // Each read is guarded by its own ticket: a newer read or a reconnect drops it.
    // Volume: a failure leaves the old value; 503 and 409 mean no volume at all.
    {
        auto ticket = gate.take(Topic::volume);
        std::optional<std::optional<Volume>> read;
        auto request = client_.revisioned<Volume>("GET", "/volume");
        try {
            auto got = co_await std::move(request);
            read = std::optional<Volume>(std::move(got.reply));
        } catch (const ZovError& e) {
            if (e.status == 503 || e.status == 409) read = std::optional<Volume>();
        } catch (const Cancelled&) {
            throw;
        } catch (...) {
        }
        if (read && gate.verdict(ticket, false) == ReplyGate::Verdict::apply) volume.set(*read);
    }
    auto remoteRead = sideRead<Remote>("/remote", Topic::remote);
    try {
        if (auto r = co_await std::move(remoteRead)) setRemote(*r);
    } catch (const ReplyGate::Dropped&) {
    }
    auto playbackRead = sideRead<StreamingPlayback>("/streaming", Topic::playback);
    try {
        auto playback = co_await std::move(playbackRead);
        playbackSettings.set(playback ? std::optional(playback->settings) : std::nullopt);
    } catch (const ReplyGate::Dropped&) {
    }
    const auto& p = plugins.peek();
    if (p && (p->dacSync || p->contextEQ)) {
        auto playingRead = sideRead<std::optional<NowPlayingFormat>>("/now-playing", Topic::nowPlaying);
        try {
            auto playing = co_await std::move(playingRead);
            nowPlaying.set(playing ? *playing : std::nullopt);
        } catch (const ReplyGate::Dropped&) {
        }
    }
    co_await readApps();
    if (appsOwed) retryApps();
    co_await fetchPluginVersions();
}

void EQStore::listShown(const std::vector<Preset>& list, std::optional<std::int64_t> revision) {
    (void)list;
    (void)revision;
    listedOn_ = gate.connection;
    std::vector<Completion<void>> waiting = std::move(listWaiters_);
    listWaiters_.clear();
    for (auto& w : waiting) w.resolve();
}

Task<void> EQStore::currentList() {
    if (listedOn_ == gate.connection) co_return;
    Async<void> listed([this](Completion<void> done, Executor&) {
        listWaiters_.push_back(done);
        return std::function<void()>();
    });
    co_await listed;
}

void EQStore::apply(const EQState& s, bool followingSelection, bool soloSince) {
    if (s.status) setStatus(*s.status);
    if (s.clipping && clipping.peek() != s.clipping) clipping.set(s.clipping);
    if (s.audition && s.audition->owner == auditionOwner) {
        // The daemon plays this application's own audition.
        auditionInstalled = main_.now();
        if (!soloBand.peek()) {
            startOwing();
            sendAuditions();
        }
    } else if (!auditioning.peek() && !soloSince && soloBand.peek()) {
        soloBand.set(std::nullopt);
    }
    if (s.revision && *s.revision < stateRevision) return;  // older than what is shown
    if (!s.enabled && !soloSince && soloBand.peek()) soloBand.set(std::nullopt);
    stateCame(s);
    if (s.revision) stateRevision = *s.revision;
    engineSelected = HeldSelection{s.selected, s.revision};
    if (s.plugins || s.overlay) overlay.set(s.overlay);
    enabled.set(s.enabled);
    if (s.advanced) advanced.set(*s.advanced);
    if (s.plugins) {
        Plugins shown = mergePlugins(*s.plugins, s.revision);
        const std::optional<ToneSettings> currentTone = plugins.peek() ? plugins.peek()->tone : std::nullopt;
        if (shown.tone) {
            const bool newer = !s.revision || toneRevision < *s.revision;
            if (newer && toneSending) {
                heldTone = HeldTone{shown.tone, s.revision};
                shown.tone = currentTone;
            } else if (!newer) {
                shown.tone = currentTone;
            }
            if (shown.tone != currentTone) toneReplaced.set(toneReplaced.peek() + 1);
        }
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
        if (!s.revision || *s.revision >= outputRevision) {
            if (s.revision) outputRevision = *s.revision;
            if (output.peek() != s.output) {
                output.set(s.output);
                fetchPluginCurves();
            }
        }
    }
    if (const auto& sync = cloud.peek(); sync && sync->core) sync->core->localChanged();
    if (!followingSelection) return;
    if (dirty.peek() || saving.peek()) {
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
    draftSelects.set(true);
    selectedID.set(id);
    selectedBand.set(std::nullopt);
    const Preset* p = playingPreset(presets.peek(), playingPresetID());
    draft.set(p ? std::optional<Preset>(*p) : std::nullopt);
    if (draft.peek() && !lastSelected.peek().contains(draft.peek()->kind))
        lastSelected.modify([&](auto& last) { last[draft.peek()->kind] = draft.peek()->id; });
    sessionEngineMoved();
}

void EQStore::startSession() {
    drag.endDrag();
    if (!editorOpen || !draft.peek()) return;
    ++sessionStarts;
    session.set(EditSession::start(true, draft.peek()));
}

void EQStore::sessionEngineMoved() {
    if (!editorOpen) return;
    const auto& s = session.peek();
    if (!s || !draft.peek() || s->plays != draft.peek()->id) startSession();
}

void EQStore::noteBuild(const std::string& build) {
    if (zovBuild.peek() == build) return;
    zovBuild.set(build);
    std::string line = "korvel: zov build " + (build.empty() ? std::string("unknown (older zov)") : build) +
                       ", app build " + appBuild;
    if (auto mismatch = buildMismatch()) line += ": " + mismatch->english;
    log(line);
}

void EQStore::retireHistory(const std::optional<Preset>& old, const std::optional<Preset>& now) {
    if (!old || !now || old->id != now->id || *old == *now) return;
    auto retire = [&](Observed<std::map<Kind, std::vector<UndoStep>>>& stacks) {
        stacks.modify([&](auto& all) {
            auto& steps = all[now->kind];
            std::erase_if(steps, [](const UndoStep& step) { return !step.copy; });
        });
    };
    retire(undoStacks);
    retire(redoStacks);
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
    if (draft.peek() == preset) return;
    retireHistory(draft.peek(), preset);
    followedFrom.set(draft.peek());
    draft.set(preset);
    followCount.set(followCount.peek() + 1);
    sessionEngineMoved();
}

void EQStore::adopt(const Preset& preset) {
    if (draft.peek() == preset) return;
    followed(preset);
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
    if (unreadableLogged_.insert(name).second)
        log("korvel: couldn't read zov's " + name + " event: " + decodeFailure(error));
    if (unreadableResync_ && !unreadableResync_->done()) return;
    Executor::Duration delay{0};
    if (lastUnreadableResync_) delay = *lastUnreadableResync_ + unreadableSpacing - main_.now();
    auto later = [](EQStore* store, Executor::Duration wait) -> Task<void> {
        if (wait > Executor::Duration::zero()) {
            auto pause = sleep(wait);
            co_await pause;  // cancelled with the store: touch nothing of it
        }
        store->lastUnreadableResync_ = store->main_.now();
        store->resync();
    };
    unreadableResync_ = spawn(main_, later(this, delay));
    tasks_.emplace_back(*unreadableResync_);
}

void EQStore::resync() {
    if (resyncing_) {
        resyncAgain_ = true;
        return;
    }
    resyncing_ = true;
    tasks_.emplace_back(spawn(main_, resyncLoop()));
}

Task<void> EQStore::resyncLoop() {
    do {
        resyncAgain_ = false;
        Task<void> reading = refresh();
        try {
            co_await std::move(reading);
        } catch (const Cancelled&) {
            throw;  // the store is going away
        } catch (...) {
            // The connection loop notices a lost daemon by itself.
        }
    } while (resyncAgain_);
    resyncing_ = false;
}

void EQStore::follow(const std::string& name, const std::string& data, std::optional<std::int64_t> revision) {
    if (name == "state") {
        EQState s = json::decode<EQState>(data);
        if (!s.revision) s.revision = revision;
        auto errorsBefore = pluginErrors.peek();
        apply(s, true);
        if (auto ids = pluginIDs(data)) {
            for (const PluginInfo& p : hostedPlugins.peek()) ids->insert(p.id);
            listedPlugins.set(*ids);
        }
        (void)errorsBefore;
    } else if (name == "status") {
        DeviceStatus s = json::decode<DeviceStatus>(data);
        setStatus(s);
        levels.statusLevel(s.running ? s.level : std::nullopt);
    } else if (name == "presets") {
        auto list = json::decode<std::vector<Preset>>(data);
        if (revision) {
            if (listRevision > *revision) return;  // an older list
            listRevision = *revision;
        }
        auto known = byID(presets.peek());
        for (const Preset& p : list) {
            auto it = known.find(p.id);
            if (it != known.end() && changedContent(it->second, p)) ++listedChanges[p.id];
        }
        presets.set(list);
        confirmed = byID(list);
        listShown(list, revision);
        if (const Preset* playing = playingPreset(list, playingPresetID())) adopt(*playing);
    } else if (name == "volume") {
        auto pushed = json::decode<std::optional<Volume>>(data);
        if (volumeSending.peek())
            volumeIgnored.set(pushed);  // the volume sender settles it
        else
            volume.set(pushed);
    } else if (name == "remote") {
        setRemote(json::decode<Remote>(data));
        gate.saw(Topic::remote);
    } else if (name == "streaming") {
        playbackSettings.set(json::decode<StreamingPlayback>(data).settings);
        gate.saw(Topic::playback);
    } else if (name == "clipping") {
        Clipping c = json::decode<Clipping>(data);
        if (clippingEvents.peek() < std::numeric_limits<std::int64_t>::max())
            clippingEvents.set(clippingEvents.peek() + 1);
        clippingAt.set(clock());
        if (clipping.peek() != c) clipping.set(c);
        clippingNotifier().saw(c);
    } else if (name == "now_playing") {
        // The daemon sends null while nothing plays.
        auto playing = json::decode<std::optional<NowPlayingFormat>>(data);
        if (nowPlaying.peek() != playing) nowPlaying.set(playing);
        gate.saw(Topic::nowPlaying);
    } else if (name == "apps") {
        Apps a = json::decode<Apps>(data);
        gate.saw(Topic::apps);
        if (appsPosting.peek()) {
            appsOwed = true;
        } else {
            apps.set(a);
            appsOwed = false;
        }
    } else if (name == "refetch") {
        resync();
    }
}

}  // namespace korvel::app
