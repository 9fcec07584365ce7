#pragma once
// `PresetsDomain`: the presets as the store keeps them: the listed presets, the selection and
// the draft being edited, and the operations that choose, create and save them (the draft's
// editing is `EditingDomain`'s, the preset files `PresetFiles`', the band solo `BandSolo`'s).
// The draft sync is the one road by which the draft reaches the daemon. The connection's
// merge stays in the store and hands the domain what it reads; the editing rules the domain
// calls (an edit, the session) are given to it. Main thread only.

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/client/app_message.h"
#include "app/runtime/observed.h"
#include "app/runtime/task.h"
#include "app/store/headphone_pick.h"
#include "app/store/store_shared.h"
#include "app/usage/analytics.h"
#include "app/wire/context.h"
#include "app/wire/edit_session.h"
#include "app/wire/preset.h"
#include "app/wire/preset_export.h"

namespace korvel::app {

class DragHolder;
class EditingDomain;

class PresetsDomain {
public:
    // What the presets read and call of the rest of the store: the merge's revisions (of the
    // newest list read, of the newest save reply), the drag hold, and the editing rules, the
    // band solo and the merge's steps the operations take part in.
    struct Around {
        const std::int64_t& listRevision;
        std::int64_t& savedRevision;
        DragHolder& drag;
        std::function<bool(bool grouped, const std::function<void(Preset&)>& change)> edit;
        // Ends a drag and opens a new edit session on the draft while the editor is open.
        std::function<void()> startSession;
        std::function<void()> unsolo;
        // The user chose a preset to play: the rest of the store hears it before the switch
        // (`userActs`) and once the switch is set up (`userChose`).
        std::function<void()> userActs;
        std::function<void()> userChose;
        std::function<void()> resync;
        // The draft sync ended: the merge's held preset and selection are settled.
        std::function<void()> savesEnded;
    };
    PresetsDomain(StoreShared& shared, EditingDomain& editing, Around around);
    PresetsDomain(const PresetsDomain&) = delete;
    PresetsDomain& operator=(const PresetsDomain&) = delete;

    // The presets as listed, the selection and the draft being edited (its editing is
    // `EditingDomain`'s).
    Observed<std::vector<Preset>> presets;
    std::int64_t presetsChanges = 0;  // every assignment of `presets`
    Observed<std::string> selectedID;
    Observed<bool> hasDraft{false};
    Observed<std::optional<Preset>> draft;  // the preset being edited, which is what plays
    std::int64_t draftChanges = 0;          // every assignment of `draft`
    Observed<std::optional<Preset>> previousDraft;
    Observed<std::int64_t> switchCount{0};
    Observed<std::int64_t> followCount{0};
    Observed<std::optional<Preset>> followedFrom;
    Observed<std::map<Kind, std::string>> lastSelected;
    Observed<std::int64_t> userChoices{0};  // presets the user chose, created or imported
    Observed<std::optional<Job>> saving;  // the draft sync in flight
    Observed<bool> dirty{false};          // changes the draft sync has not taken up yet
    std::optional<std::string> savingID;  // the preset whose save is in flight
    // Each save's answer, as it comes and before it is taken up (`stored` empty: it failed).
    std::function<void(const std::optional<Preset>& stored, std::optional<std::int64_t> revision)> saveAnswered;
    Observed<bool> draftSelects{true};
    // Preset switches sent and not yet confirmed: edits, undo and redo wait for them.
    Observed<std::int64_t> switchesPending{0};

    Observed<std::optional<ContextOverlay>> overlay;

    std::map<std::string, Preset> confirmed;  // the daemon's presets by id, as last listed
    std::map<std::string, std::int64_t> listedChanges;

    // Whether the user compared the sound with the equaliser on and off.
    Observed<bool> eqCompared{false};

    // The selection the draft sync sends once nothing waits to be saved: the one road of
    // every selection to the daemon, so selections land one at a time in the order made.
    // The user's choice (`chosen`) goes out over an overlay that came since and, failing,
    // is not rolled back; what another view showed gives way to an overlay and, failing,
    // reads again what the daemon plays.
    struct WaitingSelection {
        std::string id;
        bool chosen = false;
    };
    std::optional<WaitingSelection> selectAfterSaves;
    // The revision at which the newest selection sent landed: a state older than it
    // predates that selection and never takes it back.
    std::int64_t selectLanded = -1;
    // Brings the daemon in line with the shown selection; unset: nothing is sent.
    std::function<void()> syncSelection;

    // The outputs' corrections (`output`'s change handler resets what belongs to one
    // output): `correctionFetched` is the correction the curves were last fetched for;
    // `correctionEditedOn` the output whose correction the user last edited.
    Observed<std::optional<Preset>> correctionFetched;
    Observed<std::optional<std::string>> correctionEditedOn;

    // The deletions running, by preset id: one per id, joined by later callers.
    struct Deletion {
        std::optional<DeleteCleanup> cleanup;
        std::exception_ptr error;
        bool ended = false;
        std::vector<Completion<DeleteCleanup>> waits;
    };
    std::map<std::string, std::shared_ptr<Deletion>> deleting;

    // The exports waiting for a preset's saving, and the store's count of sends per id.
    PressedWaits pressedWaits;
    std::map<std::string, std::int64_t> presetSends;

    // The list last shown: its ids and revision.
    std::set<std::string> listedIDs;
    std::int64_t listedRevision = -1;
    // The playing preset of a pushed list, kept back while the draft is edited or saved.
    struct HeldPreset {
        Preset preset;
        std::optional<std::int64_t> revision;
    };
    std::optional<HeldPreset> heldPreset;

