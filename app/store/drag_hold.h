#pragma once
// What the interface around the response graph shows while a band is dragged: a snapshot
// of the undo, redo, save and compare state, the draft and the playing preset as they
// were when the drag began, and a readout of the dragged band that follows the draft at
// most about ten times a second. The hold ends with the drag, when the pointer is let go,
// or when anything but the drag itself changes the draft. Main thread only.

#include <cstdint>
#include <functional>
#include <optional>

#include "app/runtime/observed.h"
#include "app/wire/edit_session.h"
#include "app/wire/preset.h"

namespace korvel::app {

struct DragHold {
    std::int64_t band = 0;          // the dragged band's index
    std::optional<Preset> preset;   // the draft when the drag began
    std::optional<Preset> playing;  // the listed preset that played then
    bool canUndo = false;
    bool canRedo = false;
    bool hasChanges = false;
    bool canCompare = false;
    const void* by = nullptr;  // the drag owner, by identity
    bool operator==(const DragHold&) const = default;
};

class DragHolder {
public:
    // What the holder reads of the store.
    struct Store {
        std::function<const std::optional<Preset>&()> draft;
        std::function<std::optional<Preset>()> playing;  // the listed preset that plays now
        std::function<bool()> canUndo, canRedo, hasChanges, canCompare;
        std::function<std::int64_t()> sessionStarts;
        std::function<bool()> heldOrder;  // whether a band order is held
        std::function<void()> clearHeldOrder;
        std::function<double()> uptime;  // seconds on the monotonic clock
    };
    explicit DragHolder(Store store);

    Observed<std::optional<DragHold>> dragHold;
    Observed<std::optional<Band>> dragReadout;
    std::optional<EditTarget> dragTarget;
    const void* dragOwner = nullptr;
    // Whether the pointer's button is down; without a test of its own, a drag lives until
    // the gesture ends.
    std::function<bool()> pointerHeld = [] { return true; };

    void holdForDrag(std::int64_t band, const void* owner);
    // Each display frame (`lettingGo` while the gesture lets go): whether the drag lives.
    bool dragLive(const void* owner, bool lettingGo);
    // On a live frame: whether the readout differs from the draft but is not due yet.
    bool dragFrame();
    void endDrag();
    // The values to show for band `index`: the readout for the dragged band, the bands as
    // they were when the drag began for the others.
    std::optional<Band> shownBand(std::int64_t index) const;

    // The editing operation's drag step: marks the edit as one (`begin` answers whether it
    // is), then re-targets the drag at the draft's current id (a built-in turns into its
    // edited copy with the first step).
    bool beginStep(const void* owner, const EditTarget& target);
    void endStep(bool wasStep);
    // Runs the store's own change of the draft (the preamp a save reply brings) without
    // ending a running drag.
    void ownStep(const std::function<void()>& change);
    // The draft changed: anything but a drag step ends the drag.
    void draftChanged(const std::optional<Preset>& before, const std::optional<Preset>& after);

    // The readers that answer from the hold while it exists.
    bool canUndo() const;
    bool canRedo() const;
    bool canCompare() const;

private:
    static std::optional<Band> bandOf(const std::optional<Preset>& preset, std::int64_t index);
    Store store_;
    double readoutDue_ = 0;
    bool dragStep_ = false;
    bool dragButtonUp_ = false;
};

}  // namespace korvel::app
