#pragma once
// `EQStore`: the application's one store. It mirrors the daemon's state as the daemon last
// reported it, in observable properties that every view reads: a connect-and-follow loop
// reads everything once, follows the /events stream, and starts over one second after the
// connection is lost. Main thread only: every task it starts runs on `main`, nothing here
// takes a lock.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/client/event_batches.h"
#include "app/client/reply_gate.h"
#include "app/client/zov_client.h"
#include "app/runtime/observed.h"
#include "app/runtime/task.h"
#include "app/shell/app_message.h"
#include "app/store/level_readouts.h"
#include "app/wire/engine_gain.h"
#include "app/wire/apps.h"
#include "app/wire/now_playing.h"
#include "app/wire/plugin_info.h"
#include "app/wire/preset.h"
#include "app/wire/remote.h"
#include "app/wire/state.h"
#include "app/wire/volume.h"

namespace korvel::app {

class EQStore {
public:
    struct Connection {
        enum class State { unreachable, connecting, connected };
        State state = State::connecting;
        std::string failure;  // with `unreachable`: the last failure's description
        bool operator==(const Connection&) const = default;
        static Connection unreachable(std::string why) { return {State::unreachable, std::move(why)}; }
    };

    // The events of which only the newest waiting one is handled.
    static const std::set<std::string> snapshots;

    EQStore(ZovClient client, Executor& main);
    EQStore(const EQStore&) = delete;
    EQStore& operator=(const EQStore&) = delete;

    using Date = std::chrono::system_clock::time_point;

    // Connection, switch and the daemon's health.
    Observed<Connection> connection;
    Observed<bool> enabled{true};
    std::vector<Date> eqToggles;  // the latest switches, oldest first, at most three
    Observed<Advanced> advanced;
    Observed<std::optional<Recovered>> recoveredFromBackup;
    Observed<std::optional<std::string>> safeMode;
    Observed<std::optional<std::string>> storeRefused;
    Observed<DeviceStatus> status;
    std::string appBuild;
    Observed<std::optional<std::string>> zovBuild;
    std::optional<std::string> updatedFrom;  // the build the application was updated from
    Observed<std::optional<AppMessage>> daemonBlocked;
    // Injected: the current date, starting the relaunch helper (may throw), quitting.
    std::function<Date()> clock = [] { return std::chrono::system_clock::now(); };
    std::function<void()> startRelauncher;
    std::function<void()> quit;
    // Hooks of the notifiers: the clipping notifier follows the output and hears that
    // the user acted; the reminder follows the switch. Unset: nobody listens.
    std::function<void()> followOutput;
    std::function<void()> userActed;
    std::function<void()> followEnabled;

    // The message shown when the daemon's build does not belong to this application.
    std::optional<AppMessage> buildMismatch();
    static std::optional<AppMessage> buildMismatch(const std::optional<std::string>& updatedFrom,
                                                   const std::string& app, const std::optional<std::string>& zov);
    // Switches the equaliser on or off.
    void setEnabled(bool on);
    // Restarts the application through the relaunch helper.
    void relaunch();

    // Plugins.
    Observed<std::optional<Plugins>> plugins;
    Observed<std::map<std::string, std::string>> pluginErrors;
    Observed<std::vector<PluginInfo>> hostedPlugins;
    Observed<std::optional<std::set<std::string>>> listedPlugins;
    Observed<std::set<std::string>> turnedOnNow;  // stages the user has just switched on
    // Told whether the phone remote runs (the streaming player and the phone measurement).
    std::function<void(bool)> followRemoteRunning;
    // Whether the hosted plugin with this id is enabled (true when it is not hosted).
    bool pluginEnabled(const std::string& id);
    // The hosted plugins that wait for the user to retry them.
    std::vector<PluginInfo> waitingPlugins();
    // Records that the stage was just switched on, or no longer is.
    void note(const std::string& id, bool on);

    // Presets and the draft.
    Observed<std::vector<Preset>> presets;
    Observed<std::string> selectedID;
    Observed<std::optional<Preset>> draft;
    Observed<std::optional<ContextOverlay>> overlay;
    Observed<std::optional<OutputProfile>> output;
    std::map<std::string, Preset> confirmed;  // the daemon's presets by id, as last listed
    std::map<std::string, std::int64_t> listedChanges;

    // Band selection: the band played alone, and whether the user compared the sound
    // with the equaliser on and off.
    Observed<std::optional<int>> soloBand;
    Observed<bool> eqCompared{false};
    // Ends a band solo.
    void unsolo();

