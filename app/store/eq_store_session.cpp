// The editor's edit session: opening and closing it, undo and redo of whole-preset
// snapshots, adding and removing bands, and saving or discarding the session's edits.
// A save or discard carries the session's run number and stops, changing nothing more,
// once the run has moved on; `sessionBusy` keeps edits, undo, redo and leaving away
// meanwhile.
#include <algorithm>
#include <cmath>

#include "app/store/eq_store.h"
#include "eq-core/preset.h"

namespace korvel::app {

namespace {

// The same content for the session: ids, bands, auto preamp, the preamp unless the daemon
// chooses it, and names.
bool sameContent(const Preset& a, const Preset& b) {
    // Other fields, such as the kind or the description, are left out, so a difference there alone
    // doesn't count as an edit.
    if (a.id != b.id || a.bands != b.bands || a.autoPreamp != b.autoPreamp || a.name != b.name) return false;
    return a.autoPreamp || a.global == b.global;  // a NaN preamp never matches
}

// Leaves `busy` cleared on every way out of a save or discard.
struct BusyScope {
    Observed<bool>& busy;
    ~BusyScope() { busy.set(false); }
};

}  // namespace

// A second call while the editor is already open does nothing, so a running session isn't started
// over.
void EQStore::editorOpened() {
    if (editorOpen) return;
    editorOpen = true;
    startSession();
    const auto band = selectedBand.peek();
    selectedBand.set(std::nullopt);
    pickBand(band);
}

void EQStore::editorClosed() {
    drag.endDrag();
    editorOpen = false;
    // Moves the run on: a save or discard still waiting for the daemon finds its number stale when
    // it resumes and returns true, leaving the closed editor's state alone except for clearing
    // `sessionBusy`.
    ++sessionStarts;
    session.set(std::nullopt);
    // A question still on screen goes without running either way on; a caller waiting
    // in `mayLeave` is resumed with false.
    afterAnswer = nullptr;
    leaveQuestion.set(std::nullopt);
    failed.set(std::nullopt);
    releaseCompare();
    unsolo();
}

// The draft wins over the list, since it can hold edits the daemon hasn't stored yet.
std::optional<Preset> EQStore::current(const std::string& id) {
    if (draft.peek() && draft.peek()->id == id) return draft.peek();
    const Preset* listed = playingPreset(presets.peek(), id);
    return listed ? std::optional(*listed) : std::nullopt;
}

// Compares the draft with the daemon's last reply to a save, which `syncRun` keeps in `confirmed`.
// No draft or a built-in counts as confirmed, having nothing to save; a preset without an entry
// counts as unsaved.
bool EQStore::onScreenConfirmed() {
    const auto& d = draft.get();
    if (!d || d->builtin) return true;
    auto at = confirmed.find(d->id);
    return at != confirmed.end() && sameContent(*d, at->second);
}

void EQStore::undo() {
    if (switchesPending.peek() >= 1 || sessionBusy.peek()) return;
    std::optional<UndoStep> step;
    undoStacks.modify([&](auto& all) {
        auto& steps = undoStack(all);
        if (steps.empty()) return;
        step = std::move(steps.back());
        steps.pop_back();
    });
    if (!step || !draft.peek()) return;
    analytics->capture(events::editUndone(false));
    // The draft goes onto the redo stack before it is replaced, and the step's `copy` id travels
    // along so that redo knows to return to the copy.
    redoStacks.modify([&](auto& all) { undoStack(all).push_back(UndoStep{*draft.peek(), step->copy}); });
    if (step->copy) {
        // The edit moved a built-in onto its listed copy: the built-in shows again.
        presetsDomain.dirty.set(false);
        // `show` makes the built-in the draft; were `dirty` still set, the next pass of `syncRun`
        // would post the built-in as if it had been edited.
        show(step->preset, draft.peek());
    } else {
        restore(step->preset);
    }
}

void EQStore::redo() {
    if (switchesPending.peek() >= 1 || sessionBusy.peek()) return;
    std::optional<UndoStep> step;
    redoStacks.modify([&](auto& all) {
        auto& steps = undoStack(all);
        if (steps.empty()) return;
        step = std::move(steps.back());
        steps.pop_back();
    });
    if (!step || !draft.peek()) return;
    analytics->capture(events::editUndone(true));
    // The step's own snapshot isn't used for a copy: the copy shows as the list holds it now,
    // found by its id.
    if (step->copy) {
        const Preset* copy = playingPreset(presets.peek(), *step->copy);
        if (!copy) return;  // deleted meanwhile: the step is gone
        const Preset shown = *copy;
        undoStacks.modify([&](auto& all) { undoStack(all).push_back(UndoStep{*draft.peek(), step->copy}); });
        show(shown, draft.peek());
    } else {
        undoStacks.modify([&](auto& all) { undoStack(all).push_back(UndoStep{*draft.peek(), std::nullopt}); });
        restore(step->preset);
    }
}

// Puts the snapshot's sound into the current draft, which keeps its own id and kind, then sends it
// as an ordinary save. Undo, redo and discard all go through here.
void EQStore::restore(const Preset& snapshot) {
    if (!draft.peek()) return;
    // Must come before `draft.set`, while the draft still holds the state from before the change.
    if (session.peek()) session.modify([&](std::optional<EditSession>& s) { s->willChange(*draft.peek()); });
    Preset next = *draft.peek();
    next.autoPreamp = snapshot.autoPreamp;
    next.global = snapshot.global;
    next.bands = snapshot.bands;
    // A snapshot of another preset lends its sound but not its name.
    if (snapshot.id == next.id) next.name = snapshot.name;
    draft.set(next);
    lastEdit.set(std::chrono::steady_clock::time_point{});
    const auto count = static_cast<int>(next.bands.size());
    // Band indices run from 0 to count - 1: with 4 bands left, a selected band 3 stays and a
    // selected band 4 is cleared.
    if (selectedBand.peek() && *selectedBand.peek() >= count) selectedBand.set(std::nullopt);
    if (bandSolo.soloBand.peek() && *bandSolo.soloBand.peek() >= count) unsolo();
    // `syncRun` sends this flag with the save. Cleared, it lets a preset that isn't the shown
    // selection be saved without being selected, as when a discard walks through several presets;
    // `syncEnded` sets it back to true.
    if (presetsDomain.draftSelects.peek() && (overlay.peek() || selectedID.peek() != next.id))
        presetsDomain.draftSelects.set(false);
    // Set before `sync`, because `syncRun` stops at once when nothing is dirty. If a run is
    // already in flight, `sync` returns and that run's next pass picks the draft up.
    presetsDomain.dirty.set(true);
    sync();
    bandSolo.resend();
}

void EQStore::addBand(double hz, double db) {
    if (switchesPending.peek() >= 1 || sessionBusy.peek()) return;
    const auto& shown = editedPreset();
    if (shown && shown->kind == Kind::graphic) return;
    const auto& d = draft.peek();
    if (!d || d->bands.size() >= 100) return;
    // Taken before the edit, so it is the new band's index: with 5 bands the new one is number 5.
    const int count = static_cast<int>(d->bands.size());
    Band band;
    band.type = static_cast<std::int64_t>(FilterType::peak);
    band.frequency = std::round(hz);
    band.gain = db;
    band.q = 1.41;
    // Derived from the same 1.41 as `q`; change the two together or they describe different
    // widths.
    band.bandwidth = eq::bounded_bandwidth(1.41);
    edit(false, [&](Preset& p) { p.bands.push_back(band); });
    selectedBand.set(count);
}

void EQStore::removeBand(int index) {
    if (switchesPending.peek() >= 1 || sessionBusy.peek()) return;
    const auto& d = draft.peek();
    if (!d || index < 0 || index >= static_cast<int>(d->bands.size())) return;
    // The band to select afterwards is the following one in `bandOrder`, or the preceding one when
    // the last is removed. With the editor closed nothing is selected.
    std::optional<int> next;
    if (editorOpen) {
        const auto order = bandOrder();
        auto at = std::find(order.begin(), order.end(), index);
        if (at != order.end()) {
            const auto p = static_cast<std::size_t>(at - order.begin());
            if (p + 1 < order.size())
                next = order[p + 1];
            else if (p >= 1)
                next = order[p - 1];
        }
    }
    selectedBand.set(std::nullopt);
    // Solo is held by index, and the erase shifts the later bands down, so it has to end first.
    if (bandSolo.soloBand.peek()) unsolo();
    edit(false, [&](Preset& p) { p.bands.erase(p.bands.begin() + index); });
    // Indices above the removed one drop by one. With order 2, 0, 1 and band 0 removed, `next` is
    // 1, which becomes 0 after the erase.
    if (next) selectedBand.set(*next > index ? *next - 1 : *next);
}

std::optional<AppMessage> EQStore::editFailure() {
    const auto& f = failed.get();
    if (!f) return std::nullopt;
    // The second argument is true only for a failed save whose content the daemon has since
    // confirmed, so the sentence can differ then.
    return AppMessage::english_(std::string(sentence(*f, *f == EditFailure::save && onScreenConfirmed())));
}

// Returns true when the edits are stored or the session is over, and false when another save or
// discard is running or this one failed.
Task<bool> EQStore::saveEditsFor(std::int64_t run) {
    if (sessionStarts != run || !session.peek()) co_return true;
    if (sessionBusy.peek()) co_return false;
    sessionBusy.set(true);
    // Created only after the busy check, so a refused call can't clear the flag of the one that is
    // running.
    BusyScope busy{sessionBusy};
    releaseCompare();
    failed.set(std::nullopt);
    if (presetsDomain.dirty.peek()) sync();
    bool landed = true;
    {
        auto waiting = presetsDomain.synced();
        landed = co_await std::move(waiting);
    }
    if (sessionStarts != run) co_return true;
    // One more try if the draft still differs from what the daemon confirmed. `syncRun` clears
    // `dirty` before it sends, so after a failed save the flag has to be set again or `sync` would
    // post nothing. A preset being deleted is left out, as `syncRun` wouldn't send it.
    if (!onScreenConfirmed() && draft.peek() && !deleting.contains(draft.peek()->id)) {
        presetsDomain.dirty.set(true);
        sync();
        auto waiting = presetsDomain.synced();
        landed = co_await std::move(waiting);
        if (sessionStarts != run) co_return true;
    }
    if (landed && onScreenConfirmed()) {
        startSession();
        co_return true;
    }
    failed.set(EditFailure::save);
    co_return false;
}

// Puts the draft from before the discard back on screen, unless another preset has taken its
// place. Nothing is marked dirty, so this sends nothing.
bool EQStore::failedToDiscard(const std::optional<Preset>& shown) {
    const auto& d = draft.peek();
    if (shown && d && d->id == shown->id && *d != *shown) draft.set(shown);
    failed.set(EditFailure::discard);
    return false;
}

Task<bool> EQStore::discardEditsFor(std::int64_t run) {
    if (sessionStarts != run) co_return true;
    if (sessionBusy.peek()) co_return false;
    sessionBusy.set(true);
    BusyScope busy{sessionBusy};
    releaseCompare();
    {
        // Lets running saves end first, so the comparisons below see settled content. Their result
        // doesn't matter here, but the run and the session have to be checked again after the
        // wait.
        auto waiting = presetsDomain.synced();
        co_await std::move(waiting);
    }
    if (sessionStarts != run || !session.peek() || !hasChanges() || !draft.peek()) co_return true;
    const std::optional<Preset> shown = draft.peek();
    // A copy, because `restore` tells the session of each change and the session can be closed
    // during a wait; walking the live `before` could break the loop.
    const EditSession opened = *session.peek();
    // Waits for the sends a step started; false when one failed in this run.
    enum class Sent { ok, failed, ended };
    // The store and run are parameters rather than captures, so they live in the coroutine's own
    // frame and not in the lambda object.
    auto settle = [](EQStore* store, std::int64_t run) -> Task<Sent> {
        auto waiting = store->presetsDomain.synced();
        const bool ok = co_await std::move(waiting);
        if (store->sessionStarts != run) co_return Sent::ended;
        co_return ok ? Sent::ok : Sent::failed;
    };
    // The changed presets go back to their state from before the session, in id order.
    for (const auto& [id, before] : opened.before) {
        const auto now = current(id);
        if (!now || sameContent(*now, before)) continue;
        // `restore` works only on the draft, so a changed preset that isn't open is made the draft
        // first.
        if (!draft.peek() || draft.peek()->id != id) draft.set(*now);
        restore(before);
        auto step = settle(this, run);
        const Sent sent = co_await std::move(step);
        if (sent == Sent::ended) co_return true;
        if (sent == Sent::failed) co_return failedToDiscard(shown);
    }
    // The preset that was open shows again.
    if (draft.peek() && draft.peek()->id != opened.opened.id) {
        if (const Preset* listed = playingPreset(presets.peek(), opened.opened.id)) {
            show(*listed, draft.peek());
            auto step = settle(this, run);
            const Sent sent = co_await std::move(step);
            if (sent == Sent::ended) co_return true;
            if (sent == Sent::failed) co_return failedToDiscard(shown);
        }
    }
    // The presets the session made go.
    for (const std::string& id : opened.created) {
        const Preset* listed = playingPreset(presets.peek(), id);
        if (!listed) continue;
        // Copied out of the list, which can change while the deletion is awaited and leave
        // `listed` dangling.
        const Preset made = *listed;
        std::optional<DeleteCleanup> cleanup;
        auto alive = alive_;
        // `alive` is held by value and tested first, so the store's members aren't read once it is
        // gone.
        auto deleting = presetDeletions.deletePreset(made, [this, alive, run] { return *alive && sessionStarts == run; });
        try {
            cleanup = co_await std::move(deleting);
        } catch (const Cancelled&) {
            throw;
        } catch (...) {
        }
        if (!cleanup) {
            if (sessionStarts != run) co_return true;
            // The made preset keeps its edits on screen.
            if (draft.peek() && draft.peek()->id != made.id) {
                const Preset* still = playingPreset(presets.peek(), made.id);
                show(still ? *still : made, draft.peek());
            }
            failed.set(EditFailure::discard);
            co_return false;
        }
        if (cleanup->obsolete || sessionStarts != run) co_return true;
    }
    // Without this, undo could bring back the edits just discarded. Only the opened preset's kind
    // loses its history.
    undoStacks.modify([&](auto& stacks) { stacks.erase(opened.opened.kind); });
    redoStacks.modify([&](auto& stacks) { stacks.erase(opened.opened.kind); });
    startSession();
    co_return true;
}

}  // namespace korvel::app
