#pragma once
// `PresetsSource`: what the windows that show and edit presets (the panel's preset pages,
// the editor, Manage Presets) read of the store and the commands they send: the listed
// presets, the selection, the draft with its undo history and band selection, and the
// leave question. Made by the store; once the store is gone every read answers nothing and
// every command does nothing. Reads are observed: read inside `track` (or `bind`), a later
// change of what was read is told. Main thread only.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/store/parts/presets_part.h"
#include "app/wire/preset.h"

namespace korvel::app {

struct PresetsSource {
    // Reads.
    std::function<std::vector<Preset>()> presets;
    std::function<std::string()> selectedID;
    std::function<std::optional<Preset>()> draft;  // the preset being edited, which plays
    std::function<bool()> hasChanges;
    std::function<bool()> canUndo;
    std::function<bool()> canRedo;
    std::function<std::optional<int>()> selectedBand;
    std::function<std::optional<int>()> soloBand;
    std::function<std::optional<PresetsPart::LeaveQuestion>()> leaveQuestion;

    // Commands.
    // One edit of the draft (`grouped`: shares the undo step of a grouped edit just
    // before it); false when nothing was edited.
    std::function<bool(bool grouped, const std::function<void(Preset&)>&)> edit;
    std::function<void(std::optional<int>)> selectBand;
    std::function<void(int)> toggleSolo;
    // Runs `then` once unsaved edits may be left behind, asking first when needed;
    // `cancelled` when they may not.
    std::function<void(std::function<void()> then, std::function<void()> cancelled)> leave;
    std::function<void(PresetsPart::LeaveAnswer)> answerLeave;
};

}  // namespace korvel::app
