// The presets domain: choosing the preset that plays; the draft sync, the one road by
// which the draft and the selection reach the daemon (at most one request of the sync is
// in flight, each save carries the newest draft, and the newest selection goes out once
// nothing waits to be saved); new presets and the mode switch; and what a deleted preset
// takes with it.
#include "app/store/domains/presets_domain.h"

#include <algorithm>

#include <QUuid>

#include "app/client/zov_client.h"
#include "app/store/curves.h"
#include "app/store/domains/running_deletions.h"
#include "app/store/domains/saves_listener.h"
#include "app/store/drag_hold.h"
#include "app/store/main_work.h"
#include "app/store/store_rules.h"
#include "eq-core/graphic.h"

namespace korvel::app {

// The body of POST /presets/select.
struct SelectRequest {
    std::string id;
};

}  // namespace korvel::app

namespace korvel::app::json {
KORVEL_APP_KEYS(SelectRequest, key("id", &T::id));
}  // namespace korvel::app::json

namespace korvel::app {

using Topic = ReplyGate::Topic;

namespace {

std::string newID() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString(); }

std::int64_t countOf(const std::map<std::string, std::int64_t>& counts, const std::string& id) {
    auto it = counts.find(id);
    return it == counts.end() ? std::int64_t{0} : it->second;
}

}  // namespace

PresetsDomain::PresetsDomain(StoreShared& shared, PresetFollowing& following, const RunningDeletions& deletions,
                             Around around)
    : shared_(shared), following_(following), deletions_(deletions), around_(std::move(around)) {}

const std::string& PresetsDomain::playingPresetID() const {
    return overlay_.peek() ? overlay_.peek()->preset : selectedID_.peek();
}

PressedExport PresetsDomain::pressedNow(const Preset& pressed, const Preset& kept) const {
    return PressedExport{pressed, kept, countOf(presetSends_, pressed.id), following_.listedChanges(pressed.id)};
}

void PresetsDomain::pressedSaveEnded(const Preset& preset, const std::optional<Preset>& stored) {
    pressedWaits_.saved(preset, stored,
                       [this](const Preset& pressed, const Preset& kept) { return pressedNow(pressed, kept); });
}

std::optional<Job> PresetsDomain::choose(const std::string& id) {
    const Preset* listed = playingPreset(presets_.peek(), id);
    if (!listed) return std::nullopt;
    const Preset chosen = *listed;
    around_.userActs();
    willSwitch(chosen);
    around_.userChose();
    overlay_.set(std::nullopt);
    selectedID_.set(id);
    draft_.set(chosen);
    userChoices_.set(userChoices_.peek() + 1);
    lastSelected_.modify([&](std::map<Kind, std::string>& last) { last[chosen.kind] = id; });
    if (listener_) listener_->shown();
    // The daemon's "state" event confirms the choice. It goes out through the draft sync, one
    // selection at a time in the order made: two in flight at once may land in either order,
    // and the older choice would go on playing. Only a failure no newer choice or connection
    // overtook is shown, and nothing is rolled back.
    selectAfterSaves_ = WaitingSelection{id, true};
    sync();
    return saving_.peek();
}

void PresetsDomain::willSwitch(const Preset& preset) {
    draftSelects_.set(true);
    around_.unsolo();
    const auto& last = lastSelected_.peek();
    auto at = last.find(preset.kind);
    if (listener_) listener_->switchBegins(preset.kind, at != last.end() && at->second == preset.id);
    previousDraft_.set(draft_.peek());
    switchCount_.set(switchCount_.peek() + 1);
    if (listener_) listener_->switchMade();
}

void PresetsDomain::willSwitch(const Preset& preset, const std::optional<Preset>& previous) {
    willSwitch(preset);
    previousDraft_.set(previous);
}

void PresetsDomain::sync() {
    if (saving_.peek()) return;
    saving_.set(shared_.start(syncRun()));
}

Task<bool> PresetsDomain::synced() {
    if (!saving_.peek()) co_return true;
    Async<bool> ended([this](Completion<bool> done, Executor&) {
        savingWaits.push_back(std::move(done));
        return std::function<void()>();
    });
    co_return co_await ended;
}

