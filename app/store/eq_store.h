#pragma once
// `EQStore`: the application's one store. It mirrors the daemon's state as the daemon last
// reported it, in observable properties: a connect-and-follow loop reads everything once,
// follows the /events stream, and starts over one second after the connection is lost.
// Main thread only: every task it starts runs on `main`, nothing here takes a lock.
//
// The store's state and operations live in the domains it is made of, each a class of its own
// under domains/: `PresetsDomain` (the presets, the selection and the draft), `EditingDomain`,
// `CompareHold`, `PresetFiles`, `PresetDeletions`, `WindowsDomain` (the windows and tips),
// `RemoteDomain`, `PlaybackDomain`, `AccountDomain`, `SyncDomain`, `ContextDomain` (the auto
// presets), `BandSolo`, `VolumeDomain`, `AppsDomain`, `PluginsDomain` (the plugin chain),
// `SoundDomain` (the output, its options, the tone, clipping and the response curves),
// `HeadphonesDomain` (the output's correction and the headphone picker), `MeasurementsDomain`
// (the measurements and Sweep Tune), `LevelsDomain` (the levels and the live spectrum),
// `OnboardingDomain`, `MessagesDomain` (the passing notice and error), `NoticesDomain` (the
// desktop notices), `TipReads` and `QuitDomain`. The connection loop (`ConnectionLoop`) and
// the merge of what it reads into the domains (`StateMerge`) are classes of their own, and
// what the store is handed of the world outside it is one `StoreOutside`. Windows never see
// the store: each gets a narrow source or view (sources/) of what it reads and the commands
// it sends.
//
// The store holds its parts in one private owner, made in the store's source file: this
// header names them only, so that a file reads the whole of a domain only by including
// that domain's header. The members below are the owner's parts under their names, made
// in the order they are declared here and destroyed in the reverse order.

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
#include "app/client/reply_gate.h"
#include "app/client/zov_client.h"
#include "app/runtime/executor.h"
#include "app/runtime/task.h"
#include "app/store/secret_store.h"
#include "app/store/sources/held_view.h"
#include "app/store/store_connection.h"
#include "app/store/store_outside.h"
#include "app/store/store_services.h"
#include "app/store/store_shared.h"
#include "app/support/defaults.h"
#include "app/system/live_effects.h"
#include "app/usage/analytics.h"
#include "app/wire/edit_session.h"
#include "app/wire/preset.h"

namespace korvel::app {

class Pasteboard;
class Updating;
struct UserFolders;
// The store's parts (see each one's header).
class AccountDomain;
class AppsDomain;
class BandSolo;
class CompareHold;
class ConnectionLoop;
class ContextDomain;
class DragHolder;
class EditingDomain;
class EnabledSwitch;
class HeadphonesDomain;
class HealthDomain;
class LevelsDomain;
class MeasurementsDomain;
class MessagesDomain;
class NoticesDomain;
class OnboardingDomain;
class PlaybackDomain;
class PluginsDomain;
class PresetDeletions;
class PresetFiles;
class PresetsDomain;
class QuitDomain;
class RemoteDomain;
class RestartNeeds;
class SoundDomain;
class StateMerge;
class SyncDomain;
class TipReads;
class UsageSnapshot;
class VolumeDomain;
class WindowsDomain;
// The windows' sources and the store's side of them (app/store/sources/, app/store/store_*_view.h):
// only their makers and their windows need them whole.
class AccountView;
class GraphView;
class ManagePresetsView;
class PresetsView;
class StoreEditorView;
class StoreEngineView;
class StoreGraphView;
class StoreManagePresetsView;
class StorePanelWindowsView;
class StorePresetsView;
class StoreSettingsView;
struct EditorSource;
struct PanelSource;
struct SettingsSource;
struct SoundSource;

class EQStore : public StoreShared {
public:
    using Connection = StoreConnection;

