#pragma once
// `PresetDeletions`: deleting presets: one deletion per id, joined by later callers; the
// DELETE request, and what settles the list, the undo history and the selection once the
// daemon no longer has the preset (also when the connection moved on meanwhile, or the preset
// was made again); the auto presets that named it; and the output that loses its correction
// when the draft goes. The deletions under way are its own (`running`); the merge stays in
// the store, which hands the domain what it reads and calls. Main thread only.

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/client/app_message.h"
#include "app/runtime/executor.h"
#include "app/runtime/task.h"
#include "app/store/domains/presets_domain.h"
#include "app/store/domains/running_deletions.h"
#include "app/store/held_selection.h"
#include "app/store/store_shared.h"
#include "app/wire/context.h"
#include "app/wire/preset.h"
#include "app/wire/preset_export.h"
#include "app/wire/state.h"

namespace korvel::app {

class ContextDomain;
class PluginsDomain;
class SoundDomain;
class SyncDomain;

class PresetDeletions {
public:
    // What a deletion reads and calls of the store's merge: the revision of the newest list
    // read, the connection the last list was shown on, the daemon's selection as last
    // reported and the one held back while an edit was unsaved; merging a state read (the
    // selection followed), a gated re-read (true when its result was applied), waiting for
    // the current connection's list, selecting, and a full re-read.
    struct Around {
        const std::int64_t& listRevision;
        const std::int64_t& listedOn;
        const std::int64_t& readsShown;
        const std::optional<HeldSelection>& engineSelected;
        std::optional<HeldSelection>& heldSelection;
        std::function<void(const EQState&)> apply;
        std::function<Task<bool>()> reread;
        std::function<Task<void>()> currentList;
        std::function<void(const std::string&)> select;
        std::function<void()> resync;
        // One plain sentence for any failure.
        std::function<std::string(const std::exception&)> plainFailure;
        // The list last shown on the current connection.
        const PresetFollowing& following;
    };
    PresetDeletions(StoreShared& shared, PresetsDomain& presets, PluginsDomain& plugins, SoundDomain& sound,
                    SyncDomain& syncs, ContextDomain& context, Around around);
    PresetDeletions(const PresetDeletions&) = delete;
    PresetDeletions& operator=(const PresetDeletions&) = delete;

    // The daemon a deletion was sent to: the gate's connection and its sync snapshot's epoch.
    struct Engine {
        std::int64_t connection = 0;
        std::optional<std::string> epoch;  // of the daemon's sync snapshot, when known
    };

    // The deletions under way, by preset id.
    const RunningDeletions& running() const { return running_; }

    // How long a deletion that crossed a reconnection waits for the new connection's list.
    Executor::Duration listWait = std::chrono::seconds(15);

    // Deleting presets: the draft, one preset (joining a running deletion of its id; `wanted`
    // is asked before the request and after the reply), several for the Manage Presets
    // window (a line each), and the auto presets that name a preset.
    void deleteSelected();
    Task<DeleteCleanup> deletePreset(Preset preset, std::function<bool()> wanted = {});
    Task<std::vector<PresetDeletion>> deletePresets(std::vector<std::string> ids);
    std::vector<std::pair<ContextScope, std::string>> autoPresets(const std::string& id);
    // The message naming the output that loses its correction when the draft is deleted.
    std::optional<AppMessage> correctionLost();
    // One deletion, sent once the draft sync and the assignment sends are done, and what
    // settles the store after it; its waiters in `run` hear how it ended.
    Task<void> deleteOnce(Preset preset, std::function<bool()> wanted, std::shared_ptr<RunningDeletions::Deletion> run);
    // The last deletion ended: the pending auto-preset assignments go out once the daemon's
    // state after it was `read`, else they wait for a full re-read.
    void contextAfterDelete(bool read);

private:
    // How a deletion left the store: whether the draft's unsent edits must still go (the
    // preset may still exist), whether the daemon's state after it was read and shown, and
    // what its callers hear (none: it failed).
    struct Outcome {
        bool resend = true;
        bool read = true;
        std::optional<DeleteCleanup> cleanup;
    };
    // The steps of one deletion: waiting for the draft sync and the assignment sends, the
    // request and what settles after it, and the end its waiters hear.
    Task<void> sendsDone();
    Task<void> deleteAndSettle(const Preset& preset, const std::function<bool()>& wanted, Outcome& outcome);
    // The daemon deleted `preset`: it is forgotten and the state after it shown (read again
    // when the reply brought none); whether that state was shown, none when reading it failed.
    Task<std::optional<bool>> showGone(const Preset& preset, const std::optional<EQState>& state);
    void ended(const std::string& id, const Outcome& outcome, std::exception_ptr error, RunningDeletions::Deletion& run);
    // Whether the list shown lists the deleted preset again after the deletion at `base`.
    bool relisted(const std::string& id, std::int64_t base, const Engine& engine);
    // Settles the list, the draft and the selection once the preset is gone.
    Task<void> settleDeleted(Preset preset, std::int64_t base, Engine engine);
    // Selects a preset of `kind` (an own one first), else the first listed, else none.
    void fallBack(Kind kind);

    RunningDeletions running_;
    StoreShared& shared_;
    PresetsDomain& presets_;
    PluginsDomain& plugins_;
    SoundDomain& sound_;
    SyncDomain& syncs_;
    ContextDomain& context_;
    Around around_;
};

}  // namespace korvel::app
