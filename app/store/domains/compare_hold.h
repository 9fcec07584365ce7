#pragma once
// `CompareHold`: the hold-to-compare. While held, the daemon plays the edit session's
// baseline (the draft with the sound it had when the session began) in place of the draft,
// posted again every `renewal`; an edit of the draft, or the hold's end, stops it. It reads
// the presets and editing domains and the drag hold; ending a solo and dropping the engine
// gain read, which belong to other domains, are given to it. Main thread only.

#include <optional>

#include "app/client/latest_sender.h"
#include "app/runtime/observed.h"
#include "app/runtime/task.h"
#include "app/store/store_shared.h"
#include "app/wire/preset.h"

namespace korvel::app {

class DragHolder;
class EditingDomain;
class PresetsDomain;

class CompareHold {
public:
    // What the compare reads and calls of the rest of the store.
    struct Around {
        DragHolder& drag;
        std::function<void()> unsolo;
        std::function<void()> dropEngineGain;
    };
    CompareHold(StoreShared& shared, PresetsDomain& presets, EditingDomain& editing, Around around);
    CompareHold(const CompareHold&) = delete;
    CompareHold& operator=(const CompareHold&) = delete;

    // The preset the hold plays.
    const Observed<std::optional<Preset>>& comparing() const { return comparing_; }
    // How often a held compare is posted again.
    Executor::Duration renewal = std::chrono::seconds(1);

    // The preset the compare plays: the draft with the sound it had when the session began.
    std::optional<Preset> baseline();
    // Hold-to-compare would sound different from the draft.
    bool canCompare();
    // Starts a hold: the daemon plays the session's baseline until it ends.
    void hold();
    // Ends a hold.
    void release();
    // The draft changed: a hold over edits the draft no longer carries ends.
    void draftChanged(const std::optional<Preset>& now);
    // The sender of the held preset (none: the hold's end) to the daemon, one at a time.
    LatestSender<std::optional<Preset>>& sender();

private:
    Observed<std::optional<Preset>> comparing_;
    std::optional<Preset> comparedEdits_;  // the edits the hold was held over
    StoreShared& shared_;
    PresetsDomain& presets_;
    EditingDomain& editing_;
    Around around_;
    std::optional<LatestSender<std::optional<Preset>>> sender_;
    std::optional<Job> renewing_;
};

}  // namespace korvel::app
