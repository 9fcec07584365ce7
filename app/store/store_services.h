#pragma once
// The services the store builds on first use or is handed at construction, as far as the
// store needs them: the room and phone measurements and the Sweep Tune session, the
// account client, the phone music player bridge, the volume keys, the seen-music record,
// the cloud sync, the auto-preset assignments and the secret stores.
// Their own behaviour lives with their subsystems; the application installs the real ones
// through the makers, and until then the store uses stand-ins that do nothing.
// The account client, the secret stores and the volume keys have headers of their own
// (account.h, secret_store.h, volume_keys.h) for code that needs only one of them.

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

#include "app/client/zov_client.h"
#include "app/runtime/executor.h"
#include "app/runtime/observed.h"
#include "app/runtime/task.h"
#include "app/system/live_effects.h"
#include "app/store/account.h"
#include "app/store/plugin_slot.h"
#include "app/store/secret_store.h"
#include "app/store/seen_music.h"
#include "app/store/sources/auto_presets_source.h"
#include "app/store/sources/measure_room_source.h"
#include "app/store/sources/own_sign_in.h"
#include "app/store/sources/sweep_tune_source.h"
#include "app/store/sources/sync_source.h"
#include "app/store/store_rules.h"
#include "app/store/domains/sweep_tune_session.h"
#include "app/store/volume_keys.h"
#include "app/store/volume_steps.h"
#include "app/support/defaults.h"
#include "app/usage/analytics.h"
#include "app/wire/account_wire.h"
#include "app/wire/now_playing.h"
#include "app/wire/context.h"
#include "app/client/app_message.h"
#include "app/wire/output_profile.h"
#include "app/wire/preset.h"
#include "app/wire/remote.h"
#include "app/wire/sync_snapshot.h"

