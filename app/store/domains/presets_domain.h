#pragma once
// `PresetsDomain`: the presets as the store keeps them: the listed presets, the selection and
// the draft being edited, and the operations that choose, create and save them (the draft's
// editing is `EditingDomain`'s, the preset files `PresetFiles`', the band solo `BandSolo`'s).
// The draft sync is the one road by which the draft reaches the daemon. The domain owns the
// draft; the editing and the user's choices (`PresetChoices`) change it through the
// operations below, and the domain only announces a switch or a deletion to its listener
// (`PresetsListener`), never calling into the editing, and each save's answer to the merge
// (`SavesListener`). The connection's merge stays in the store and hands the domain what it
// reads. Main thread only.

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/client/app_message.h"
#include "app/runtime/observed.h"
#include "app/runtime/task.h"
#include "app/store/domains/preset_following.h"
#include "app/store/domains/presets_listener.h"
#include "app/store/headphone_pick.h"
#include "app/store/store_shared.h"
#include "app/usage/analytics.h"
#include "app/wire/context.h"
#include "app/wire/edit_session.h"
#include "app/wire/preset.h"
#include "app/wire/preset_export.h"
#include "app/wire/preset_list.h"

namespace korvel::app {

class DragHolder;
class RunningDeletions;
class SavesListener;

class PresetsDomain {
public:
    // What the presets read and call of the rest of the store: the merge's revisions (of the
    // newest list read, of the newest save reply), the drag hold, and the band solo and the
    // merge's steps the operations take part in.
    struct Around {
        const std::int64_t& listRevision;
        std::int64_t& savedRevision;
        DragHolder& drag;
        std::function<void()> unsolo;
        // The user chose a preset to play: the rest of the store hears it before the switch
        // (`userActs`) and once the switch is set up (`userChose`).
        std::function<void()> userActs;
        std::function<void()> userChose;
        std::function<void()> resync;
        // The draft sync ended: the merge's held preset and selection are settled.
        std::function<void()> savesEnded;
    };
    PresetsDomain(StoreShared& shared, PresetFollowing& following, const RunningDeletions& deletions, Around around);
    PresetsDomain(const PresetsDomain&) = delete;
    PresetsDomain& operator=(const PresetsDomain&) = delete;

    // The presets as listed, the selection and the draft being edited; the counts of
    // assignments of the list and of the draft. A preset whose content a new list leaves as
    // it was keeps its row (the same object); `listChange` tells, after every assignment of
    // the list, what it changed of the list before (none of it when nothing changed), so
    // that a view updates the rows concerned alone.
    const Observed<PresetList>& presets() const { return presets_; }
    const Observed<PresetListChange>& listChange() const { return listChange_; }
    std::int64_t presetsChanges() const { return presetsChanges_; }
    const Observed<std::string>& selectedID() const { return selectedID_; }
    const Observed<bool>& hasDraft() const { return hasDraft_; }
    const Observed<std::optional<Preset>>& draft() const { return draft_; }  // what plays
    std::int64_t draftChanges() const { return draftChanges_; }
    const Observed<std::optional<Preset>>& previousDraft() const { return previousDraft_; }
    const Observed<std::int64_t>& switchCount() const { return switchCount_; }
    const Observed<std::map<Kind, std::string>>& lastSelected() const { return lastSelected_; }
    // Presets the user chose, created or imported.
    const Observed<std::int64_t>& userChoices() const { return userChoices_; }
    // The draft sync in flight; changes it has not taken up yet; the preset whose save is in
    // flight.
    const Observed<std::optional<Job>>& saving() const { return saving_; }
    const Observed<bool>& dirty() const { return dirty_; }
    const std::optional<std::string>& savingID() const { return savingID_; }
    // Preset switches sent and not yet confirmed: edits, undo and redo wait for them.
    const Observed<std::int64_t>& switchesPending() const { return switchesPending_; }
    const Observed<std::optional<ContextOverlay>>& overlay() const { return overlay_; }
    // The daemon's preset of this id, as last listed or stored by a save since; none when it
    // is not listed.
    const Preset* confirmed(const std::string& id) const;

    // The selection the draft sync sends once nothing waits to be saved: the one road of
    // every selection to the daemon, so selections land one at a time in the order made.
    // The user's choice (`chosen`) goes out over an overlay that came since and, failing,
    // is not rolled back; what another view showed gives way to an overlay and, failing,
    // reads again what the daemon plays.
    struct WaitingSelection {
        std::string id;
        bool chosen = false;
    };
    const std::optional<WaitingSelection>& selectAfterSaves() const { return selectAfterSaves_; }

    // The exports waiting for a preset's saving.
    const PressedWaits& pressedWaits() const { return pressedWaits_; }

    // The playing preset of a pushed list, kept back while the draft is edited or saved
    // (see `PresetFollowing`).
    using HeldPreset = PresetFollowing::HeldPreset;

    // Who hears of each switch and deletion: one listener, the editing of the draft; who
    // hears each save's answer, as it comes and before it is taken up: the merge.
    void listen(PresetsListener& listener) { listener_ = &listener; }
    void listenToSaves(SavesListener& listener) { saves_ = &listener; }
    // Choosing the preset that plays: `choose` switches at once and tells the daemon through
    // the draft sync (the sync's task, none for an id not listed). The leave question comes
    // first, and is `PresetChoices`'.
    std::optional<Job> choose(const std::string& id);
    // A new preset of `kind`, and a copy of the draft (false: there is no draft).
    void makePreset(Kind kind);
    bool duplicateDraft();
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

