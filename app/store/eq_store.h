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
#include "app/store/level_readouts.h"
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

    // Connection, switch and the daemon's health.
    Observed<Connection> connection;
    Observed<bool> enabled{true};
    Observed<Advanced> advanced;
    Observed<std::optional<Recovered>> recoveredFromBackup;
    Observed<std::optional<std::string>> safeMode;
    Observed<std::optional<std::string>> storeRefused;
    Observed<DeviceStatus> status;
    Observed<std::optional<std::string>> zovBuild;

    // Plugins.
    Observed<std::optional<Plugins>> plugins;
    Observed<std::map<std::string, std::string>> pluginErrors;
    Observed<std::vector<PluginInfo>> hostedPlugins;
    Observed<std::optional<std::set<std::string>>> listedPlugins;

    // Presets and the draft.
    Observed<std::vector<Preset>> presets;
    Observed<std::string> selectedID;
    Observed<std::optional<Preset>> draft;
    Observed<std::optional<ContextOverlay>> overlay;
    Observed<std::optional<OutputProfile>> output;
    std::map<std::string, Preset> confirmed;  // the daemon's presets by id, as last listed
    std::map<std::string, std::int64_t> listedChanges;

    // Clipping, volume, apps, now playing and the remote.
    Observed<std::optional<Clipping>> clipping;
    Observed<std::int64_t> clippingEvents{0};
    Observed<std::optional<Volume>> volume;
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