Task<void> PresetsDomain::syncRun() {
    bool result = true;
    for (;;) {
        // A selection waiting for the saves goes out once nothing waits to be saved.
        bool selected = false;
        while (selectAfterSaves_ && !dirty_.peek()) {
            const WaitingSelection waiting = *selectAfterSaves_;
            selectAfterSaves_.reset();
            // The selection moved on (or an overlay came over what another view showed).
            if (selectedID_.peek() != waiting.id || (!waiting.chosen && overlay_.peek())) continue;
            auto ticket = shared_.replyGate().take(Topic::select);
            auto request = shared_.client().revisioned<EmptyReply, SelectRequest>("POST", "/presets/select",
                                                                                 SelectRequest{waiting.id});
            try {
                auto landed = co_await std::move(request);
                if (landed.revision) following_.selectLandedAt(*landed.revision);
            } catch (const Cancelled&) {
                throw;
            } catch (const std::exception& e) {
                // A newer selection waiting to go out overtakes this one's failure.
                if (!selectAfterSaves_ && shared_.replyGate().verdict(ticket, true) == ReplyGate::Verdict::failed) {
                    shared_.report(e, AnalyticsAction::select);
                    if (!waiting.chosen) around_.resync();
                }
                result = false;
            }
            selected = true;
            break;
        }
        if (selected) continue;
        if (!dirty_.peek() || !draft_.peek() || deletions_.contains(draft_.peek()->id)) break;
        // A save of the newest draft; edits made while it is in flight set `dirty` again and
        // go out in the next pass.
        const bool selects = draftSelects_.peek();
        dirty_.set(false);
        const std::int64_t connection = shared_.replyGate().connection;
        const Preset sent = *draft_.peek();
        ++presetSends_[sent.id];
        auto request = MainWork::timed(shared_.client().revisioned<Preset, Upsert>("POST", "/presets", {{sent, selects}}));
        std::optional<Revisioned<Preset>> stored;
        std::exception_ptr failure;
        savingID_ = sent.id;
        try {
            stored = co_await std::move(request);
        } catch (const Cancelled&) {
            savingID_.reset();
            throw;
        } catch (...) {
            failure = std::current_exception();
        }
        savingID_.reset();
        if (saves_) saves_->saveAnswered(stored ? std::optional(stored->reply) : std::nullopt,
                                         stored ? stored->revision : std::nullopt);
        if (stored) {
            ++MainWork::counts.saves;
            result = true;
            if (shared_.replyGate().connection != connection) {
                pressedSaveEnded(sent, std::nullopt);  // a reply of an earlier connection
                continue;
            }
            const Preset& s = stored->reply;
            const auto revision = stored->revision;
            if (revision && *revision > around_.savedRevision) around_.savedRevision = *revision;
            confirmedSince_.insert_or_assign(s.id, s);
            if (!revision || *revision >= around_.listRevision) {
                const PresetList& list = presets_.peek();
                if (auto at = list.indexOf(s.id)) {
                    // Stored as it was listed: the row stays, and nothing changed.
                    if (list[*at] == s)
                        showRows(list, {});
                    else
                        showRows(list.replaced(*at, std::make_shared<const Preset>(s)), PresetListChange::ofChanged(s.id));
                }
                if (!dirty_.peek() && draft_.peek() && draft_.peek()->id == s.id) {
                    if (draft_.peek()->global == s.global) {
                        ++draftChanges_;
                    } else {
                        // The preamp the daemon computed, without ending a running drag.
                        around_.drag.ownStep([&] { draft_.modify([&](std::optional<Preset>& d) { d->global = s.global; }); });
                    }
                }
            }
            pressedSaveEnded(sent, s);
            continue;
        }
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            shared_.report(e, AnalyticsAction::save);
        } catch (...) {
        }
        if (!dirty_.peek() && shared_.replyGate().connection == connection) around_.resync();
        pressedSaveEnded(sent, std::nullopt);
        result = false;
    }
    syncEnded(result);
}

void PresetsDomain::syncEnded(bool result) {
    saving_.set(std::nullopt);
    pressedWaits_.idle(presets_.peek(),
                      [this](const Preset& pressed, const Preset& kept) { return pressedNow(pressed, kept); });
    draftSelects_.set(true);
    around_.savesEnded();
    std::vector<Completion<bool>> waits = std::move(savingWaits);
    savingWaits.clear();
    for (auto& w : waits) w.resolve(result);
}

// New presets: a new preset from nothing or as a copy of the draft joins the list at once,
// becomes the selection and the draft, and reaches the daemon through the draft sync, whose
// save also selects it there.

bool PresetsDomain::duplicateDraft() {
    const auto& d = draft_.peek();
    if (!d) return false;
    const Preset from = *d;
    Preset copy = from;
    copy.id = newID();
    copy.name = from.name + " Copy";
    copy.builtin = false;
    create(copy, AnalyticsPresetSource::duplicate, &from);
    return true;
}

void PresetsDomain::makePreset(Kind chosen) {
    std::int64_t own = 0;
    for (const Preset& p : presets_.peek())
        if (!p.builtin && p.kind == chosen) ++own;
    Preset made;
    made.id = newID();
    // A count, not a search for a free name: after a deletion a number may come again.
    made.name = "My Preset " + std::to_string(own + 1);
    made.kind = chosen;
    made.autoPreamp = true;
    made.builtin = false;
    made.global = 0;
    if (chosen == Kind::graphic) {
        for (double hz : korvel::eq::graphic::kCentersHz) {
            Band band;
            band.type = static_cast<std::int64_t>(FilterType::peak);
            band.frequency = hz;
            band.gain = 0;
            band.bandwidth = Curves::graphicOctaves();
            made.bands.push_back(band);
        }
    }
    create(made, AnalyticsPresetSource::newPreset, nullptr);
}

