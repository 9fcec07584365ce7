#include "app/store/state_merge.h"

#include <algorithm>

#include "app/store/domains/apps_domain.h"
#include "app/store/domains/band_solo.h"
#include "app/store/domains/compare_hold.h"
#include "app/store/domains/context_domain.h"
#include "app/store/domains/editing_domain.h"
#include "app/store/domains/headphones_domain.h"
#include "app/store/domains/health_domain.h"
#include "app/store/domains/levels_domain.h"
#include "app/store/domains/measurements_domain.h"
#include "app/store/domains/notices_domain.h"
#include "app/store/domains/playback_domain.h"
#include "app/store/domains/plugins_domain.h"
#include "app/store/domains/preset_following.h"
#include "app/store/domains/presets_domain.h"
#include "app/store/domains/remote_domain.h"
#include "app/store/domains/sound_domain.h"
#include "app/store/domains/sync_domain.h"
#include "app/store/domains/volume_domain.h"
#include "app/store/drag_hold.h"
#include "app/store/main_work.h"
#include "app/usage/analytics.h"
#include "app/wire/plugins.h"

namespace korvel::app {

using Topic = ReplyGate::Topic;

// What a "refetch" names: the event that was too long to send.
struct RefetchNotice {
    std::optional<std::string> event;
};

namespace json {
KORVEL_APP_KEYS(RefetchNotice, key("event", &T::event));
}  // namespace json

namespace {

// Differs from `incoming` other than by a preamp the daemon chose itself.
bool changedContent(Preset known, const Preset& incoming) {
    if (known.autoPreamp && incoming.autoPreamp) known.global = incoming.global;
    return !(known == incoming);
}

}  // namespace

StateMerge::StateMerge(StoreShared& shared, Domains domains, Around around)
    : shared_(shared), d_(domains), around_(std::move(around)) {}

void StateMerge::readStarting() {
    listEcho_.dropRefetch();
    readHeldList();
    listEcho_.forget();
    stateRevision = -1;
    if (shared_.client().seen) shared_.client().seen->forget();
    listRevision = -1;
    savedRevision = -1;
    d_.following.readStarting();
    // The revision a switch landed at was the ended connection's: a restarted daemon
    // counts from its own start, and its state is never held against the old number.
    switchLanded_ = -1;
    heldSwitch_.reset();
}

void StateMerge::switchEnded(std::optional<std::int64_t> revision) {
    --switchesSent_;
    if (revision) switchLanded_ = std::max(switchLanded_, *revision);
    // A state held while the switch was on its way that the daemon published after it took
    // the switch (another client switched since) is shown now; no event brings it again.
    const auto held = std::exchange(heldSwitch_, std::nullopt);
    if (switchesSent_ > 0) {
        heldSwitch_ = held;
    } else if (held && revision && held->revision > switchLanded_) {
        switchCame(held->enabled);
    }
}

void StateMerge::switchCame(bool enabled) {
    if (!d_.health.enabledCame(enabled) && d_.notices.followEnabled)
        d_.notices.followEnabled();  // the reminder looks again at every snapshot
}

void StateMerge::installDraftHandlers() {
    // A selection shown from another view reaches the daemon through the draft sync; a
    // changed list, draft, auto preset or solo drops the engine gain read, and the draft's change
    // reaches the drag, the compare and the band selection.
    PresetsDomain& p = d_.presets;
    p.whenListChanges([this](const PresetList& previous) {
        const PresetList& now = d_.presets.presets().peek();
        listReader_->shown(now);
        if (previous != now) d_.volumes.dropEngineGain();
    });
    p.whenDraftChanges([this](const std::optional<Preset>& previous) {
        const auto& now = d_.presets.draft().peek();
        around_.drag.draftChanged(previous, now);
        if (previous != now) d_.volumes.dropEngineGain();
        d_.compare.draftChanged(now);
        d_.editing.draftChanged(now);
    });
    p.whenOverlayChanges([this](const std::optional<ContextOverlay>& previous) {
        if (previous != d_.presets.overlay().peek()) d_.volumes.dropEngineGain();
    });
    d_.solo.followSoloBand([this](const std::optional<int>& previous) {
        if (previous != d_.solo.soloBand().peek()) d_.volumes.dropEngineGain();
    });
}

Plugins StateMerge::mergePlugins(Plugins daemon, std::optional<std::int64_t> revision) {
    // The auto-preset assignments, unless the snapshot is older than the ones held.
    daemon.contextEQ = d_.context.adopt(daemon.contextEQ, revision);
    // A synced setting the adopted key ledger still uploads counts as a write in flight.
    const SyncKeyApplier* keys = d_.syncs.adoptedKeys();
    return d_.plugins.settingsCame(daemon, revision, [keys](SyncField field) {
        if (!keys) return false;
        auto it = keys->ledger.keys.find(SyncTarget::setting(field));
        return it != keys->ledger.keys.end() && it->second.pending && it->second.upload;
    });
}

void StateMerge::apply(const EQState& s, bool followingSelection, bool soloSince) {
    PresetsDomain& p = d_.presets;
    const auto& plugins = d_.plugins.plugins();
    if (s.status) setStatus(*s.status);
    d_.sound.clippingStated(s.clipping);
    d_.solo.reported(s.audition, soloSince);
    if (s.revision && *s.revision < stateRevision) return;  // older than what is shown
    if (!s.enabled && !soloSince && d_.solo.soloBand().peek()) d_.solo.soloGone();
    d_.volumes.stateCame(s);
    if (s.revision) stateRevision = *s.revision;
    engineSelected = HeldSelection{s.selected, s.revision};
    // A snapshot repeats most of what is shown (a drag's every save brings one): a value
    // it leaves as it was is not set again, so nothing bound to it runs for it.
    if (s.plugins || s.overlay) p.overlayCame(s.overlay);
    const bool switchHeld = switchesSent_ > 0 || (s.revision && *s.revision < switchLanded_);
    if (!switchHeld) {
        heldSwitch_.reset();
        switchCame(s.enabled);
    } else if (s.revision) {
        // Kept: it may be newer than the switch, whose answer can come after it.
        heldSwitch_ = HeldSwitch{s.enabled, *s.revision};
    }
    if (s.advanced) d_.sound.advancedCame(*s.advanced);
    if (s.plugins) {
        Plugins shown = mergePlugins(*s.plugins, s.revision);
        const std::optional<ToneSettings> currentTone = plugins.peek() ? plugins.peek()->tone : std::nullopt;
        shown.tone = d_.sound.toneCame(shown.tone, currentTone, s.revision);
        if (plugins.peek() != shown) d_.plugins.showSettings(shown);
    }
    if (s.pluginErrors && d_.plugins.pluginErrors().peek() != *s.pluginErrors) {
        d_.volumes.dropEngineGain();
        d_.plugins.errorsCame(*s.pluginErrors);
    }
    if (s.plugins) {
        d_.health.storedStateCame(s);
        d_.sound.outputCame(s.output, s.revision);
    }
    if (const auto& sync = d_.syncs.cloud().peek(); sync && sync->core) sync->core->localChanged();
    if (!followingSelection) return;
    // Older than the newest selection sent: the daemon played that one since.
    if (s.revision && *s.revision < d_.following.selectLanded()) return;
    if (p.dirty().peek() || p.saving().peek()) {
        // An unsaved edit keeps the local selection; the daemon's waits here.
        if (p.selectedID().peek() == s.selected)
            heldSelection.reset();
        else
            heldSelection = HeldSelection{s.selected, s.revision};
        return;
    }
    if (p.selectedID().peek() != s.selected || !p.draft().peek() || p.draft().peek()->id != p.playingPresetID())
        select(s.selected);
}

void StateMerge::select(const std::string& id) {
    d_.presets.followSelected(id);
    d_.editing.clearBandSelection();
    d_.presets.showPlaying();
    d_.editing.sessionEngineMoved();
}

void StateMerge::noteBuild(const std::string& build) {
    if (!d_.health.buildCame(build)) return;
    std::string line = "korvel: zov build " + (build.empty() ? std::string("unknown (older zov)") : build) +
                       ", app build " + d_.health.appBuild();
    if (auto mismatch = d_.health.buildMismatch()) line += ": " + mismatch->english;
    shared_.logLine(line);
}

void StateMerge::setStatus(const DeviceStatus& next) { d_.health.statusCame(next); }

void StateMerge::followed(const std::optional<Preset>& preset) {
    PresetsDomain& p = d_.presets;
    const std::optional<Preset> before = p.draft().peek();
    d_.editing.retireHistory(before, preset);
    p.showDraft(preset);
    // The daemon changed the bands of the preset on screen.
    if (before && preset && before->id == preset->id && before->bands != preset->bands) d_.following.followedOver(before);
    d_.editing.sessionEngineMoved();
}

void StateMerge::adopt(const Preset& preset) {
    if (d_.presets.draft().peek() == preset) return;
    followed(preset);
    const auto& selectedBand = d_.editing.selectedBand().peek();
    if (selectedBand && *selectedBand >= static_cast<int>(preset.bands.size())) d_.editing.clearBandSelection();
}

void StateMerge::savesEnded() {
    PresetsDomain& p = d_.presets;
    if (auto held = d_.following.takeHeldPreset()) {
        if ((!held->revision || *held->revision > savedRevision) && p.draft().peek() &&
            p.draft().peek()->id == held->preset.id)
            adopt(held->preset);
    }
    if (auto held = std::exchange(heldSelection, std::nullopt)) {
        const bool predatesSelection = held->revision && *held->revision < d_.following.selectLanded();
        if ((!held->revision || *held->revision > savedRevision) && !predatesSelection &&
            held->id != p.selectedID().peek())
            select(held->id);
    }
    if (!p.draft().peek() || p.draft().peek()->id != p.playingPresetID()) select(p.selectedID().peek());
}

const StateMerge::Events& StateMerge::events() {
    // Each event reaches the domain it concerns, which takes its own slice of it; a row
    // whose payload does not decode throws before it changes anything.
    static const Events table{
        {"state", [](StateMerge& m, const std::string& data, Revision revision) { m.followState(data, revision); }},
        {"sweep_tune",
         [](StateMerge& m, const std::string& data, Revision) {
             m.d_.volumes.dropEngineGain();
             // The curves are fetched whether the session's state reads or not.
             m.d_.measurements.sweepTuneCame(data);
             m.d_.sound.fetchPluginCurves();
         }},
        {"status", [](StateMerge& m, const std::string& data, Revision) { m.followStatus(data); }},
        {"presets", [](StateMerge& m, const std::string& data, Revision revision) { m.followPresets(data, revision); }},
        {"volume",
         [](StateMerge& m, const std::string& data, Revision) {
             m.d_.volumes.volumeCame(data);
             const auto& p = m.d_.plugins.plugins().peek();
             if (p && p->loudness && p->loudness->enabled.value_or(false)) m.d_.sound.fetchPluginCurves();
         }},
        {"remote", [](StateMerge& m, const std::string& data, Revision) { m.d_.remotes.remoteCame(data); }},
        {"streaming", [](StateMerge& m, const std::string& data, Revision) { m.d_.remotes.streamingCame(data); }},
        {"analytics",
         [](StateMerge& m, const std::string& data, Revision) {
             if (auto event = events::phone(data)) m.shared_.usage().capture(*event);
         }},
        {"clipping",
         [](StateMerge& m, const std::string& data, Revision) {
             Clipping c = json::decode<Clipping>(data);
             m.d_.sound.clippingCame(c);
             m.d_.notices.clippingNotifier().saw(c);
         }},
        {"now_playing",
         [](StateMerge& m, const std::string& data, Revision) {
             m.d_.playback.nowPlayingCame(data);
             m.shared_.replyGate().saw(Topic::nowPlaying);
         }},
        {"apps", [](StateMerge& m, const std::string& data, Revision) { m.d_.apps.appsCame(data); }},
        {"sync", [](StateMerge& m, const std::string& data, Revision) { m.d_.syncs.followSync(data); }},
        {"refetch", [](StateMerge& m, const std::string& data, Revision revision) { m.followRefetch(data, revision); }},
    };
    return table;
}

void StateMerge::follow(const std::string& name, const std::string& data, std::optional<std::int64_t> revision) {
    const Events& table = events();
    if (auto row = table.find(name); row != table.end()) row->second(*this, data, revision);
}

void StateMerge::followState(const std::string& data, std::optional<std::int64_t> revision) {
    EQState s = json::decode<EQState>(data);
    ++MainWork::counts.states;
    if (!s.revision) s.revision = revision;
    const auto errorsBefore = d_.plugins.pluginErrors().peek();
    apply(s, true);
    if (d_.plugins.pluginErrors().peek() != errorsBefore) shared_.start(d_.plugins.fetchPluginVersions());
    if (auto ids = pluginIDs(data)) d_.plugins.listedCame(std::move(*ids));
    SoundDomain& sound = d_.sound;
    if (s.plugins && sound.curvesPlugins().peek() != s.plugins) sound.curvesFor(s.plugins);
}

void StateMerge::followStatus(const std::string& data) {
    DeviceStatus s = json::decode<DeviceStatus>(data);
    const DeviceStatus before = d_.health.status().peek();
    setStatus(s);
    d_.levels.statusLevel(s.running ? s.level : std::nullopt);
    if (before.sampleRate != s.sampleRate || before.outputName != s.outputName) d_.sound.fetchPluginCurves();
}

void StateMerge::followDecoded(const std::string& name, const std::string& data, std::any& decoded,
                               std::optional<std::int64_t> revision) {
    if (auto* failure = std::any_cast<std::exception_ptr>(&decoded)) std::rethrow_exception(*failure);
    if (auto* list = std::any_cast<ReadPresetList>(&decoded); list && name == "presets") {
        followPresets({}, std::move(*list), revision);
        return;
    }
    follow(name, data, revision);
}

std::optional<std::int64_t> StateMerge::echoAwaited() const {
    return listEcho_.awaited(listRevision, d_.presets.savingID());
}

void StateMerge::followPresets(const std::string& data, std::optional<std::int64_t> revision) {
    followPresets(data, std::nullopt, revision);
}

void StateMerge::followPresets(const std::string& data, std::optional<ReadPresetList> decoded,
                               std::optional<std::int64_t> revision) {
    readHeldList();  // an earlier list goes first
    // The list of a save already answered is made from its answer.
    if (auto made = listEcho_.came(revision, listRevision)) {
        followList(std::move(made->first), made->second);
        return;
    }
    if (decoded) {
        if (listEcho_.hold(std::move(*decoded), revision, listRevision, d_.presets.savingID())) return;
        followList(std::move(*decoded), revision);
        return;
    }
    if (listEcho_.hold(data, revision, listRevision, d_.presets.savingID())) return;
    ReadPresetList list = listReader_->read(data);
    ++MainWork::counts.presets;
    followList(std::move(list), revision);
}

void StateMerge::followList(ReadPresetList read, std::optional<std::int64_t> revision) {
    PresetsDomain& p = d_.presets;
    if (revision && listRevision > *revision) return;  // an older list
    const PresetList& known = p.presets().peek();
    PresetListChange change = read.changeFrom(known);
    const PresetList& list = read.list;
    // The list to make the next from is this one with the shown rows it took: the next
    // save's answer is shown as one row replaced in it, the next list is made from it the
    // same way, and the two are then compared by those rows alone.
    if (revision) {
        listRevision = *revision;
        listEcho_.listed(list, *revision);
    } else {
        listEcho_.forget();
    }
    // Only a preset the list changed can have changed content.
    for (const std::string& id : change.changed) {
        const Preset* was = known.find(id);
        const Preset* now = list.find(id);
        if (was && now && changedContent(*was, *now)) d_.following.listedChanged(id);
    }
    p.showList(list, list, std::move(change));
    listShown(list, revision);
    if (const auto& sync = d_.syncs.cloud().peek(); sync && sync->core) sync->core->localChanged();
    if (d_.headphones.correctionPreset() != d_.headphones.corrections().fetched().peek()) d_.sound.fetchPluginCurves();
    if (const Preset* playing = playingPreset(list, p.playingPresetID())) {
        if (revision && savedRevision >= *revision) {
            // The save's reply already showed it.
        } else if (p.saving().peek() || p.dirty().peek()) {
            d_.following.holdPlaying({*playing, revision});  // taken up when the save ends
        } else {
            adopt(*playing);
        }
    }
}

void StateMerge::followRefetch(const std::string& data, std::optional<std::int64_t> revision) {
    std::optional<RefetchNotice> notice;
    try {
        notice = json::decode<RefetchNotice>(data);
    } catch (const json::CodingError&) {
    }
    // The list of the store's own save, too long to send, is made from its answer as an
    // event's would be: read again, it would cost a whole list for each step of a drag.
    if (notice && notice->event == "presets" && revision) {
        readHeldList();
        if (auto made = listEcho_.came(revision, listRevision)) {
            followList(std::move(made->first), made->second);
            return;
        }
        if (listEcho_.holdRefetch(revision, listRevision, d_.presets.savingID())) return;
    }
    around_.resync();
}

void StateMerge::readHeldList() {
    auto held = listEcho_.take();
    if (!held) return;
    if (held->refetch) {
            around_.resync();  // its list was not sent: read it
        return;
    }
    if (held->list) {
        followList(std::move(*held->list), held->revision);
        return;
    }
    try {
        ReadPresetList list = listReader_->read(held->text);
        ++MainWork::counts.presets;
        followList(std::move(list), held->revision);
    } catch (const json::CodingError& e) {
        around_.unreadable("presets", e);
    }
}

void StateMerge::saveAnswered(const std::optional<Preset>& stored, std::optional<std::int64_t> revision) {
    if (auto made = listEcho_.answered(stored, revision, listRevision)) {
        followList(std::move(made->first), made->second);
        return;
    }
    readHeldList();
}

void StateMerge::keepDraft(PresetList& list, PresetListChange& change, const std::optional<Preset>& kept,
                           Unlisted unlisted) const {
    if (!kept || kept->builtin) return;
    const std::string& id = kept->id;
    const auto at = list.indexOf(id);
    // Not listed (deleted elsewhere, or never saved): left out, or after the rest.
    if (!at && unlisted == Unlisted::dropped) return;
    const PresetList& shown = d_.presets.presets().peek();
    const auto shownAt = shown.indexOf(id);
    // The draft's row as shown stays when it shows the draft already.
    PresetRow row = shownAt && shown[*shownAt] == *kept ? shown.row(*shownAt) : std::make_shared<const Preset>(*kept);
    list = at ? list.replaced(*at, row) : list.appended(row);
    auto drop = [&](std::vector<std::string>& ids) { std::erase(ids, id); };
    drop(change.changed);
    drop(change.added);
    drop(change.removed);
    // A draft the list lacks goes last, which may be another place than it had.
    if (!at && shownAt && *shownAt + 1 != shown.size()) change.reordered = true;
    if (!shownAt)
        change.added.push_back(id);
    else if (shown.row(*shownAt) != row)
        change.changed.push_back(id);
}

void StateMerge::showRead(ReadPresetList read, const std::optional<Preset>& kept, Unlisted unlisted,
                          std::optional<std::int64_t> revision) {
    PresetListChange change = read.changeFrom(d_.presets.presets().peek());
    PresetList shown = read.list;
    keepDraft(shown, change, kept, unlisted);
    d_.presets.showList(std::move(shown), read.list, std::move(change));
    if (revision) {
        listRevision = *revision;
        listEcho_.listed(read.list, *revision);  // the daemon's list of that revision, to make the next from
    }
    listShown(read.list, revision);
}

void StateMerge::listShown(const PresetList& list, std::optional<std::int64_t> revision) {
    listedOn_ = shared_.replyGate().connection;
    d_.following.listNoted(list, revision.value_or(listRevision));
    std::vector<Completion<void>> waiting = std::move(listWaiters_);
    listWaiters_.clear();
    for (auto& w : waiting) w.resolve();
}

Task<void> StateMerge::currentList() {
    if (listedOn_ == shared_.replyGate().connection) co_return;
    Async<void> listed([this](Completion<void> done, Executor&) {
        // A waiter that gave up (its wait was bounded) is dropped here, not kept until the
        // next list.
        std::erase_if(listWaiters_, [](const Completion<void>& w) { return w.finished(); });
        listWaiters_.push_back(done);
        return std::function<void()>();
    });
    co_await listed;
}

}  // namespace korvel::app