    // Choosing the preset that plays. `selectPreset` asks the leave question first; `choose`
    // switches at once and tells the daemon through the draft sync (the sync's task, none
    // for an id not listed).
    void selectPreset(const std::string& id);
    std::optional<Job> choose(const std::string& id);
    // The bookkeeping every switch to `preset` shares; `previous`: the draft before the
    // switch, when it is not the draft of this moment (an import's, taken as it began).
    void willSwitch(const Preset& preset);
    void willSwitch(const Preset& preset, const std::optional<Preset>& previous);
    // A created or imported preset becomes the listed selection and the draft, with a new
    // session on it.
    void showChosen(const Preset& chosen);
    // New presets and the mode switch, each after the leave question (see the store).
    void setMode(Kind kind);
    void newPreset(std::optional<Kind> kind = std::nullopt);
    void duplicate(std::optional<std::string> name = std::nullopt);
    // The kind of the preset on screen (the dragged one's, else the draft's), parametric
    // without one.
    Kind kindOnScreen() const;
    // The id of the preset that plays: the auto preset's while one is laid over the
    // selection, else the selected one's.
    const std::string& playingPresetID() const;
    // Starts the draft sync unless it runs: the one road by which the draft and the
    // selection reach the daemon (POST /presets, then a select after saves), always with
    // the newest draft and the newest selection.
    void sync();
    // Waits for the running draft sync; true when there is none, else whether its last
    // save or select succeeded.
    Task<bool> synced();
    // The saving of `preset` ended (`stored`: what the daemon stored, none when it failed):
    // the waits for exactly that preset resume, the others wait on.
    void pressedSaveEnded(const Preset& preset, const std::optional<Preset>& stored);
    // A preset's export as pressed now, from the counts of its sends and list changes.
    PressedExport pressedNow(const Preset& pressed, const Preset& kept) const;

    // What the other domains change of the presets, the selection and the draft, through
    // these alone.
    // A switch (an import's) is on its way (`change` 1): edits, undo and redo wait for it;
    // it ended (-1).
    void switchPending(std::int64_t change) { switchesPending.set(switchesPending.peek() + change); }
    // `preset` shows in place of the draft (undo or redo across a built-in's copy): the
    // draft before it is the previous one, the switch counts, no auto preset lies over it,
    // and it is the selection and its kind's last one.
    void showPreset(const Preset& preset);
    // Lists a preset the list lacks (a built-in's edited copy, an import).
    void addListed(const Preset& preset);
    // A built-in's edited copy becomes the selection and its kind's last one.
    void selectEditedCopy(const Preset& copy);
    // The user edited the bands of the correction of the output `uid`.
    void correctionEdited(const std::string& uid);
    // The draft's content changes to `next` (an edit, an undo, a discard that failed).
    void showDraft(std::optional<Preset> next) { draft.set(std::move(next)); }
    // The correction the response curves were last fetched for.
    void correctionFetchedFor(std::optional<Preset> correction) { correctionFetched.set(std::move(correction)); }
    // The draft was edited: it stands for the selection only while it is the selected
    // preset, is unsaved, and goes to the daemon through the draft sync.
    void draftEdited();
    // The draft has, or no longer has, changes the draft sync has to take up.
    void setUnsaved(bool unsaved) { dirty.set(unsaved); }
    // The preset of this id leaves the list; the selection of it goes.
    void unlist(const std::string& id);
    void deselect(const std::string& id);
    // The user compared the equaliser on and off, or that comparing ended.
    void setCompared(bool compared) {
        if (eqCompared.peek() != compared) eqCompared.set(compared);
    }

    // A deleted preset leaves the list, every copy of its id; its kind's undo and redo
    // history goes when a step or the kind's last selection refers to it.
    void forgetDeleted(const Preset& deleted);

private:
    // What the merge alone changes here: its slice of the daemon's state and lists.
    friend class StateMerge;
    // `hasDraft` follows the draft.
    void draftChanged() {
        if (hasDraft.peek() != draft.peek().has_value()) hasDraft.set(draft.peek().has_value());
    }
    // The daemon's bands replaced those of the preset on screen, `before`: the views can
    // offer to go back to it.
    void followedOver(const std::optional<Preset>& before) {
        followedFrom.set(before);
        followCount.set(followCount.peek() + 1);
    }
    // The auto preset a state reports laid over the selection; an equal one is not set again.
    void overlayCame(const std::optional<ContextOverlay>& stated) {
        if (overlay.peek() != stated) overlay.set(stated);
    }
    // The daemon's selection is followed: `id` is selected, and the draft stands for it;
    // then the preset that plays is the draft, and its kind's last one when none was.
    void followSelected(const std::string& id);
    void showPlaying();
    // Shows a list (`shown`, a kept draft in its place) of what the daemon holds (`held`).
    void showList(const std::vector<Preset>& shown, const std::vector<Preset>& held);

    std::vector<Completion<bool>> savingWaits;  // resumed with the sync's result when it ends
    void makePreset(std::optional<Kind> kind);
    // Lists the new preset, makes it the selection and the draft, and starts its upload.
    void create(const Preset& preset, AnalyticsPresetSource source, const Preset* from);
    // The draft sync's run, and what settles after it.
    Task<void> syncRun();
    void syncEnded(bool result);

    StoreShared& shared_;
    EditingDomain& editing_;
    Around around_;
};

}  // namespace korvel::app
