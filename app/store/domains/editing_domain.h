#pragma once
// `EditingDomain`: the editing of the draft as the store keeps it: the undo and redo
// history of each kind, the edit session and its failures, the band selection and the order
// held while a band moves, the hold-to-compare, the edits not reported yet, and the leave
// question asked before unsaved edits are left behind; and the rules of what undo, redo,
// save and compare may do now. It reads the presets domain and the drag hold; ending a
// compare, which stays in the store, is given to it. Main thread only.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/runtime/observed.h"
#include "app/runtime/task.h"
#include "app/store/store_shared.h"
#include "app/wire/edit_session.h"
#include "app/wire/preset.h"

namespace korvel::app {

class DragHolder;
class PresetsDomain;

class EditingDomain {
public:
    // What the editing reads and calls of the rest of the store.
    struct Around {
        DragHolder& drag;
        std::function<void()> releaseCompare;
    };
    EditingDomain(StoreShared& shared, PresetsDomain& presets, Around around);
    EditingDomain(const EditingDomain&) = delete;
    EditingDomain& operator=(const EditingDomain&) = delete;

    // The undo history of each kind, and when the draft was last edited.
    Observed<std::map<Kind, std::vector<UndoStep>>> undoStacks;
    Observed<std::map<Kind, std::vector<UndoStep>>> redoStacks;
    Observed<std::chrono::steady_clock::time_point> lastEdit;
    // The edit session: a save or discard running, what its last one failed at, the session
    // itself and the count of its starts, and whether the editor is open.
    Observed<bool> sessionBusy{false};
    Observed<std::optional<EditFailure>> failed;
    Observed<std::optional<EditSession>> session;
    std::int64_t sessionStarts = 0;
    bool editorOpen = false;
    // The band selection, and the band order frozen while a band is dragged.
    Observed<std::optional<int>> selectedBand;
    Observed<std::optional<std::vector<int>>> heldOrder;
    // The hold-to-compare: the preset it plays, and the edits it was held over.
    Observed<std::optional<Preset>> comparing;
    std::optional<Preset> comparedEdits;

    // The preset edits not reported yet.
    struct EditsSummary {
        Preset preset;
        std::int64_t gestures = 0;
        std::set<std::string> changes;
    };
    std::optional<EditsSummary> edits;

    // The leave question: asked once while unsaved edits would be left behind, naming the
    // draft; `afterAnswer` holds both ways on, run at most once; saving and discarding the
    // edits are the editing operations'.
    Observed<std::optional<LeaveQuestion>> leaveQuestion;
    std::int64_t askedRun = 0;  // the session count the question was asked in
    std::function<void(bool)> afterAnswer;
    std::function<Task<bool>()> saveEdits;
    std::function<Task<bool>()> discardEdits;

    // The preset on screen: the dragged one's, else the draft; and its kind's history.
    const std::optional<Preset>& editedPreset() const;
    std::vector<UndoStep>& undoStack(std::map<Kind, std::vector<UndoStep>>& stacks) const;
    bool canUndo();
    bool canRedo();
    // The edit session has changes to save or discard.
    bool hasChanges();
    // The preset the compare plays: the draft with the sound it had when the session began.
    std::optional<Preset> compareBaseline();
    // The draft's bands in display order; picking a band (none or one out of range: the
    // first in that order) and moving the selection through the order, without wrapping.
    std::vector<int> bandOrder();
    void pickBand(std::optional<int> index);
    void selectListedBand(int step);

    // Runs `then` when the edits may be left, `cancelled` when they may not (a save or
    // discard runs, or a question is already pending), else asks and runs one of them
    // after the answer.
    void leave(std::function<void()> then, std::function<void()> cancelled = {});
    void answerLeave(LeaveAnswer answer);
    // The leave question for asynchronous callers: true when they may switch away.
    Task<bool> mayLeave();

private:
    StoreShared& shared_;
    PresetsDomain& presets_;
    Around around_;
};

}  // namespace korvel::app
