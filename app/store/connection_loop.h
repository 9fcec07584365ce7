#pragma once
// `ConnectionLoop`: the store's connection to the daemon. It reads everything once (state,
// list and the side reads), follows the /events stream, and starts over after the
// connection is lost, trying again at once and then backing off; a re-read asked while one
// runs is folded into it, and an event that does not decode is logged once and answered by
// a re-read at most every few seconds. It keeps the connection as shown and the loop's
// counters; what a read or an event changes in the domains is `StateMerge`'s. Main thread
// only.

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/client/zov_client.h"
#include "app/runtime/executor.h"
#include "app/runtime/observed.h"
#include "app/runtime/task.h"
#include "app/store/preset_list_reader.h"
#include "app/store/store_connection.h"
#include "app/store/store_shared.h"
#include "app/wire/preset.h"
#include "app/wire/state.h"

namespace korvel::app {

class AppsDomain;
class BandSolo;
class CompareHold;
class ContextDomain;
class EditingDomain;
class PlaybackDomain;
class PluginsDomain;
class PresetsDomain;
class RemoteDomain;
class SoundDomain;
class StateMerge;
class SyncDomain;
class VolumeDomain;

class ConnectionLoop {
public:
    using Connection = StoreConnection;

    // The events of which only the newest waiting one is handled.
    static const std::set<std::string> snapshots;
    // The events decoded off the main thread, and what each becomes: a preset list (a
    // `ReadPresetList` of `reader`), which with many presets takes longer to read than a
    // frame lasts.
    static EventDecoders offMainDecoders(std::shared_ptr<const PresetListReader> reader);
    // The process's thread for them, which the program sets as `decodeOn`.
    static Executor& decodingThread();
    EventDecoders decoders;  // offMainDecoders of the merge's reader
    // Where the preset lists of events and reads are decoded; none: on the main thread, in
    // turn with its other work (stores on virtual time, whose jobs all run on their test's
    // thread).
    Executor* decodeOn = nullptr;

    // The domains a read resets or reads for.
    struct Domains {
        PresetsDomain& presets;
        CompareHold& compare;
        BandSolo& solo;
        SoundDomain& sound;
        PluginsDomain& plugins;
        VolumeDomain& volumes;
        AppsDomain& apps;
        RemoteDomain& remotes;
        PlaybackDomain& playback;
        SyncDomain& syncs;
        ContextDomain& context;
        EditingDomain& editing;
    };
    ConnectionLoop(StoreShared& shared, StateMerge& merge, Domains domains);
    ConnectionLoop(const ConnectionLoop&) = delete;
    ConnectionLoop& operator=(const ConnectionLoop&) = delete;

    // The connection as shown; the one handler of its change (the domain links').
    const Observed<Connection>& connection() const { return connection_; }
    void onConnectionChange(std::function<void(const Connection& previous)> handler) {
        connection_.onChange(std::move(handler));
    }
    // The daemon can't be reached, for `why`: shown so until the loop reaches it again.
    void showUnreachable(std::string why) { connection_.set(Connection::unreachable(std::move(why))); }

    std::int64_t readsShown = 0;  // full reads and re-reads whose result was applied
    // The resync loop runs; requests made while it ran.
    Observed<bool> resyncing{false};
    std::int64_t resyncAsked = 0;
    enum class ReadOutcome { applied = 0, stale = 1 };

    // The connect-and-follow loop; returns only when its task is cancelled.
    Task<void> run();
    // The full read; throws only when the state or the preset list cannot be read.
    Task<void> refresh();
    // Schedules one full re-read, coalescing requests that come while one runs; a failed
    // one is retried each second while something on the same connection waits for it.
    void resync();
    // One gated re-read of state, list and the side reads, keeping what the user changes.
    Task<ReadOutcome> reread();
    // Marks the store connected and sends an owed audition clear.
    void connected();
    // Follows one connection's events until they end (returns) or fail (throws).
    Task<void> listen(std::shared_ptr<EventStream> events);
    // An event that did not decode: its name is logged once (where and what kind, never
    // its data), and a full re-read follows, at most one each three seconds.
    void unreadable(const std::string& name, const std::exception& error);

    struct Read {
        EQState state;
        ReadPresetList presets;
        std::optional<std::int64_t> listRead;
    };
    // The state, then the preset list with its revision.
    Task<Read> stateAndList();

private:
    Observed<Connection> connection_;
    void lose();
    Task<void> sideReads();
    Task<void> resyncLoop();
    // A GET whose reply is none when it failed; throws `ReplyGate::Dropped` when a newer
    // read, a pushed change or a reconnect overtook it.
    template <class T>
    Task<std::optional<T>> sideRead(std::string path, ReplyGate::Topic topic);

    StoreShared& shared_;
    StateMerge& merge_;
    Domains d_;
    // Paired reads of state and list under way; shared with each read, whose end may
    // come after the store is gone (a cancelled read resumes later to unwind).
    std::shared_ptr<std::int64_t> readsOut_ = std::make_shared<std::int64_t>(0);
    std::int64_t lost_ = -1;     // the gate's connection number when the daemon was last lost
    Observed<bool> resyncAgain_{false};  // one more re-read is owed
    // Unreadable events: the names logged (each once for the store's life), the pending
    // re-read and when the last one started, at most one per `unreadableSpacing_`.
    std::set<std::string> unreadableLogged_;
    std::optional<Job> unreadableResync_;
    std::optional<Executor::TimePoint> lastUnreadableResync_;
    Executor::Duration unreadableSpacing_ = std::chrono::seconds(3);
};

}  // namespace korvel::app