    // `defaults`: the user's defaults, read once here; `live`: the only road to the system;
    // `secrets` go to the account client (its sessions) and the player bridge (whole) and
    // are not kept; `history` makes the seen-music record when the loop first starts;
    // `folders`: the application's folders, if any; `makers` build the services the store
    // owns. Nothing here touches the network.
    EQStore(ZovClient client, Executor& main, std::shared_ptr<Defaults> defaults = std::make_shared<MemoryDefaults>(),
            LiveEffects live = LiveEffects::inert(), Secrets secrets = {},
            std::function<std::shared_ptr<SeenMusic>()> history = {},
            std::shared_ptr<const UserFolders> folders = nullptr, ServiceMakers makers = ServiceMakers::inert());
    ~EQStore();
    EQStore(const EQStore&) = delete;
    EQStore& operator=(const EQStore&) = delete;

    using Date = std::chrono::system_clock::time_point;

    // What the store's domains share (see `StoreShared`).
    ZovClient& client() override { return client_; }
    Executor& main() override { return main_; }
    ReplyGate& replyGate() override { return gate_; }
    Job start(Task<void> task) override;
    std::shared_ptr<bool> alive() override { return alive_; }
    Analytics& usage() override { return *outside.analytics; }
    // What the store is handed of the world outside it (see `StoreOutside`); first, because
    // the domains are handed its pieces as they are made, and so destroyed last.
    StoreOutside outside;

private:
    // What only the domains reach, through `StoreShared`.
    Date now() override { return outside.clock(); }
    Defaults* userDefaults() override { return outside.defaults.get(); }
    void logLine(const std::string& line) override {
        if (outside.log) outside.log(line);
    }
    // Runs a write; its failure is reported with `action`.
    void perform(AnalyticsAction action, std::function<Task<void>()> write) override;
    // The same, and a failure first asks for a re-read of the daemon's state, which takes
    // back the local change.
    void performUndoing(AnalyticsAction action, std::function<Task<void>()> write) override;

    // The store's parts, each kept whole here, in the order of the names below.
    struct Owned;
    std::unique_ptr<Owned> owned_;

public:
    // The switch and the daemon's health (see `HealthDomain`); first, because the merge,
    // the views and the domains after it read it.
    HealthDomain& health;
    // What the daemon's state, events and lists do to the domains (see `StateMerge`), and
    // the connection that reads and follows them (see `ConnectionLoop`).
    StateMerge& stateMerge;
    ConnectionLoop& connectionLoop;
    // The passing notice, the last error and the timed clearing of marks (see
    // `MessagesDomain`); `show` and `report` put their messages there.
    MessagesDomain& messages;
    // Deleting presets (see `PresetDeletions`).
    PresetDeletions& presetDeletions;
    // The output, the tone, clipping and the response curves (see `SoundDomain`).
    SoundDomain& sound;

    // The plugin chain (see `PluginsDomain`).
    PluginsDomain& plugins;

    // The output's headphone correction and the picker's flow (see `HeadphonesDomain`).
    HeadphonesDomain& headphones;
    // The measurements and Sweep Tune (see `MeasurementsDomain`).
    MeasurementsDomain& measurements;
    // The output's levels, the live spectrum and the limiter's business (see `LevelsDomain`).
    LevelsDomain& levels;

    // The presets, the selection and the draft (see `PresetsDomain`), the draft's editing
    // (`EditingDomain`), the hold-to-compare (`CompareHold`) and the preset files
    // (`PresetFiles`).
    PresetsDomain& presets;
    EditingDomain& editing;
    CompareHold& compare;
    PresetFiles& presetFiles;
    using LeaveAnswer = app::LeaveAnswer;
    using LeaveQuestion = app::LeaveQuestion;
    // The band solo: one band of the draft played alone on the daemon.
    BandSolo& solo;

    // The panel, the windows, their looks and the tips counted in their openings.
    WindowsDomain& windows;
    // What a tip's rule reads of the other domains (see `TipReads`).
    TipReads& tipReads;