namespace korvel::app {

// The room measurement model; `trialPlays` is called when a trial correction plays.
class RoomMeasurement {
public:
    virtual ~RoomMeasurement() = default;
    // Whether a measuring or verifying half runs now.
    virtual bool running() const { return false; }
    std::function<void()> trialPlays;
};
// The phone-driven measurement, over the room model it shares.
class PhoneMeasurement {
public:
    virtual ~PhoneMeasurement() = default;
    // Whether the phone remote runs: a phone can drive a measurement only while it does.
    virtual void follow(bool running) { (void)running; }
};

class MeasureRoomSession;

struct MeasurementMakers {
    std::function<std::unique_ptr<RoomMeasurement>(const ZovClient&, Executor::Duration renewal)> room;
    // The session the Measure Room windows share, over the room measurement (none from
    // the stand-ins), and its wind-down within a time.
    std::function<std::shared_ptr<MeasureRoomSession>(RoomMeasurement&, Executor&)> session;
    std::function<Task<void>(MeasureRoomSession&, Executor::Duration)> finish;
    // The microphones the audio server offers now.
    std::function<std::vector<Microphone>()> microphones;
    std::function<std::unique_ptr<PhoneMeasurement>(const ZovClient&, RoomMeasurement&, std::shared_ptr<Defaults>)> phone;
    std::function<std::unique_ptr<SweepTuneSession>(const ZovClient&, Executor&)> sweepTune;
    static MeasurementMakers inert();
};

// The sync key ledger as the store reads it: per synced key, the write that wins, the
// write the daemon confirmed (with the sync epoch and revision it landed at) and the write
// still pending, with whether that one is to be uploaded.
struct SyncTarget {
    enum class Kind { assignment, setting, graphColours };
    Kind kind = Kind::assignment;
    ContextScope scope = ContextScope::track;  // an assignment's
    std::string key;                           // an assignment's
    SyncField field = SyncField::limiter;      // a setting's
    static SyncTarget assignment(ContextScope scope, std::string key) {
        return {Kind::assignment, scope, std::move(key), SyncField::limiter};
    }
    static SyncTarget setting(SyncField field) { return {Kind::setting, ContextScope::track, {}, field}; }
    auto operator<=>(const SyncTarget&) const = default;
};
struct SyncWrite {
    enum class Kind { assign, unassign, set, colours };
    Kind kind = Kind::assign;
    ContextScope scope = ContextScope::track;
    std::string key;
    std::string preset;  // an assign's
    bool operator==(const SyncWrite&) const = default;
};
struct SyncKeyLedger {
    struct Confirmed {
        SyncWrite write;
        std::string epoch;
        std::int64_t revision = 0;
    };
    struct Key {
        std::optional<SyncWrite> winner;  // the winning intent's write
        std::optional<Confirmed> confirmed;
        std::optional<SyncWrite> pending;
        bool upload = false;
    };
    std::map<SyncTarget, Key> keys;
    std::int64_t sequence = 0;
};
// The key applier: its ledger and the epoch of the daemon sync snapshot it adopted.
// `observe` adopts a snapshot that decoded (`initial`: the first after the coordinator
// was attached or the daemon connected) and hands it to `observed`, the applier's own
// reconciling.
struct SyncKeyApplier {
    SyncKeyLedger ledger;
    std::optional<std::string> adopted;
    // The health of its daemon writes: the targets whose writes fail, whether they are out,
    // the last failure (what kind of write, and its error) and how many retries the last
    // recovery took.
    struct Failure {
        std::string kind;
        std::exception_ptr error;
    };
    std::set<SyncTarget> failing;
    bool outage = false;
    std::optional<Failure> failure;
    std::int64_t lastRetries = 0;
    std::function<void(const SyncSnapshot&, bool initial)> observed;
    // A local change of a synced setting (its settings body) for the ledger to write;
    // unset: the applier takes none, and the store writes the setting itself.
    std::function<void(SyncField, const json::Value&)> local;
    // A local choice of an auto preset (none: the assignment removed) for the ledger to
    // write while it carries the assignments.
    std::function<void(ContextScope, const std::string&, const std::optional<std::string>&)> assigned;
    // The user's choice of graph colours ("one" or "perBand") with the store's generation of
    // it, made now (`at` none) or at a remembered time (seconds since 2001-01-01 UTC).
    std::function<void(const std::string& scheme, std::int64_t generation, std::optional<double> at)> chose;
    void observe(const SyncSnapshot& snapshot, bool initial) {
        adopted = snapshot.epoch;
        if (observed) observed(snapshot, initial);
    }
};
// The sync coordinator: whether the sync folder is there for a signed-in user, its
// generation, its key applier, and the hook by which it hears that the local presets may
// have changed.
class SyncCoordinator {
public:
    virtual ~SyncCoordinator() = default;
    bool accountAvailable = false;
    std::int64_t generation = 0;
    std::shared_ptr<SyncKeyApplier> keys;
    virtual void localChanged() {}
    // After the key applier adopted a daemon snapshot: import what was fetched from the
    // sync folder once it is ready, then send what waits.
    virtual void importIfReady() {}
    virtual void uploads() {}
    // Stops it for good once the store let go of it.
    virtual void retire() {}
    // Set by the store that attached it: the key ledger changed; the sync status may have.
    std::function<void()> changed;
    // Set by the store that attached it: applies synced graph colours ("one" or "perBand")
    // that answer the store's generation `generation` (none: any); gives the new generation,
    // or none when the value answers an older choice.
    std::function<std::optional<std::int64_t>(const std::string& scheme, std::optional<std::int64_t> generation)>
        colours;
    std::function<void()> statusChanged;
    // What in the sync folder stands in the way of sync, in a sentence for the window; none
    // while nothing does. Set by the engine, which then calls `statusChanged`.
    std::optional<std::string> obstacle;
    // Set by the store that attached it: sync woke up (the account is back, or fetched
    // changes arrived).
    std::function<void()> woke;
};

// The cloud sync engine of the signed-in user, with its coordinator once it runs.
class CloudSync {
public:
    virtual ~CloudSync() = default;
    std::shared_ptr<SyncCoordinator> core;
    // Ends it for good: nothing more is fetched or sent, and its coordinator is retired.
    // Whoever lets go of it calls this first, since work of its own still under way may
    // keep it alive for a while.
    virtual void stop() {}
};

// The setting that names the folder a file-sync service carries between the user's
// computers (an absolute path); sync is on while it does and someone is signed in.
inline constexpr const char* kSyncFolderSetting = "syncFolder";

// The phone music player bridge, built over the store's client, secrets and effects table.
class StreamingPlayer {
public:
    virtual ~StreamingPlayer() = default;
    // Whether the phone remote runs: the bridge serves phones only while it does.
    virtual void follow(bool running) { (void)running; }