    // What the other domains change of the presets, the selection and the draft, through
    // these alone.
    // A switch (an import's) is on its way (`change` 1): edits, undo and redo wait for it;
    // it ended (-1).
    void switchPending(std::int64_t change) { switchesPending_.set(switchesPending_.peek() + change); }
    // `preset` shows in place of the draft (undo or redo across a built-in's copy): the
    // draft before it is the previous one, the switch counts, no auto preset lies over it,
    // and it is the selection and its kind's last one.
    void showPreset(const Preset& preset);
    // Lists a preset the list lacks (a built-in's edited copy, an import).
    void addListed(const Preset& preset);
    // A built-in's edited copy becomes the selection and its kind's last one.
    void selectEditedCopy(const Preset& copy);
    // The draft's content changes to `next` (an edit, an undo, a discard that failed).
    void showDraft(std::optional<Preset> next) { draft_.set(std::move(next)); }
    // The draft was edited: it stands for the selection only while it is the selected
    // preset, is unsaved, and goes to the daemon through the draft sync.
    void draftEdited();
    // The draft has, or no longer has, changes the draft sync has to take up.
    void setUnsaved(bool unsaved) { dirty_.set(unsaved); }
    // The selection of `id` goes out once nothing waits to be saved (an undo or an import
    // showed it).
    void selectWhenSaved(const std::string& id) { selectAfterSaves_ = WaitingSelection{id}; }
    // The preset of this id leaves the list.
    void unlist(const std::string& id);
    // An export waits for the saving of `preset` (see `PressedWaits`).
    void waitForSave(Preset preset, PressedWaits::Done done) { pressedWaits_.wait(std::move(preset), std::move(done)); }

    // A deleted preset leaves the list, every copy of its id; its kind's undo and redo
    // history goes when a step or the kind's last selection refers to it.
    void forgetDeleted(const Preset& deleted);
    // The daemon deleted `deleted`: it is forgotten as above, a draft of it is no longer
    // unsaved, and neither a held list's preset nor the selection is it any longer.
    void deleted(const Preset& deleted);

    // What the merge and the preset files change or read here: the merge's slice of the
    // daemon's state and lists, the bookkeeping of a switch, a pressed export.
    // The bookkeeping every switch to `preset` shares; `previous`: the draft before the
    // switch, when it is not the draft of this moment (an import's, taken as it began).
    void willSwitch(const Preset& preset);
    void willSwitch(const Preset& preset, const std::optional<Preset>& previous);
    // A created or imported preset becomes the listed selection and the draft, with a new
    // session on it.
    void showChosen(const Preset& chosen);
    // A preset's export as pressed now, from the counts of its sends and list changes.
    PressedExport pressedNow(const Preset& pressed, const Preset& kept) const;
    // The auto preset a state reports laid over the selection; an equal one is not set again.
    void overlayCame(const std::optional<ContextOverlay>& stated) {
        if (overlay_.peek() != stated) overlay_.set(stated);
    }
    // The change handlers of the list and the draft: each assignment is counted, then
    // `then` hears it with the value it replaced.
    void whenListChanges(std::function<void(const PresetList& previous)> then);
    void whenDraftChanges(std::function<void(const std::optional<Preset>& previous)> then);
    void whenOverlayChanges(std::function<void(const std::optional<ContextOverlay>& previous)> then) {
        overlay_.onChange(std::move(then));
    }
    // The daemon's selection is followed: `id` is selected, and the draft stands for it;
    // then the preset that plays is the draft, and its kind's last one when none was.
    void followSelected(const std::string& id);
    void showPlaying();
    // Shows a list (`shown`, a kept draft in its place) of what the daemon holds (`held`);
    // `change`: what it changes of the list shown, when that is known already.
    void showList(PresetList shown, const PresetList& held, std::optional<PresetListChange> change);


private:
    // `hasDraft` follows the draft.
    void draftChanged() {
        if (hasDraft_.peek() != draft_.peek().has_value()) hasDraft_.set(draft_.peek().has_value());
    }
    // Every assignment of the list: `next`, and what it changes of the list shown.
    void showRows(PresetList next, PresetListChange change);
    std::vector<Completion<bool>> savingWaits;  // resumed with the sync's result when it ends
    // Lists the new preset, makes it the selection and the draft, and starts its upload.
    void create(const Preset& preset, AnalyticsPresetSource source, const Preset* from);
    // The draft sync's run, and what settles after it.
    Task<void> syncRun();
    void syncEnded(bool result);

    // The selection that goes with the next save; the store's count of sends per id.
    Observed<bool> draftSelects_{true};
    std::map<std::string, std::int64_t> presetSends_;

    Observed<PresetList> presets_;
    Observed<PresetListChange> listChange_;
    std::int64_t presetsChanges_ = 0;
    Observed<std::string> selectedID_;
    Observed<bool> hasDraft_{false};
    Observed<std::optional<Preset>> draft_;
    std::int64_t draftChanges_ = 0;
    Observed<std::optional<Preset>> previousDraft_;
    Observed<std::int64_t> switchCount_{0};
    Observed<std::map<Kind, std::string>> lastSelected_;
    Observed<std::int64_t> userChoices_{0};
    Observed<std::optional<Job>> saving_;
    Observed<bool> dirty_{false};
    std::optional<std::string> savingID_;
    Observed<std::int64_t> switchesPending_{0};
    Observed<std::optional<ContextOverlay>> overlay_;
    PresetList confirmedList_;                  // as last listed
    std::map<std::string, Preset> confirmedSince_;  // stored by saves since
    std::optional<WaitingSelection> selectAfterSaves_;
    PressedWaits pressedWaits_;

    StoreShared& shared_;
    PresetFollowing& following_;
    const RunningDeletions& deletions_;  // a draft being deleted is not saved
    PresetsListener* listener_ = nullptr;
    SavesListener* saves_ = nullptr;
    Around around_;
};

}  // namespace korvel::app