    // The store's side of the first-run flow (see `OnboardingDomain`).
    OnboardingDomain& onboarding;

    // The phone remote (see `RemoteDomain`).
    RemoteDomain& remotes;

    // What plays and the music seen playing (see `PlaybackDomain`).
    PlaybackDomain& playback;

    // The account (see `AccountDomain`).
    AccountDomain& accounts;

    // The output's volume and the engine gain (see `VolumeDomain`).
    VolumeDomain& volumes;
    // The per-app volumes (see `AppsDomain`).
    AppsDomain& apps;
    // The plugins whose change takes a restart of korvel to finish (see `RestartNeeds`).
    RestartNeeds& restarts;
    // The cloud sync, the key sync and the auto-preset assignments it carries (see
    // `SyncDomain`); attaching a coordinator also has the auto presets read their keys.
    SyncDomain& syncs;
    void attach(std::shared_ptr<SyncCoordinator> coordinator);
    // The auto presets (see `ContextDomain`).
    ContextDomain& context;

    // Quitting and restarting (see `QuitDomain`).
    QuitDomain& quit;

    // Switches the equaliser on or off (see `EnabledSwitch`).
    EnabledSwitch& enabledSwitch() { return enabledSwitch_; }

    // The snapshot the interface around the graph shows while a band is dragged.
    DragHolder& drag;

    // The analytics snapshot of the sound set-up; none while not connected (see `UsageSnapshot`).
    UsageSnapshot& usageSnapshot;

    // The messages the domains put up (see `MessagesDomain`).
    // Shows a notice for 6 s.
    void show(const AppMessage& message) override;
    // Shows a failure (or `message` in its place) as the last error for 4 s, and records it.
    void report(const std::exception& failure, std::optional<AnalyticsAction> action,
                std::optional<AppMessage> message = std::nullopt) override;

    // Applies a change to the draft as one edit: the draft before it becomes an undo step
    // of its kind (a grouped edit shares the step of a grouped edit just before it), the
    // redo steps go and the draft is marked dirty. A built-in draft becomes an edited copy
    // with a new id. False when nothing was edited: no draft, a switch in flight, or a
    // change that changes nothing.
    // The same for an edit aimed at `target` (none: the draft as it is), refused once the
    // draft or the session run moved on; a step of the drag `dragOwner` runs keeps the drag.
    bool edit(bool grouped, const std::function<void(Preset&)>& change);
    bool edit(const std::optional<EditTarget>& target, const void* dragOwner, bool grouped,
              const std::function<void(Preset&)>& change);

    // The desktop notices (see `NoticesDomain`).
    NoticesDomain& notices;

    // The windows' sources, made the same way: the panel (with its pages), the settings
    // window (with its tabs), and the presets, sound, remote and account sources that
    // windows and pages share.
    PanelSource panelSource();
    SettingsSource settingsSource();
    HeldView<PresetsView> presetsSource();
    HeldView<GraphView> graphSource();
    EditorSource editorSource();
    // The store's side of the editor's view, where the application installs the editor's
    // file import.
    StoreEditorView& editorView();
    HeldView<ManagePresetsView> managePresetsSource();
    HeldView<AccountView> accountView();

private:
    // The sound views the panel and the settings share.
    SoundSource soundSource();

    // The owner's parts the store's own operations reach.
    ReplyGate& gate_;
    // False once the store is gone: a sender's send in flight checks it before touching.
    std::shared_ptr<bool>& alive_;
    StorePresetsView& presetsView_;
    std::unique_ptr<StoreGraphView>& graphView_;
    std::unique_ptr<StoreEditorView>& editorView_;
    StoreManagePresetsView& managePresetsView_;
    StoreSettingsView& settingsView_;
    ZovClient& client_;
    Executor& main_;
    EnabledSwitch& enabledSwitch_;
    StoreEngineView& engineView_;
    StorePanelWindowsView& panelWindowsView_;
};

}  // namespace korvel::app
