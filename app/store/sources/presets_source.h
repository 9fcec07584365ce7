#pragma once
// `PresetsView`: what the windows that show and edit presets (the panel's preset pages,
// the editor, the status menu) read of the store and the commands they send: the listed
// presets, the selection, the draft with its undo history and band selection, and the
// leave question. The store answers it; a window keeps it in a `HeldView` and asks `live()`
// in code that may run once the store is gone. Reads are observed: read inside `track` (or
// `bind`), a later change of what was read is told. Main thread only.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/client/app_message.h"
#include "app/runtime/task.h"
#include "app/store/sources/held_view.h"
#include "app/wire/edit_session.h"
#include "app/wire/preset.h"
#include "app/wire/preset_export.h"
#include "app/wire/preset_list.h"

namespace korvel::app {

class PresetsView {
public:
    // Reads. The list is the store's own, shared rows and all: read it in place.
    virtual const PresetList& presets() = 0;
    virtual std::string selectedID() = 0;
    virtual std::optional<Preset> draft() = 0;  // the preset being edited, which plays
    virtual bool hasChanges() = 0;
    virtual bool canUndo() = 0;
    virtual bool canRedo() = 0;
    virtual std::optional<int> selectedBand() = 0;
    virtual std::optional<int> soloBand() = 0;
    virtual std::optional<LeaveQuestion> leaveQuestion() = 0;
    virtual bool sessionBusy() = 0;               // a save or discard runs
    virtual std::int64_t switchesPending() = 0;  // preset switches sent and not yet confirmed
    // The sentence for the session's failed save or discard, while it is to be shown.
    virtual std::optional<AppMessage> editFailure() = 0;
    virtual std::int64_t sessionRun() = 0;   // the edit session's run number
    virtual std::int64_t userChoices() = 0;  // presets the user chose, created or imported

    // Commands.
    // One edit of the draft (`grouped`: shares the undo step of a grouped edit just
    // before it); false when nothing was edited.
    virtual bool edit(bool grouped, const std::function<void(Preset&)>& change) = 0;
    virtual void selectBand(std::optional<int> band) = 0;
    virtual void toggleSolo(int band) = 0;
    // Runs `then` once unsaved edits may be left behind, asking first when needed;
    // `cancelled` when they may not.
    virtual void leave(std::function<void()> then, std::function<void()> cancelled) = 0;
    virtual void answerLeave(LeaveAnswer answer) = 0;
    // Plays the listed preset, asking first when unsaved edits would be left behind.
    virtual void select(const std::string& id) = 0;
    virtual void undo() = 0;
    virtual void redo() = 0;
    // New presets and the mode, each asking first when unsaved edits would be left behind:
    // a new empty preset (none: of the kind on screen), a copy of the draft (renamed when
    // a name is given), and the switch to the other kind's last or first preset.
    virtual void newPreset(std::optional<Kind> kind) = 0;
    virtual void duplicate(std::optional<std::string> name) = 0;
    virtual void setMode(Kind kind) = 0;
    // The editor window opened (a new edit session on the draft) or closed.
    virtual void editorOpened() = 0;
    virtual void editorClosed() = 0;
    // Saving and discarding the edits of a session run (`sessionRun`): true once they are
    // stored (or gone); a run that ended meanwhile gives true.
    virtual Task<bool> saveEdits(std::int64_t run) = 0;
    virtual Task<bool> discardEdits(std::int64_t run) = 0;
    virtual void dismissFailure() = 0;  // the user closed the failure's alert
    virtual void addBand(double hz, double db) = 0;
    virtual void removeBand(int index) = 0;
    // Deleting: the draft (a notice tells what else changed), or several presets for the
    // Manage Presets window, one report each.
    virtual void deleteSelected() = 0;
    virtual Task<std::vector<PresetDeletion>> deletePresets(std::vector<std::string> ids) = 0;
    // Hold-to-compare: whether it would sound different, the baseline while held, and the
    // press and release (also on focus loss).
    virtual bool canCompare() = 0;
    virtual std::optional<Preset> comparing() = 0;
    virtual void holdCompare() = 0;
    virtual void releaseCompare() = 0;
    // Importing from the clipboard or a file, asking first when edits would be left behind.
    virtual void importClipboard() = 0;
    virtual void importFile(std::filesystem::path file) = 0;
    // Exporting the preset on screen: the three formats once the daemon holds exactly it
    // (none, with the failure shown, otherwise), then the chosen one written whole.
    virtual Task<std::optional<ExportChoices>> exportChoices() = 0;
    virtual bool writeExport(const ExportChoices& choices, ExportFormat format, const std::filesystem::path& to) = 0;

protected:
    ~PresetsView() = default;
};

}  // namespace korvel::app
