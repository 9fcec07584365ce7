// The store's editing operations: the handlers that keep the draft, the band selection and
// the solo in step, an edit of the draft, and the hold-to-compare with its sender (what
// undo, redo, save and compare may do now is `EditingDomain`'s).
#include <algorithm>

#include "app/store/eq_store.h"

#include <QUuid>

#include "app/client/path_segment.h"
#include "app/store/main_work.h"

namespace korvel::app {

namespace {

// The draft still matches the compared edits: same preset, bands and preamp.
bool matches(const std::optional<Preset>& draft, const Preset& edits) {
    if (!draft || draft->id != edits.id || draft->bands != edits.bands || draft->autoPreamp != edits.autoPreamp)
        return false;
    return draft->autoPreamp || draft->global == edits.global;
}

}  // namespace

void EQStore::installEditingHandlers() {
    // The leave question's answers save or discard the run it was asked in; a selection
    // shown from another view reaches the daemon through the draft sync.
    saveEdits = [this] { return saveEditsFor(askedRun); };
    discardEdits = [this] { return discardEditsFor(askedRun); };
    syncSelection = [this] { sync(); };
    presets.onChange([this](const std::vector<Preset>& previous) {
        ++presetsChanges;
        if (previous != presets.peek()) dropEngineGain();
    });
    draft.onChange([this](const std::optional<Preset>& previous) {
        ++draftChanges;
        const auto& now = draft.peek();
        if (hasDraft.peek() != now.has_value()) hasDraft.set(now.has_value());
        drag.draftChanged(previous, now);
        if (previous != now) dropEngineGain();
        if (comparedEdits && !matches(now, *comparedEdits)) releaseCompare();
        const auto count = now ? static_cast<int>(now->bands.size()) : 0;
        if (editorOpen && (!selectedBand.peek() || *selectedBand.peek() >= count)) pickBand(std::nullopt);
    });
    selectedBand.onChange([this](const std::optional<int>& previous) {
        const auto& now = selectedBand.peek();
        if (!now && editorOpen) pickBand(previous);
        const auto& solo = bandSolo.soloBand.peek();
        if (solo && (!selectedBand.peek() || *selectedBand.peek() != *solo)) unsolo();
    });
    bandSolo.soloBand.onChange([this](const std::optional<int>& previous) {
        if (previous != bandSolo.soloBand.peek()) dropEngineGain();
    });
}

bool EQStore::edit(bool grouped, const std::function<void(Preset&)>& change) {
    const auto& d = draft.peek();
    // Refused while a switch is pending or a save or discard runs: an edit then would be
    // merged into the session that is being saved or thrown away.
    if (!d || switchesPending.peek() > 0 || sessionBusy.peek()) return false;
    Preset next = *d;
    change(next);
    if (next == *d) return false;
    ++MainWork::counts.edits;
    // A built-in preset is never changed in place: the edit goes to its edited copy, the
    // one already listed or a new one.
    const Preset* listed = d->builtin ? editedCopy(presets.peek(), *d) : nullptr;
    const std::optional<std::string> copy = listed ? std::optional(listed->id) : std::nullopt;
    // What the change applies to: the draft, or the copy a built-in turns into.
    Preset target = *d;
    if (d->builtin) {
        Preset& forked = target;
        forked.id = copy ? *copy : QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
        forked.name = d->name + " (Edited)";
        forked.builtin = false;
        // A new copy is listed at once with the built-in's content, and counted as made.
        if (!listed) {
            presets.modify([&](std::vector<Preset>& list) { list.push_back(forked); });
            analytics->capture(events::presetCreated(forked, AnalyticsPresetSource::editedBuiltin, &*d));
        }
        // The copy becomes the selection.
        overlay.set(std::nullopt);
        draftSelects.set(true);
        selectedID.set(forked.id);
        lastSelected.modify([&](std::map<Kind, std::string>& last) { last[d->kind] = forked.id; });
        next.id = forked.id;
        if (next.name == d->name) next.name = forked.name;  // a rename in the change stands
        next.builtin = false;
    }
    // Editing the bands of the output's correction marks that output's correction edited.
    if (next.bands != d->bands) {
        const auto corrects = headphones.correctionPreset();
        const auto& o = output.peek();
        if (o && corrects && corrects->id == d->id && correctionEditedOn.peek() != o->uid)
            correctionEditedOn.set(o->uid);
    }
    // A grouped edit within 0.6 s of the last grouped one belongs to the same gesture; the
    // step that forks a built-in is always its own, so that undo goes back to it.
    const auto now = main_.now();
    const auto last = lastEdit.peek();
    const bool joins =
        grouped && !d->builtin && last != Executor::TimePoint{} && now - last <= UndoHistory::groupWindow;
    lastEdit.set(grouped ? now : Executor::TimePoint{});
    if (!joins) {
        undoStacks.modify([&](auto& all) {
            auto& steps = all[d->kind];
            steps.push_back(UndoStep{*d, copy});
            if (steps.size() > UndoHistory::limit)
                steps.erase(steps.begin(), steps.end() - static_cast<std::ptrdiff_t>(UndoHistory::limit));
        });
        redoStacks.modify([&](auto& all) { all[d->kind].clear(); });
    }
    if (session.peek())
        session.modify([&](std::optional<EditSession>& s) {
            // A listed copy keeps its state from before the session; a new one is born in it.
            if (listed) {
                s->willChange(*listed);
                s->plays = listed->id;
            } else if (d->builtin) {
                s->forked(next.id);
            } else {
                s->willChange(*d);
            }
        });
    // Turning auto preamp on or lowering the preamp answers the tip that asks for it.
    if ((!d->autoPreamp && next.autoPreamp) || d->global > next.global) {
        for (const auto& [surface, tip] : windows.tipsOnScreen)
            if (tip.tip == "PRE-06" && tip.opening) windows.tipsActed.insert(std::to_string(*tip.opening) + "|" + tip.tip);
    }
    // The preamp moved: the user acted on what clipping asked.
    if (!(d->global == next.global) || d->autoPreamp != next.autoPreamp) {
        if (userActed) userActed();
    }
    // The usage summary counts gestures and names what each one's first change did.
    if (!joins) {
        EditsSummary summary = edits ? std::move(*edits) : EditsSummary{};
        summary.preset = next;
        ++summary.gestures;
        summary.changes.insert(Analytics::change(target, next));
        edits = std::move(summary);
    }
    draft.set(std::move(next));
    // The draft still stands for the selection only while it is the selected preset.
    if (draftSelects.peek() && (overlay.peek() || selectedID.peek() != draft.peek()->id)) draftSelects.set(false);
    dirty.set(true);
    sync();
    // A soloed band plays the edited draft.
    bandSolo.resend();
    return true;
}

bool EQStore::edit(const std::optional<EditTarget>& target, const void* dragOwner, bool grouped,
                   const std::function<void(Preset&)>& change) {
    if (target && !target->current(draft.peek(), sessionStarts)) return false;
    // A step of the running drag keeps its hold and follows the draft to a new id.
    const bool step = target && drag.beginStep(dragOwner, *target);
    const bool edited = edit(grouped, change);
    drag.endStep(step);
    return edited;
}

bool EQStore::canCompare() {
    if (drag.dragHold.get()) return drag.canCompare();
    auto baseline = compareBaseline();
    if (!baseline) return false;
    const auto& d = draft.get();
    return !d || !matches(d, *baseline);
}

void EQStore::holdCompare() {
    if (comparing.peek() || !canCompare()) return;
    auto baseline = compareBaseline();
    if (!baseline) return;
    unsolo();
    comparing.set(baseline);
    comparedEdits = draft.peek();
    dropEngineGain();
    compareSender().submit(baseline);
    // Posted again every second while held.
    auto renew = [](EQStore* store) -> Task<void> {
        for (;;) {
            auto pause = sleep(store->compareRenewal);
            co_await pause;  // cancelled with the hold or the store: touch nothing
            if (!store->comparing.peek()) co_return;
            store->compareSender().submit(store->comparing.peek());
        }
    };
    compareRenewing_ = start(renew(this));
}

void EQStore::releaseCompare() {
    if (!comparing.peek()) return;
    comparing.set(std::nullopt);
    dropEngineGain();
    comparedEdits.reset();
    if (compareRenewing_) {
        compareRenewing_->cancel();
        compareRenewing_.reset();
    }
    compareSender().submit(std::nullopt);
}

LatestSender<std::optional<Preset>>& EQStore::compareSender() {
    if (!compareSender_) {
        auto send = [this, alive = alive_](std::optional<Preset> preset) -> Task<void> {
            // A compare never overtakes a draft upload that started before it.
            if (saving.peek()) {
                auto waiting = synced();
                co_await std::move(waiting);
            }
            if (!*alive) co_return;
            if (preset && !comparing.peek()) co_return;  // released meanwhile
            try {
                if (preset) {
                    auto request = client_.revisioned<EmptyReply, Preset>("POST", "/presets/compare", *preset);
                    co_await std::move(request);
                } else {
                    auto request = client_.revisioned<EmptyReply>("DELETE", "/presets/compare");
                    co_await std::move(request);
                }
            } catch (const Cancelled&) {
                throw;
            } catch (const std::exception& e) {
                if (*alive) log(std::string("korvel: Hold to compare: ") + e.what());
            }
        };
        compareSender_.emplace(main_, send);
    }
    return *compareSender_;
}

}  // namespace korvel::app
