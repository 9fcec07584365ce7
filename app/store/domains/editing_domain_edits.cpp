// The edits of the draft: one change as one undo step (a built-in turning into its edited
// copy on the way), undo and redo of whole-preset snapshots, adding and removing bands, the
// history a change from the daemon retires, and the summary of edits reported once.
#include <algorithm>
#include <cmath>

#include <QUuid>

#include "app/store/domains/band_solo.h"
#include "app/store/domains/correction_links.h"
#include "app/store/domains/editing_domain.h"
#include "app/store/domains/presets_domain.h"
#include "app/store/drag_hold.h"
#include "app/store/main_work.h"
#include "app/usage/analytics.h"
#include "eq-core/preset.h"

namespace korvel::app {

bool EditingDomain::edit(bool grouped, const std::function<void(Preset&)>& change) {
    auto& presets = presets_;
    const auto& d = presets.draft().peek();
    // Refused while a switch is pending or a save or discard runs: an edit then would be
    // merged into the session that is being saved or thrown away.
    if (!d || presets.switchesPending().peek() > 0 || sessionBusy_.peek()) return false;
    Preset next = *d;
    change(next);
    if (next == *d) return false;
    ++MainWork::counts.edits;
    // A built-in preset is never changed in place: the edit goes to its edited copy, the
    // one already listed or a new one.
    const Preset* listed = d->builtin ? editedCopy(presets.presets().peek(), *d) : nullptr;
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
            presets.addListed(forked);
            shared_.usage().capture(events::presetCreated(forked, AnalyticsPresetSource::editedBuiltin, &*d));
        }
        // The copy becomes the selection.
        presets.selectEditedCopy(forked);
        next.id = forked.id;
        if (next.name == d->name) next.name = forked.name;  // a rename in the change stands
        next.builtin = false;
    }
    // Editing the bands of the output's correction marks that output's correction edited.
    if (next.bands != d->bands) {
        const auto corrects = around_.correctionPreset();
        const auto& o = around_.output.peek();
        if (o && corrects && corrects->id == d->id) around_.corrections.edited(o->uid);
    }
    // A grouped edit within 0.6 s of the last grouped one belongs to the same gesture; the
    // step that forks a built-in is always its own, so that undo goes back to it.
    const auto now = shared_.main().now();
    const auto last = lastEdit_.peek();
    const bool joins =
        grouped && !d->builtin && last != Executor::TimePoint{} && now - last <= UndoHistory::groupWindow;
    lastEdit_.set(grouped ? now : Executor::TimePoint{});
    if (!joins) {
        undoStacks_.modify([&](auto& all) {
            auto& steps = all[d->kind];
            steps.push_back(UndoStep{*d, copy});
            if (steps.size() > UndoHistory::limit)
                steps.erase(steps.begin(), steps.end() - static_cast<std::ptrdiff_t>(UndoHistory::limit));
        });
        redoStacks_.modify([&](auto& all) { all[d->kind].clear(); });
    }
    if (session_.peek())
        session_.modify([&](std::optional<EditSession>& s) {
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
    if ((!d->autoPreamp && next.autoPreamp) || d->global > next.global) around_.preampLowered();
    // The preamp moved: the user acted on what clipping asked.
    if (!(d->global == next.global) || d->autoPreamp != next.autoPreamp) around_.userActed();
    // The usage summary counts gestures and names what each one's first change did.
    if (!joins) {
        EditsSummary summary = edits_ ? std::move(*edits_) : EditsSummary{};
        summary.preset = next;
        ++summary.gestures;
        summary.changes.insert(Analytics::change(target, next));
        edits_ = std::move(summary);
    }
    presets.showDraft(std::move(next));
    presets.draftEdited();
    // A soloed band plays the edited draft.
    around_.solo.resend();
    return true;
}

bool EditingDomain::edit(const std::optional<EditTarget>& target, const void* dragOwner, bool grouped,
                         const std::function<void(Preset&)>& change) {
    if (target && !target->current(presets_.draft().peek(), sessionStarts_)) return false;
    // A step of the running drag keeps its hold and follows the draft to a new id.
    const bool step = target && around_.drag.beginStep(dragOwner, *target);
    const bool edited = edit(grouped, change);
    around_.drag.endStep(step);
    return edited;
}

std::optional<UndoStep> EditingDomain::takeStep(Observed<std::map<Kind, std::vector<UndoStep>>>& stacks) {
    std::optional<UndoStep> step;
    stacks.modify([&](auto& all) {
        auto& steps = undoStack(all);
        if (steps.empty()) return;
        step = std::move(steps.back());
        steps.pop_back();
    });
    return step;
}

void EditingDomain::undo() {
    const auto& draft = presets_.draft();
    if (presets_.switchesPending().peek() >= 1 || sessionBusy_.peek()) return;
    std::optional<UndoStep> step = takeStep(undoStacks_);
    if (!step || !draft.peek()) return;
    shared_.usage().capture(events::editUndone(false));
    redoStacks_.modify([&](auto& all) { undoStack(all).push_back(UndoStep{*draft.peek(), step->copy}); });
    if (step->copy) {
        // The edit moved a built-in onto its listed copy: the built-in shows again.
        presets_.setUnsaved(false);
        show(step->preset, draft.peek());
    } else {
        restore(step->preset);
    }
}

void EditingDomain::redo() {
    const auto& draft = presets_.draft();
    if (presets_.switchesPending().peek() >= 1 || sessionBusy_.peek()) return;
    std::optional<UndoStep> step = takeStep(redoStacks_);
    if (!step || !draft.peek()) return;
    shared_.usage().capture(events::editUndone(true));
    if (step->copy) {
        const Preset* copy = playingPreset(presets_.presets().peek(), *step->copy);
        if (!copy) return;  // deleted meanwhile: the step is gone
        const Preset shown = *copy;
        undoStacks_.modify([&](auto& all) { undoStack(all).push_back(UndoStep{*draft.peek(), step->copy}); });
        show(shown, draft.peek());
    } else {
        undoStacks_.modify([&](auto& all) { undoStack(all).push_back(UndoStep{*draft.peek(), std::nullopt}); });
        restore(step->preset);
    }
}

void EditingDomain::restore(const Preset& snapshot) {
    auto& presets = presets_;
    if (!presets.draft().peek()) return;
    if (session_.peek()) session_.modify([&](std::optional<EditSession>& s) { s->willChange(*presets.draft().peek()); });
    Preset next = *presets.draft().peek();
    next.autoPreamp = snapshot.autoPreamp;
    next.global = snapshot.global;
    next.bands = snapshot.bands;
    if (snapshot.id == next.id) next.name = snapshot.name;
    presets.showDraft(next);
    lastEdit_.set(std::chrono::steady_clock::time_point{});
    const auto count = static_cast<int>(next.bands.size());
    if (selectedBand_.peek() && *selectedBand_.peek() >= count) selectedBand_.set(std::nullopt);
    if (around_.solo.soloBand().peek() && *around_.solo.soloBand().peek() >= count) around_.solo.unsolo();
    presets.draftEdited();
    around_.solo.resend();
}

void EditingDomain::addBand(double hz, double db) {
    if (presets_.switchesPending().peek() >= 1 || sessionBusy_.peek()) return;
    const auto& shown = editedPreset();
    if (shown && shown->kind == Kind::graphic) return;
    const auto& d = presets_.draft().peek();
    if (!d || d->bands.size() >= 100) return;
    const int count = static_cast<int>(d->bands.size());
    Band band;
    band.type = static_cast<std::int64_t>(FilterType::peak);
    band.frequency = std::round(hz);
    band.gain = db;
    band.q = 1.41;
    band.bandwidth = eq::bounded_bandwidth(1.41);
    edit(false, [&](Preset& p) { p.bands.push_back(band); });
    selectedBand_.set(count);
}

void EditingDomain::removeBand(int index) {
    if (presets_.switchesPending().peek() >= 1 || sessionBusy_.peek()) return;
    const auto& d = presets_.draft().peek();
    if (!d || index < 0 || index >= static_cast<int>(d->bands.size())) return;
    std::optional<int> next;
    if (editorOpen_) {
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
    selectedBand_.set(std::nullopt);
    if (around_.solo.soloBand().peek()) around_.solo.unsolo();
    edit(false, [&](Preset& p) { p.bands.erase(p.bands.begin() + index); });
    if (next) selectedBand_.set(*next > index ? *next - 1 : *next);
}

void EditingDomain::retireHistory(const std::optional<Preset>& old, const std::optional<Preset>& now) {
    if (!old || !now || old->id != now->id || *old == *now) return;
    auto retire = [&](Observed<std::map<Kind, std::vector<UndoStep>>>& stacks) {
        stacks.modify([&](auto& all) {
            auto& steps = all[now->kind];
            std::erase_if(steps, [](const UndoStep& step) { return !step.copy; });
        });
    };
    retire(undoStacks_);
    retire(redoStacks_);
}

void EditingDomain::sendEdits() {
    if (!edits_) return;
    EditsSummary summary = std::move(*edits_);
    edits_.reset();
    std::vector<std::string> changes(summary.changes.begin(), summary.changes.end());  // a set: ascending
    shared_.usage().capture(events::presetEdited(summary.preset.kind == Kind::graphic ? "graphic" : "parametric",
                                                 summary.gestures, changes,
                                                 static_cast<std::int64_t>(summary.preset.bands.size())));
}

}  // namespace korvel::app