    // Messages.
    Observed<std::optional<AppMessage>> lastError;

    // Clipping, volume, apps, now playing and the remote.
    Observed<std::optional<Clipping>> clipping;
    Observed<std::int64_t> clippingEvents{0};
    Observed<std::optional<Volume>> volume;
    std::optional<Volume> volumeApplied;  // the daemon's last volume
    bool volumeLocal = false;             // set while a local change assigns `volume`
    Observed<VolumeRequest> volumePending;
    Executor::Duration unreadWait = std::chrono::seconds(2);
    Observed<bool> volumeUnreadShown{false};
    Observed<std::optional<EngineGain>> engineGain;
    bool offPending = false;  // switched off while a readout was shown
    Observed<bool> raisedAfterPreset{false};
    // When and on which output the user last chose a preset.
    struct PresetChange {
        Date at;
        std::optional<std::string> outputUID;
    };
    std::optional<PresetChange> presetChanged;
    // Whether the panel shows the volume row.
    bool volumeRowShown();
    // The volume display waits for the output's volume to be read.
    bool unreadState() const;
    // Starts a read of the engine gain.
    void readEngineGain();
    // Drops the engine-gain readout and any read in flight.
    void dropEngineGain();
    // Forgets a pending volume that can no longer be written; true when it did.
    bool dropUnwritableVolume();
    Observed<std::optional<Apps>> apps;
    Observed<std::optional<NowPlayingFormat>> nowPlaying;
    Observed<std::optional<PlaybackSettings>> playbackSettings;
    Observed<std::optional<Remote>> remote;

    // The level readouts, fed by status reports and the live stream.
    LevelReadouts levels;

    ReplyGate gate;
    std::int64_t stateRevision = -1;
    std::int64_t listRevision = -1;
    std::int64_t readsShown = 0;  // full reads and re-reads whose result was applied
    Executor::Duration unreadableSpacing = std::chrono::seconds(3);
    // One log line; the application log unless replaced.
    std::function<void(const std::string&)> log;

    // The connect-and-follow loop; returns only when its task is cancelled.
    Task<void> run();
    // The full read; throws only when the state or the preset list cannot be read.
    Task<void> refresh();
    // Schedules one full re-read, coalescing requests that come while one runs.
    void resync();
    // Returns once a list of the current connection has been shown.
    Task<void> currentList();
    // Follows one connection's events until they end (returns) or fail (throws).
    Task<void> listen(std::shared_ptr<EventStream> events);
    // Handles one event; throws when its payload does not decode, changing nothing.
    void follow(const std::string& name, const std::string& data, std::optional<std::int64_t> revision);
    // An event that did not decode: its name is logged once (where and what kind, never
    // its data), and a full re-read follows, at most one per `unreadableSpacing`.
    void unreadable(const std::string& name, const std::exception& error);
    // Merges a snapshot; `followingSelection`: the draft follows the preset that plays.
    void apply(const EQState& state, bool followingSelection);
    void setStatus(const DeviceStatus& next);
    void setRemote(const Remote& next);

    const std::string& playingPresetID() const;

private:
    void installCoreHandlers();
    void installPluginHandlers();
    void installVolumeHandlers();
    void restartUnread();
    void enabledChanged();
    void followUnread();
    void followStreaming();
    // Carries the engine-gain readout over the state that follows switching off.
    void stateCame(const EQState& state);
    // Starts a task that the store cancels when it goes.
    Job start(Task<void> task);
    std::optional<Job> unreadWaiting_;

    struct Read {
        EQState state;
        std::vector<Preset> presets;
        std::optional<std::int64_t> listRead;
    };
    Task<Read> stateAndList();
    void listShown(const std::vector<Preset>& list, std::optional<std::int64_t> revision);
    void followed(const std::optional<Preset>& preset);
    void adopt(const Preset& preset);
    void lose();
    Task<void> sideReads();
    Task<void> resyncLoop();
    template <class T>
    Task<std::optional<T>> sideRead(std::string path, ReplyGate::Topic topic);

    ZovClient client_;
    Executor& main_;
    std::int64_t listedOn_ = -1;
    std::vector<Completion<void>> listWaiters_;
    bool resyncing_ = false;
    bool resyncAgain_ = false;
    std::set<std::string> unreadableLogged_;
    std::optional<Job> unreadableResync_;
    std::optional<Executor::TimePoint> lastUnreadableResync_;
    // What the store started, cancelled with it; a cancelled task touches nothing of the
    // store as it ends.
    std::vector<ScopedJob> tasks_;
};

}  // namespace korvel::app