void PresetsDomain::showChosen(const Preset& chosen) {
    if (!playingPreset(presets_.peek(), chosen.id)) addListed(chosen);
    overlay_.set(std::nullopt);
    selectedID_.set(chosen.id);
    lastSelected_.modify([&](std::map<Kind, std::string>& last) { last[chosen.kind] = chosen.id; });
    draft_.set(chosen);
    userChoices_.set(userChoices_.peek() + 1);
    if (listener_) listener_->shown();
}

void PresetsDomain::create(const Preset& preset, AnalyticsPresetSource source, const Preset* from) {
    shared_.usage().capture(events::presetCreated(preset, source, from));
    willSwitch(preset);
    showChosen(preset);
    // The draft sync's save stores the preset and, as `willSwitch` asked, selects it.
    dirty_.set(true);
    sync();
}

void PresetsDomain::showPreset(const Preset& preset) {
    previousDraft_.set(draft_.peek());
    switchCount_.set(switchCount_.peek() + 1);
    overlay_.set(std::nullopt);
    selectedID_.set(preset.id);
    lastSelected_.modify([&](std::map<Kind, std::string>& last) { last[preset.kind] = preset.id; });
    draft_.set(preset);
}

void PresetsDomain::addListed(const Preset& preset) {
    showRows(presets_.peek().appended(std::make_shared<const Preset>(preset)), PresetListChange::ofAdded(preset.id));
}

void PresetsDomain::selectEditedCopy(const Preset& copy) {
    overlay_.set(std::nullopt);
    draftSelects_.set(true);
    selectedID_.set(copy.id);
    lastSelected_.modify([&](std::map<Kind, std::string>& last) { last[copy.kind] = copy.id; });
}

void PresetsDomain::draftEdited() {
    if (draftSelects_.peek() && (overlay_.peek() || selectedID_.peek() != draft_.peek()->id)) draftSelects_.set(false);
    dirty_.set(true);
    sync();
}

void PresetsDomain::unlist(const std::string& id) {
    if (!playingPreset(presets_.peek(), id)) return;
    showRows(presets_.peek().without(id), PresetListChange::ofRemoved(id));
}

void PresetsDomain::deleted(const Preset& deleted) {
    forgetDeleted(deleted);
    const std::string& id = deleted.id;
    if (draft_.peek() && draft_.peek()->id == id) setUnsaved(false);
    following_.deleted(id);
    if (selectedID_.peek() == id) selectedID_.set(std::string());
}

const Preset* PresetsDomain::confirmed(const std::string& id) const {
    if (auto at = confirmedSince_.find(id); at != confirmedSince_.end()) return &at->second;
    return confirmedList_.find(id);
}

void PresetsDomain::whenListChanges(std::function<void(const PresetList& previous)> then) {
    presets_.onChange([this, then = std::move(then)](const PresetList& previous) {
        ++presetsChanges_;
        then(previous);
    });
}

void PresetsDomain::whenDraftChanges(std::function<void(const std::optional<Preset>& previous)> then) {
    draft_.onChange([this, then = std::move(then)](const std::optional<Preset>& previous) {
        ++draftChanges_;
        draftChanged();
        then(previous);
    });
}

void PresetsDomain::followSelected(const std::string& id) {
    draftSelects_.set(true);
    selectedID_.set(id);
}

void PresetsDomain::showPlaying() {
    const Preset* playing = playingPreset(presets_.peek(), playingPresetID());
    draft_.set(playing ? std::optional<Preset>(*playing) : std::nullopt);
    const auto& shown = draft_.peek();
    if (shown && !lastSelected_.peek().contains(shown->kind))
        lastSelected_.modify([&](auto& last) { last[shown->kind] = shown->id; });
}

void PresetsDomain::showList(PresetList shown, const PresetList& held, std::optional<PresetListChange> change) {
    PresetListChange made = change ? std::move(*change) : keepRows(presets_.peek(), shown);
    confirmedList_ = held;
    confirmedSince_.clear();
    showRows(std::move(shown), std::move(made));
}

void PresetsDomain::showRows(PresetList next, PresetListChange change) {
    presets_.set(std::move(next));
    listChange_.set(std::move(change));
}

void PresetsDomain::forgetDeleted(const Preset& deleted) {
    const std::string& id = deleted.id;
    if (presets_.peek().contains(id)) showRows(presets_.peek().without(id), PresetListChange::ofRemoved(id));
    const auto& last = lastSelected_.peek();
    auto lastAt = last.find(deleted.kind);
    const bool lastIsDeleted = lastAt != last.end() && lastAt->second == id;
    if (listener_) listener_->deleted(deleted.kind, id, lastIsDeleted);
    if (lastIsDeleted) lastSelected_.modify([&](auto& map) { map.erase(deleted.kind); });
}

}  // namespace korvel::app
