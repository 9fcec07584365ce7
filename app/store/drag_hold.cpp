/*
 * Freezes what the interface around the graph shows from the start of a band's drag until its end,
 * and decides frame by frame whether the drag goes on. holdForDrag takes the snapshot; from then
 * on dragLive tests the owner, the target and the pointer, and dragFrame moves the readout when it
 * is due. An edit made by the drag runs between beginStep and endStep, so that draftChanged,
 * hearing of it in between, does not take it for a foreign change and call endDrag.
 */
#include "app/store/drag_hold.h"

#include <algorithm>

namespace korvel::app {

DragHolder::DragHolder(Store store) : store_(std::move(store)) {}

std::optional<Band> DragHolder::bandOf(const std::optional<Preset>& preset, std::int64_t index) {
    if (!preset || index < 0 || index >= static_cast<std::int64_t>(preset->bands.size())) return std::nullopt;
    return preset->bands[static_cast<std::size_t>(index)];
}

bool DragHolder::canUndo() const {
    return dragHold.peek() ? dragHold.peek()->canUndo : store_.canUndo();
}
bool DragHolder::canRedo() const {
    return dragHold.peek() ? dragHold.peek()->canRedo : store_.canRedo();
}
bool DragHolder::canCompare() const {
    return dragHold.peek() ? dragHold.peek()->canCompare : store_.canCompare();
}

void DragHolder::holdForDrag(std::int64_t band, const void* owner) {
    const std::optional<Preset> draft = store_.draft();
    // canUndo(), canRedo() and canCompare() answer from a hold that still stands, so a second hold
    // set without endDrag in between takes over the first one's answers.
    DragHold hold{band, draft, store_.playing(), canUndo(), canRedo(), store_.hasChanges(), canCompare(), owner};
    dragReadout.set(bandOf(draft, band));
    readoutDue_ = store_.uptime() + 0.1;
    dragTarget = draft ? std::optional(EditTarget{draft->id, store_.sessionStarts()}) : std::nullopt;
    dragOwner = owner;
    dragButtonUp_ = false;
    dragHold.set(hold);
}

bool DragHolder::dragLive(const void* owner, bool lettingGo) {
    if (!dragOwner || dragOwner != owner) return false;
    if (!dragTarget || !dragTarget->current(store_.draft(), store_.sessionStarts())) {
        endDrag();
        return false;
    }
    if (lettingGo || pointerHeld()) {
        dragButtonUp_ = false;
        return true;
    }
    if (!dragButtonUp_) {
        dragButtonUp_ = true;  // one frame of grace
        return true;
    }
    endDrag();
    return false;
}

bool DragHolder::dragFrame() {
    if (!dragHold.peek()) return false;
    std::optional<Band> fresh = bandOf(store_.draft(), dragHold.peek()->band);
    if (fresh == dragReadout.peek()) return false;
    const double now = store_.uptime();
    if (now < readoutDue_) return true;
    dragReadout.set(fresh);
    // Adding to the old due time keeps the rhythm; the second term keeps a late update from being
    // followed too closely by the next. Due at 10.10 and shown at 10.11, the next is due at 10.20;
    // shown at 10.19, it is due at 10.265.
    readoutDue_ = std::max(readoutDue_ + 0.1, now + 0.075);
    return false;
}

void DragHolder::endDrag() {
    if (dragOwner && store_.heldOrder()) store_.clearHeldOrder();
    if (dragHold.peek()) dragHold.set(std::nullopt);
    if (dragReadout.peek()) dragReadout.set(std::nullopt);
    dragTarget.reset();
    dragOwner = nullptr;
    dragButtonUp_ = false;
}

std::optional<Band> DragHolder::shownBand(std::int64_t index) const {
    const auto& hold = dragHold.peek();
    if (hold && index == hold->band && dragReadout.peek()) return dragReadout.peek();
    return bandOf(hold ? hold->preset : store_.draft(), index);
}

bool DragHolder::beginStep(const void* owner, const EditTarget& target) {
    dragStep_ = owner && owner == dragOwner && dragTarget == target;
    return dragStep_;
}

void DragHolder::endStep(bool wasStep) {
    if (wasStep && dragOwner) {
        const auto& draft = store_.draft();
        if (draft) dragTarget = EditTarget{draft->id, store_.sessionStarts()};
    }
    dragStep_ = false;
}

void DragHolder::ownStep(const std::function<void()>& change) {
    const bool was = dragStep_;
    dragStep_ = true;
    change();
    // Puts back the earlier value instead of false, so a change run inside a drag step leaves that
    // step marked.
    dragStep_ = was;
}

void DragHolder::draftChanged(const std::optional<Preset>& before, const std::optional<Preset>& after) {
    if (dragOwner && !dragStep_ && before != after) endDrag();
}

}  // namespace korvel::app
