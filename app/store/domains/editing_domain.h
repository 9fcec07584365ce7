#pragma once
// `EditingDomain`: the editing of the draft as the store keeps it: an edit of the draft, the
// undo and redo history of each kind, the edit session (opened with the editor, saved or
// discarded whole) and its failures, the band selection and the order held while a band
// moves, adding and removing bands, the edits not reported yet, and the leave question asked
// before unsaved edits are left behind; and the rules of what undo, redo and save may do
// now. It changes the draft through the presets domain, which owns it and announces its
// switches and deletions to the editing as its `PresetsListener`; it reads the drag hold and
// the band solo; the hold-to-compare is
// `CompareHold`'s, and the few steps that stay in the store are given to it. Main thread
// only.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/runtime/observed.h"
#include "app/client/app_message.h"
#include "app/runtime/task.h"
#include "app/store/domains/presets_listener.h"
#include "app/store/store_shared.h"
#include "app/wire/edit_session.h"
#include "app/wire/output_profile.h"
#include "app/wire/preset.h"
#include "app/wire/preset_export.h"

namespace korvel::app {

class CorrectionLinks;
class RunningDeletions;

class BandSolo;
class DragHolder;
class PresetsDomain;

class EditingDomain final : public PresetsListener {
public:
    // What the editing reads and calls of the rest of the store.
    struct Around {
        DragHolder& drag;
        BandSolo& solo;
        // The output, and the preset it uses as its correction: editing its bands marks
        // the output's correction edited.
        const Observed<std::optional<OutputProfile>>& output;
        std::function<std::optional<Preset>()> correctionPreset;
        std::function<void()> releaseCompare;
        // The user acted on what the store asks (the preamp moved); the preamp went down or
        // auto preamp came on, which answers the tip that asks for it.
        std::function<void()> userActed;
        std::function<void()> preampLowered;
        // Deletes a preset while `wanted` says so; the deletions under way (a draft being
        // deleted is not saved again).
        std::function<Task<DeleteCleanup>(Preset preset, std::function<bool()> wanted)> deletePreset;
        const RunningDeletions& deletions;
        // Where an edit of an output's correction is marked.
        CorrectionLinks& corrections;
    };
    EditingDomain(StoreShared& shared, PresetsDomain& presets, Around around);
    EditingDomain(const EditingDomain&) = delete;
    EditingDomain& operator=(const EditingDomain&) = delete;

    // The undo history of each kind, and when the draft was last edited.
    const Observed<std::map<Kind, std::vector<UndoStep>>>& undoStacks() const { return undoStacks_; }
    const Observed<std::map<Kind, std::vector<UndoStep>>>& redoStacks() const { return redoStacks_; }
    const Observed<std::chrono::steady_clock::time_point>& lastEdit() const { return lastEdit_; }
    // The edit session: a save or discard running, what its last one failed at, the session
    // itself and the count of its starts.
    const Observed<bool>& sessionBusy() const { return sessionBusy_; }
    const Observed<std::optional<EditFailure>>& failed() const { return failed_; }
    const Observed<std::optional<EditSession>>& session() const { return session_; }
    std::int64_t sessionStarts() const { return sessionStarts_; }
    // The band selection, and the band order frozen while a band is dragged.
    const Observed<std::optional<int>>& selectedBand() const { return selectedBand_; }
    const Observed<std::optional<std::vector<int>>>& heldOrder() const { return heldOrder_; }
    // The preset edits not reported yet.
    struct EditsSummary {
        Preset preset;
        std::int64_t gestures = 0;
        std::set<std::string> changes;
    };
    const std::optional<EditsSummary>& edits() const { return edits_; }

    // The leave question: asked once while unsaved edits would be left behind, naming the
    // draft; `afterAnswer` holds both ways on, run at most once; saving and discarding the
    // edits are the editing operations' unless the store or a test puts others in their
    // place.
    const Observed<std::optional<LeaveQuestion>>& leaveQuestion() const { return leaveQuestion_; }
    const std::function<void(bool)>& afterAnswer() const { return afterAnswer_; }
    std::function<Task<bool>()> saveEdits;
    std::function<Task<bool>()> discardEdits;

    // The preset on screen: the dragged one's, else the draft; and its kind's history.
    const std::optional<Preset>& editedPreset() const;
    std::vector<UndoStep>& undoStack(std::map<Kind, std::vector<UndoStep>>& stacks) const;
    bool canUndo();
    bool canRedo();
    // The edit session has changes to save or discard.
    bool hasChanges();
    // The draft's bands in display order; picking a band (none or one out of range: the
    // first in that order) and moving the selection through the order, without wrapping.
    std::vector<int> bandOrder();
    // The user selects a band (none: no band); the editor's rules follow on the change.
    void selectBand(std::optional<int> band);
    // What the other domains change of the editing, through these alone: the band selection
    // goes (another preset shows); the band order is frozen (none: follows the draft again);
    // the failure shown is dismissed.
    void clearBandSelection() { selectedBand_.set(std::nullopt); }
    void holdOrder(std::optional<std::vector<int>> order);
    void dismissFailure() { failed_.set(std::nullopt); }
    void pickBand(std::optional<int> index);
    void selectListedBand(int step);
    // The draft changed: while the editor is open, a band of it stays selected.
    void draftChanged(const std::optional<Preset>& now);

