#pragma once
// `ContextDomain`: the auto presets. It owns the auto-preset assignments (the daemon's, with
// the user's choices not yet confirmed laid over them) and the one send loop that posts them
// to the "context-eq" plugin, and answers what the panel's auto-preset views and the Auto
// Presets window read: whether auto presets can be used, the identity keys of what plays, the
// headings and status line, the note on saving. While the iCloud keys carry the assignments
// (see `SyncDomain`), nothing is sent from here and the ledger's writes are shown. Main
// thread only.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/client/app_message.h"
#include "app/client/reply_gate.h"
#include "app/runtime/observed.h"
#include "app/runtime/task.h"
#include "app/store/domains/sync_domain.h"
#include "app/store/sources/auto_presets_source.h"
#include "app/store/sources/context_eq_source.h"
#include "app/store/store_services.h"
#include "app/store/store_shared.h"
#include "app/wire/context.h"
#include "app/wire/preset_list.h"

namespace korvel::app {

class RunningDeletions;

class EditingDomain;
class PlaybackDomain;
class PresetsDomain;
class WindowsDomain;

class ContextDomain final : public AutoPresetsSource, public ContextEQView {
public:
    // What the auto presets read and call of the rest of the store: the last error the
    // Auto Presets window shows, and a full re-read after a failed send.
    struct Around {
        const Observed<std::optional<AppMessage>>& lastError;
        std::function<void()> resync;
        // The deletions under way: assignments wait for them to end.
        const RunningDeletions& deletions;
    };
    // `sync`: the key sync that takes the assignments over; `plugins`: the daemon's
    // "context-eq" settings; `presets`: the listed presets, the selection and the auto preset
    // playing; `editing`: the leave question; `playback`: what plays and the music seen;
    // `windows`: the Auto Presets window.
    ContextDomain(StoreShared& shared, SyncDomain& sync, PluginsDomain& plugins, PresetsDomain& presets,
                  EditingDomain& editing, PlaybackDomain& playback, WindowsDomain& windows, Around around);
    ContextDomain(const ContextDomain&) = delete;
    ContextDomain& operator=(const ContextDomain&) = delete;

    // The assignments. Their writes wait while `contextAssignmentsSuspended` (a full read,
    // or a deletion that asked for one, comes first); `contextKeysSaving`: assignment keys
    // wait to upload to iCloud (see `readContextKeysSaving`); `contextChoiceDropped`: the
    // last choice's preset vanished.
    const Observed<ContextEQAssignments>& contextAssignments() const { return contextAssignments_; }
    const Observed<bool>& contextAssignmentsSuspended() const { return contextAssignmentsSuspended_; }
    // The assignments' writes wait until the next full read.
    void suspendAssignments() { contextAssignmentsSuspended_.set(true); }
    // The sync took the waiting assignments into its records: none wait any more.
    void assignmentsTaken() {
        contextAssignments_.modify([](ContextEQAssignments& a) { a.pending.clear(); });
    }
    const Observed<bool>& contextKeysSaving() const { return contextKeysSaving_; }
    bool contextChoiceDropped() const { return contextChoiceDropped_; }
    // The send of the pending assignments in flight, and what starts it (`startContextSend`
    // unless replaced).
    const std::optional<Job>& contextSender() const { return contextSender_; }
    std::function<void()> sendContextAssignments;

    // The daemon's assignments with the local pending ones laid over them, and, while the
    // iCloud keys have adopted a daemon sync snapshot, the ledger's writes to show.
    std::optional<ContextEQSettings> contextView();
    // Brings `contextKeysSaving` and the shown auto-preset assignments in line with the key
    // ledger and `contextView()`.
    void showContext();
    // Whether the attached key sync's ledger holds an assignment with a local write still to
    // upload; false without a key sync.
    void readContextKeysSaving();
    // A full read begins: its assignments are taken whatever their revision, and the
    // writes wait for it.
    void readStarted();
    // The daemon's assignments as a state snapshot of `revision` brought them, unless older
    // than the ones held; answers the assignments to show.
    std::optional<ContextEQSettings> adopt(const std::optional<ContextEQSettings>& daemon,
                                           std::optional<std::int64_t> revision);
    // After a read: assignment writes held for it go out again, unless the connection
    // moved on meanwhile.
    void resumeAfterRead();
    // Whether auto presets can be used now: the daemon's context EQ settings are there and
    // the plugin is not bypassed.
    bool contextEQAvailable() override;
    // The identity key of what plays for a scope's rules; none while context EQ is off or
    // nothing tells (and for the artist of a compilation).
    std::optional<std::string> contextKey(ContextScope scope) override;
    // The heading of a scope in the auto-preset menu, and the status line of auto presets.
    std::string contextAssignmentLabel(ContextScope scope) override;
    std::string contextStatus() override;
    // While an auto preset plays: the selected preset again, after any unsaved edits.
    void backToBaseline() override;
    // What the auto-presets window says about its saving, if anything.
    std::optional<AppMessage> contextAssignmentNote() override;
    // Assigns a listed preset (none removes the assignment) while context EQ is installed.
    void assignContext(ContextScope scope, const std::string& key, std::optional<std::string> presetID) override;
    // Records one choice (none removes the key's assignment), shows it and sends it.
    void assign(ContextScope scope, const std::string& key, std::optional<std::string> presetID);
    // Starts the send loop of the pending choices unless one runs or it may not run now.
    void startContextSend();

    // The rest of what the Auto Presets window and the panel's auto-preset views read: the
    // daemon's "context-eq" settings, the listed presets and the selection, the music seen,
    // what plays, the auto preset playing and the last error; opening the window.
    std::optional<ContextEQSettings> autoPresetRules() override;
    const PresetList& presets() override;
    std::string selectedID() override;
    std::vector<SeenTrack> seenRows() override;
    std::optional<AppMessage> lastError() override { return around_.lastError.get(); }
    std::optional<NowPlayingFormat> nowPlaying() override;
    std::optional<ContextOverlay> overlay() override;
    void openAutoPresets() override;
    // Both views, held with the store's life.
    HeldView<AutoPresetsSource> autoPresetsSource() { return {*this, shared_.alive()}; }
    HeldView<ContextEQView> contextEQSource() { return {*this, shared_.alive()}; }

private:
    // Whether the iCloud keys carry the assignments now, so that none is sent from here.
    bool syncOwnsContext() const { return syncs_.adoptedKeys() != nullptr; }
    // One pass after another posts the whole rule set until nothing is pending or the
    // connection of `ticket`, the hold, a deletion or the iCloud keys stop it.
    static Task<void> sendLoop(ContextDomain* context, ReplyGate::Ticket ticket);
    bool sendMayRun(const ReplyGate::Ticket& ticket) const;
    static Task<void> resuming(ContextDomain* context, ReplyGate::Ticket ticket, std::optional<Job> sending);

    StoreShared& shared_;
    SyncDomain& syncs_;
    PluginsDomain& plugins_;
    PresetsDomain& presets_;
    EditingDomain& editing_;
    PlaybackDomain& playback_;
    WindowsDomain& windows_;
    Around around_;
    Observed<ContextEQAssignments> contextAssignments_;
    Observed<bool> contextAssignmentsSuspended_{false};
    Observed<bool> contextKeysSaving_{false};
    bool contextChoiceDropped_ = false;
    std::optional<Job> contextSender_;
};

}  // namespace korvel::app
