#pragma once
// `DraftEditing`: the draft's editing as the presets domain, which owns the draft, reaches
// it: the leave question, an edit of the draft, a new edit session, the kind on screen, and
// what a switch or a deletion ends there. `EditingDomain::presetsFace` makes it. Main thread
// only.

#include <functional>
#include <optional>
#include <string>

#include "app/wire/preset.h"

namespace korvel::app {

struct DraftEditing {
    // Runs `then` once unsaved edits may be left behind (after the leave question, when one
    // is asked); never when they may not.
    std::function<void(std::function<void()> then)> leave;
    // One edit of the draft; false when nothing was edited.
    std::function<bool(bool grouped, const std::function<void(Preset&)>& change)> edit;
    // Ends a drag and opens a new edit session on the draft while the editor is open.
    std::function<void()> startSession;
    // The kind of the preset on screen (the dragged one's, else the draft's); none without one.
    std::function<std::optional<Kind>()> kindOnScreen;
    // Another preset shows: the band selection goes; a kind's undo and redo history goes; a
    // switch begins no grouped edit and frees the band order.
    std::function<void()> clearBandSelection;
    std::function<void(Kind kind)> forgetHistory;
    std::function<void()> presetSwitched;
    // Whether a step of the kind's undo or redo history refers to the preset `id`.
    std::function<bool(Kind kind, const std::string& id)> historyRefersTo;
};

}  // namespace korvel::app