    // Runs `then` when the edits may be left, `cancelled` when they may not (a save or
    // discard runs, or a question is already pending), else asks and runs one of them
    // after the answer.
    void leave(std::function<void()> then, std::function<void()> cancelled = {});
    void answerLeave(LeaveAnswer answer);
    // The leave question for asynchronous callers: true when they may switch away.
    Task<bool> mayLeave();

    // Applies a change to the draft as one edit: the draft before it becomes an undo step
    // of its kind (a grouped edit shares the step of a grouped edit just before it), the
    // redo steps go and the draft is marked dirty. A built-in draft becomes an edited copy
    // with a new id. False when nothing was edited: no draft, a switch in flight, or a
    // change that changes nothing.
    bool edit(bool grouped, const std::function<void(Preset&)>& change);
    // The same for an edit aimed at `target` (none: the draft as it is), refused once the
    // draft or the session run moved on; a step of the drag `dragOwner` runs keeps the drag.
    bool edit(const std::optional<EditTarget>& target, const void* dragOwner, bool grouped,
              const std::function<void(Preset&)>& change);
    void undo();
    void redo();
    // Puts a snapshot's preamp, bands (and its name, for the draft's own id) into the draft
    // and sends it.
    void restore(const Preset& snapshot);
    // A peak band at `hz` (rounded to whole hertz) with `db`, selected; the band at `index`
    // removed, the selection moving to its neighbour in display order.
    void addBand(double hz, double db);
    void removeBand(int index);
    // The daemon changed the edited preset under the editor: steps without a copy go.
    void retireHistory(const std::optional<Preset>& old, const std::optional<Preset>& now);
    // Reports the preset edits made since the last report, once.
    void sendEdits();

    // The editor window opened (a new session on the draft) or closed (the session ends).
    void editorOpened();
    void editorClosed();
    // Ends a drag and, while the editor is open with a draft, opens a new edit session on it.
    void startSession();
    // The preset that plays moved under the open editor: its session follows the draft.
    void sessionEngineMoved();
    // The preset as the application knows it now: the draft, else the listed one.
    std::optional<Preset> current(const std::string& id);
    // Whether what the editor shows is what the daemon stored.
    bool onScreenConfirmed();
    // The sentence the editor shows for `failed`.
    std::optional<AppMessage> editFailure();
    // Makes `preset` the shown selection in place of `from`: a solo ends, the band
    // selection goes and the selection waits for the saves.
    void show(const Preset& preset, const std::optional<Preset>& from);
    // Saving and discarding the edit session of run `run`; a run that ended gives true.
    Task<bool> saveEditsFor(std::int64_t run);
    Task<bool> discardEditsFor(std::int64_t run);

private:
    // `PresetsListener`: a switch forgets the kind's history unless it goes back to the
    // kind's last preset, and begins no grouped edit and frees the band order; another
    // preset shown opens a session of its own without a band selected; a deleted preset
    // takes its kind's history with it when a step refers to it.
    void switchBegins(Kind kind, bool backToLast) override;
    void switchMade() override;
    void shown() override;
    void deleted(Kind kind, const std::string& id, bool wasLast) override;
    // A kind's undo and redo history goes.
    void forgetHistory(Kind kind);
    // Whether a step of the kind's undo or redo history refers to the preset `id`.
    bool historyRefersTo(Kind kind, const std::string& id) const;
    // Takes the newest step of the edited kind's history off `stacks`; none without one.
    std::optional<UndoStep> takeStep(Observed<std::map<Kind, std::vector<UndoStep>>>& stacks);
    bool failedToDiscard(const std::optional<Preset>& shown);

    Observed<std::map<Kind, std::vector<UndoStep>>> undoStacks_;
    Observed<std::map<Kind, std::vector<UndoStep>>> redoStacks_;
    Observed<std::chrono::steady_clock::time_point> lastEdit_;
    Observed<bool> sessionBusy_{false};
    Observed<std::optional<EditFailure>> failed_;
    Observed<std::optional<EditSession>> session_;
    std::int64_t sessionStarts_ = 0;
    bool editorOpen_ = false;  // the editor window is open
    Observed<std::optional<int>> selectedBand_;
    Observed<std::optional<std::vector<int>>> heldOrder_;
    std::optional<EditsSummary> edits_;
    Observed<std::optional<LeaveQuestion>> leaveQuestion_;
    std::int64_t askedRun_ = 0;  // the session count the question was asked in
    std::function<void(bool)> afterAnswer_;

    StoreShared& shared_;
    PresetsDomain& presets_;
    Around around_;
};

}  // namespace korvel::app