    // The phones' own music sign-ins kept on this computer, as Settings shows them. Made
    // with the bridge by whoever gives it its sign-ins; a bridge without them lists none.
    struct SignIns {
        // Lists the kept sign-ins once a run.
        std::function<void()> load;
        // The services ("apple", "tidal", in that order) a phone or guest signed in to; a
        // read that a redraw follows.
        std::function<std::vector<std::string>(const std::string& id)> services;
        // Forgets every sign-in of that phone or guest, and the ones it started.
        std::function<void(const std::string& id)> forget;
    };
    SignIns signIns;
    // This computer's own TIDAL sign-in; none where TIDAL isn't set up.
    std::optional<OwnSignIn> tidal;
    // This computer's own Apple Music sign-in, for its library; none where Apple Music
    // isn't set up.
    std::optional<OwnSignIn> appleLibrary;
    // What phones are told of Apple Music here; a read that a redraw follows. None while
    // nothing was told yet.
    std::function<std::optional<AppleForPhones>()> apple;
};

// How the store builds the services it owns for its whole life; the application hands in
// the real ones, and without them the store keeps stand-ins: no account session, a player
// bridge that plays nothing, volume keys that capture nothing.
struct ServiceMakers {
    // The account client over the session store, sending each request through `live`.
    std::function<std::shared_ptr<Account>(std::shared_ptr<SecretStore> sessions, LiveEffects live)> account;
    std::function<std::shared_ptr<StreamingPlayer>(const ZovClient&, const Secrets&, LiveEffects)> streamingPlayer;
    std::function<std::unique_ptr<VolumeKeys>()> volumeKeys;
    static ServiceMakers inert();
};

// The auto-preset assignments: the daemon's (the snapshot and the state revision it came
// with) and the user's choices the daemon has not confirmed yet, by scope and key (an edit
// without a preset removes the key's assignment). Every choice takes the next generation,
// so a choice made while an earlier one is being sent is told apart from it.
struct ContextEQAssignments {
    struct Edit {
        std::optional<std::string> preset;
        std::int64_t generation = 0;
        bool operator==(const Edit&) const = default;
    };
    using Edits = std::map<ContextScope, std::map<std::string, Edit>>;
    std::optional<ContextEQSettings> snapshot;
    std::int64_t revision = -1;
    Edits pending;
    std::int64_t generation = 0;
    // The snapshot with the pending edits applied; none without a snapshot.
    std::optional<ContextEQSettings> settings() const;
    bool hasPending() const;
    // Records a choice for a key, replacing an earlier one for it.
    void record(ContextScope scope, const std::string& key, std::optional<std::string> preset);
    // Drops the choices of presets not in `listed` (removals stay); true when any went.
    bool dropChoices(const std::set<std::string>& listed);
    // Settles a send of `sent`: the daemon's settings are adopted unless older than the
    // held ones, and the sent edits no later choice replaced are no longer pending.
    void finish(const Edits& sent, const std::optional<ContextEQSettings>& settings,
                std::optional<std::int64_t> revision);
    bool operator==(const ContextEQAssignments&) const = default;
};

// One plugin settings slot the user changed, held against daemon snapshots while its writes
// are in flight: the slot's operations (`adopt` copies the setting from the second value
// into the first), the post in flight (`sending`) and one merged post waiting behind it
// (`next`), the keys sent since the last release, the synced setting it waits on in the key
// ledger (`keyed`), the state revision at which its last write landed, a daemon snapshot
// seen while it was busy (`held`), and whether the store reconnected while it sent.
struct PluginHold {
    // One write of the slot's settings, made once and never changed.
    struct Post {
        Plugins plugins;  // the store's whole plugin settings when the post was made
        std::optional<SyncField> synced;
        json::Value body = json::Value::object();
        bool whole = false;  // the body is the slot's whole settings
        std::set<std::string> syncedKeys;
    };
    std::function<void(Plugins&, const Plugins&)> adopt;
    PluginSlot slot;
    std::optional<Post> sending;
    std::optional<Post> next;
    std::set<std::string> sent;
    bool sentWhole = false;
    std::optional<SyncField> keyed;
    std::int64_t landed = -1;
    struct Held {
        Plugins plugins;
        std::optional<std::int64_t> revision;
    };
    std::optional<Held> held;
    bool reconnected = false;  // the read after a reconnect came while it was sending
};

}  // namespace korvel::app
