#pragma once
// `PresetsSource`: what the windows that show and edit presets (the panel's preset pages,
// the editor, Manage Presets) read of the store and the commands they send: the listed
// presets, the selection, the draft with its undo history and band selection, and the
// leave question. Made by the store; once the store is gone every read answers nothing and
// every command does nothing. Reads are observed: read inside `track` (or `bind`), a later
// change of what was read is told. Main thread only.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/client/app_message.h"
#include "app/runtime/task.h"
#include "app/wire/edit_session.h"
#include "app/wire/preset.h"
#include "app/wire/preset_export.h"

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
    std::function<std::optional<LeaveQuestion>()> leaveQuestion;
    std::function<bool()> sessionBusy;  // a save or discard runs
    std::function<std::int64_t()> switchesPending;  // preset switches sent and not yet confirmed
    // The sentence for the session's failed save or discard, while it is to be shown.
    std::function<std::optional<AppMessage>()> editFailure;
    std::function<std::int64_t()> sessionRun;  // the edit session's run number
    std::function<std::int64_t()> userChoices;  // presets the user chose, created or imported

    // Commands.
    // One edit of the draft (`grouped`: shares the undo step of a grouped edit just
    // before it); false when nothing was edited.
    std::function<bool(bool grouped, const std::function<void(Preset&)>&)> edit;
    std::function<void(std::optional<int>)> selectBand;
    std::function<void(int)> toggleSolo;
    // Runs `then` once unsaved edits may be left behind, asking first when needed;
    // `cancelled` when they may not.
    std::function<void(std::function<void()> then, std::function<void()> cancelled)> leave;
    std::function<void(LeaveAnswer)> answerLeave;
    // Plays the listed preset, asking first when unsaved edits would be left behind.
    std::function<void(const std::string&)> select;
    std::function<void()> undo;
    std::function<void()> redo;
    // New presets and the mode, each asking first when unsaved edits would be left behind:
    // a new empty preset (none: of the kind on screen), a copy of the draft (renamed when
    // a name is given), and the switch to the other kind's last or first preset.
    std::function<void(std::optional<Kind>)> newPreset;
    std::function<void(std::optional<std::string>)> duplicate;
    std::function<void(Kind)> setMode;
    // The editor window opened (a new edit session on the draft) or closed.
    std::function<void()> editorOpened;
    std::function<void()> editorClosed;
    // Saving and discarding the edits of a session run (`sessionRun`): true once they are
    // stored (or gone); a run that ended meanwhile gives true.
    std::function<Task<bool>(std::int64_t)> saveEdits;
    std::function<Task<bool>(std::int64_t)> discardEdits;
    std::function<void()> dismissFailure;  // the user closed the failure's alert
    std::function<void(double hz, double db)> addBand;
    std::function<void(int)> removeBand;
    // Deleting: the draft (a notice tells what else changed), or several presets for the
    // Manage Presets window, one report each.
    std::function<void()> deleteSelected;
    std::function<Task<std::vector<PresetDeletion>>(std::vector<std::string>)> deletePresets;
    // Hold-to-compare: whether it would sound different, the baseline while held, and the
    // press and release (also on focus loss).
    std::function<bool()> canCompare;
    std::function<std::optional<Preset>()> comparing;
    std::function<void()> holdCompare;
    std::function<void()> releaseCompare;
    // Importing from the clipboard or a file, asking first when edits would be left behind.
    std::function<void()> importClipboard;
    std::function<void(std::filesystem::path)> importFile;
    // Exporting the preset on screen: the three formats once the daemon holds exactly it
    // (none, with the failure shown, otherwise), then the chosen one written whole.
    std::function<Task<std::optional<ExportChoices>>()> exportChoices;
    std::function<bool(const ExportChoices&, ExportFormat, const std::filesystem::path&)> writeExport;
};

}  // namespace korvel::app
