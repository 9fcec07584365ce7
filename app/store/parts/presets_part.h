#pragma once
// `PresetsPart`: the store's state of presets and editing, one of the parts `EQStore` is made of
// and owns. The store's operations keep it; windows read it only through their sources. Main
// thread only.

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
#include "app/wire/context.h"
#include "app/wire/edit_session.h"
#include "app/wire/preset.h"
#include "app/wire/preset_export.h"

namespace korvel::app {

struct PresetsPart {
    // The presets as listed, the selection and the draft being edited, with its undo
    // history, edit session, band selection and compare (the band solo is `BandSolo`).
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
    Observed<std::map<Kind, std::vector<UndoStep>>> undoStacks;
    Observed<std::map<Kind, std::vector<UndoStep>>> redoStacks;
    Observed<std::chrono::steady_clock::time_point> lastEdit;
    Observed<bool> sessionBusy{false};
    Observed<std::optional<EditFailure>> failed;  // what the session's last save or discard failed at
    Observed<std::optional<Job>> saving;  // the draft sync in flight
    std::vector<Completion<bool>> savingWaits;  // resumed with the sync's result when it ends
    Observed<bool> dirty{false};          // changes the draft sync has not taken up yet
    Observed<bool> draftSelects{true};
    Observed<std::optional<int>> selectedBand;
    Observed<std::optional<std::vector<int>>> heldOrder;  // frozen while a band is dragged
    // Kept for these rules by the editing operations: the hold-to-compare, the edit
    // session and pending switches.
    Observed<std::optional<Preset>> comparing;
    std::optional<Preset> comparedEdits;
    bool editorOpen = false;
    Observed<std::optional<EditSession>> session;
    std::int64_t sessionStarts = 0;
    Observed<std::int64_t> switchesPending{0};

    Observed<std::optional<ContextOverlay>> overlay;

    std::map<std::string, Preset> confirmed;  // the daemon's presets by id, as last listed
    std::map<std::string, std::int64_t> listedChanges;

    // Whether the user compared the sound with the equaliser on and off.
    Observed<bool> eqCompared{false};

    // The selection after saves, and its sending.
    std::optional<std::string> selectAfterSaves;
    // Brings the daemon in line with the shown selection; unset: nothing is sent.
    std::function<void()> syncSelection;

    Observed<std::set<std::string>> correctionsOffered;  // output uid, line feed, preset id
    std::int64_t pickerOpens = 0;  // openings of the headphone picker

    // The outputs' corrections (`output`'s change handler resets what belongs to one
    // output): `correctionFetched` is the correction the curves were last fetched for;
    // `correctionEditedOn` the output whose correction the user last edited.
    Observed<std::optional<Preset>> correctionFetched;
    Observed<std::optional<std::string>> correctionEditedOn;

    // The leave question: asked once while unsaved edits would be left behind, naming the
    // draft; `afterAnswer` holds both ways on, run at most once; saving and discarding the
    // edits are the editing operations'.
    enum class LeaveAnswer { save, discard, cancel };
    struct LeaveQuestion {
        std::string name;
        bool operator==(const LeaveQuestion&) const = default;
    };
    Observed<std::optional<LeaveQuestion>> leaveQuestion;
    std::int64_t askedRun = 0;  // the session count the question was asked in
    std::function<void(bool)> afterAnswer;
    std::function<Task<bool>()> saveEdits;
    std::function<Task<bool>()> discardEdits;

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

    // Headphone picking: the pick state, a search text waiting for the picker, whether
    // the picker is open (`pickerOpens` counts its openings).
    Observed<HeadphonePick> headphonePick;
    Observed<std::optional<std::string>> headphoneSearch;
    Observed<bool> browsingHeadphones{false};

    // The preset edits not reported yet.
    struct EditsSummary {
        Preset preset;
        std::int64_t gestures = 0;
        std::set<std::string> changes;
    };
    std::optional<EditsSummary> edits;

    // The list last shown: its ids and revision.
    std::set<std::string> listedIDs;
    std::int64_t listedRevision = -1;
    // The playing preset of a pushed list, kept back while the draft is edited or saved.
    struct HeldPreset {
        Preset preset;
        std::optional<std::int64_t> revision;
    };
    std::optional<HeldPreset> heldPreset;
};

}  // namespace korvel::app
