// The editor's edit session: opening and closing it with the editor, following the preset
// that plays, and saving or discarding the session's edits. A save or discard carries the
// session's run number and stops, changing nothing more, once the run has moved on;
// `sessionBusy` keeps edits, undo, redo and leaving away meanwhile.
#include "app/store/domains/band_solo.h"
#include "app/store/domains/editing_domain.h"
#include "app/store/domains/presets_domain.h"
#include "app/store/domains/running_deletions.h"
#include "app/store/drag_hold.h"

namespace korvel::app {

namespace {

// The same content for the session: ids, bands, auto preamp, the preamp unless the daemon
// chooses it, and names.
bool sameContent(const Preset& a, const Preset& b) {
    if (a.id != b.id || a.bands != b.bands || a.autoPreamp != b.autoPreamp || a.name != b.name) return false;
    return a.autoPreamp || a.global == b.global;  // a NaN preamp never matches
}

// Leaves `busy` cleared on every way out of a save or discard.
struct BusyScope {
    Observed<bool>& busy;
    ~BusyScope() { busy.set(false); }
};

}  // namespace

void EditingDomain::editorOpened() {
    if (editorOpen_) return;
    editorOpen_ = true;
    startSession();
    const auto band = selectedBand_.peek();
    selectedBand_.set(std::nullopt);
    pickBand(band);
}

void EditingDomain::editorClosed() {
    around_.drag.endDrag();
    editorOpen_ = false;
    ++sessionStarts_;
    session_.set(std::nullopt);
    // A question still on screen goes without running either way on; a caller waiting
    // in `mayLeave` is resumed with false.
    afterAnswer_ = nullptr;
    leaveQuestion_.set(std::nullopt);
    failed_.set(std::nullopt);
    around_.releaseCompare();
    around_.solo.unsolo();
}

void EditingDomain::startSession() {
    around_.drag.endDrag();
    if (!editorOpen_ || !presets_.draft().peek()) return;
    ++sessionStarts_;
    session_.set(EditSession::start(true, presets_.draft().peek()));
}

void EditingDomain::sessionEngineMoved() {
    if (!editorOpen_) return;
    const auto& s = session_.peek();
    const auto& draft = presets_.draft().peek();
    if (!s || !draft || s->plays != draft->id) startSession();
}

std::optional<Preset> EditingDomain::current(const std::string& id) {
    const auto& draft = presets_.draft().peek();
    if (draft && draft->id == id) return draft;
    const Preset* listed = playingPreset(presets_.presets().peek(), id);
    return listed ? std::optional(*listed) : std::nullopt;
}

bool EditingDomain::onScreenConfirmed() {
    const auto& d = presets_.draft().get();
    if (!d || d->builtin) return true;
    const Preset* confirmed = presets_.confirmed(d->id);
    return confirmed && sameContent(*d, *confirmed);
}

std::optional<AppMessage> EditingDomain::editFailure() {
    const auto& f = failed_.get();
    if (!f) return std::nullopt;
    return AppMessage::english_(std::string(sentence(*f, *f == EditFailure::save && onScreenConfirmed())));
}

Task<bool> EditingDomain::saveEditsFor(std::int64_t run) {
    auto& presets = presets_;
    if (sessionStarts_ != run || !session_.peek()) co_return true;
    if (sessionBusy_.peek()) co_return false;
    sessionBusy_.set(true);
    BusyScope busy{sessionBusy_};
    around_.releaseCompare();
    failed_.set(std::nullopt);
    if (presets.dirty().peek()) presets.sync();
    bool landed = true;
    {
        auto waiting = presets.synced();
        landed = co_await std::move(waiting);
    }
    if (sessionStarts_ != run) co_return true;
    if (!onScreenConfirmed() && presets.draft().peek() && !around_.deletions.contains(presets.draft().peek()->id)) {
        presets.setUnsaved(true);
        presets.sync();
        auto waiting = presets.synced();
        landed = co_await std::move(waiting);
        if (sessionStarts_ != run) co_return true;
    }
    if (landed && onScreenConfirmed()) {
        startSession();
        co_return true;
    }
    failed_.set(EditFailure::save);
    co_return false;
}

bool EditingDomain::failedToDiscard(const std::optional<Preset>& shown) {
    const auto& d = presets_.draft().peek();
    if (shown && d && d->id == shown->id && *d != *shown) presets_.showDraft(shown);
    failed_.set(EditFailure::discard);
    return false;
}

Task<bool> EditingDomain::discardEditsFor(std::int64_t run) {
    auto& presets = presets_;
    auto& draft = presets.draft();
    if (sessionStarts_ != run) co_return true;
    if (sessionBusy_.peek()) co_return false;
    sessionBusy_.set(true);
    BusyScope busy{sessionBusy_};
    around_.releaseCompare();
    {
        auto waiting = presets.synced();
        co_await std::move(waiting);
    }
    if (sessionStarts_ != run || !session_.peek() || !hasChanges() || !draft.peek()) co_return true;
    const std::optional<Preset> shown = draft.peek();
    const EditSession opened = *session_.peek();
    // Waits for the sends a step started; false when one failed in this run.
    enum class Sent { ok, failed, ended };
    auto settle = [](EditingDomain* editing, std::int64_t run) -> Task<Sent> {
        auto waiting = editing->presets_.synced();
        const bool ok = co_await std::move(waiting);
        if (editing->sessionStarts_ != run) co_return Sent::ended;
        co_return ok ? Sent::ok : Sent::failed;
    };
    // The changed presets go back to their state from before the session, in id order.
    for (const auto& [id, before] : opened.before) {
        const auto now = current(id);
        if (!now || sameContent(*now, before)) continue;
        if (!draft.peek() || draft.peek()->id != id) presets.showDraft(*now);
        restore(before);
        auto step = settle(this, run);
        const Sent sent = co_await std::move(step);
        if (sent == Sent::ended) co_return true;
        if (sent == Sent::failed) co_return failedToDiscard(shown);
    }
    // The preset that was open shows again.
    if (draft.peek() && draft.peek()->id != opened.opened.id) {
        if (const Preset* listed = playingPreset(presets.presets().peek(), opened.opened.id)) {
            show(*listed, draft.peek());
            auto step = settle(this, run);
            const Sent sent = co_await std::move(step);
            if (sent == Sent::ended) co_return true;
            if (sent == Sent::failed) co_return failedToDiscard(shown);
        }
    }
    // The presets the session made go.
    for (const std::string& id : opened.created) {
        const Preset* listed = playingPreset(presets.presets().peek(), id);
        if (!listed) continue;
        const Preset made = *listed;
        std::optional<DeleteCleanup> cleanup;
        auto alive = shared_.alive();
        auto deleting = around_.deletePreset(made, [this, alive, run] { return *alive && sessionStarts_ == run; });
        try {
            cleanup = co_await std::move(deleting);
        } catch (const Cancelled&) {
            throw;
        } catch (...) {
        }
        if (!cleanup) {
            if (sessionStarts_ != run) co_return true;
            // The made preset keeps its edits on screen.
            if (draft.peek() && draft.peek()->id != made.id) {
                const Preset* still = playingPreset(presets.presets().peek(), made.id);
                show(still ? *still : made, draft.peek());
            }
            failed_.set(EditFailure::discard);
            co_return false;
        }
        if (cleanup->obsolete || sessionStarts_ != run) co_return true;
    }
    undoStacks_.modify([&](auto& stacks) { stacks.erase(opened.opened.kind); });
    redoStacks_.modify([&](auto& stacks) { stacks.erase(opened.opened.kind); });
    startSession();
    co_return true;
}

}  // namespace korvel::app
