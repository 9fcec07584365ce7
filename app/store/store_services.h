#pragma once
// The services the store builds on first use or is handed at construction, as far as the
// store needs them: the room and phone measurements and the Sweep Tune session, the
// account client, the phone music player bridge, the volume keys, the seen-music record,
// the cloud sync, the auto-preset assignments and the secret stores.
// Their own behaviour lives with their subsystems; the application installs the real ones
// through the makers, and until then the store uses stand-ins that do nothing.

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
#include "app/store/plugin_slot.h"
#include "app/store/seen_music.h"
#include "app/store/sources/auto_presets_source.h"
#include "app/store/sources/measure_room_source.h"
#include "app/store/sources/own_sign_in.h"
#include "app/store/sources/sweep_tune_source.h"
#include "app/store/store_rules.h"
#include "app/store/sweep_tune_session.h"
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

// A secret store: texts kept by key, never in clear on disk.
class SecretStore {
public:
    virtual ~SecretStore() = default;
    virtual std::optional<std::string> read(const std::string& key) = 0;
    virtual void write(const std::string& key, const std::string& value) = 0;
    virtual void remove(const std::string& key) = 0;
};
// The application's secret stores: the account sessions, the music service, the phones.
struct Secrets {
    std::shared_ptr<SecretStore> sessions;
    std::shared_ptr<SecretStore> tidal;
    std::shared_ptr<SecretStore> phones;
};

// The account client as the store and the account settings see it: who is signed in, the
// e-mailed sign-in being waited for and how the last wait ended, whether a deletion runs,
// the operations on the account, and the two hooks through which it reports a confirmed
// sign-in and an ended session. Without a client (the stand-in) nobody is signed in and
// every request fails as the account server being out of reach.
class Account {
public:
    enum class Ending { signedOut, refused, deleted };
    // How a waiting e-mailed sign-in ended without a session.
    enum class WaitEnd { refused, ended };
    // The outcome of a sign-out: the service was told (or had nothing to be told), or the
    // session ended only on this computer.
    enum class SignedOut { everywhere, onlyHere };
    // A deletion whose answer was lost: the account was reloaded afterwards and stands,
    // or nothing could tell.
    struct DeletionUnsure : std::exception {
        enum class Kind { stands, unknown } kind;
        explicit DeletionUnsure(Kind k) : kind(k) {}
        const char* what() const noexcept override;
    };
    // The e-mailed sign-in being waited for: its address and, for a new account, the
    // sign-up request as the form made it.
    struct Pending {
        std::string email;
        std::optional<SignUpRequest> signUp;
        bool operator==(const Pending&) const = default;
    };

    virtual ~Account() = default;
    virtual std::optional<std::string> session() const = 0;
    virtual std::int64_t signIns() const = 0;
    std::function<Task<void>(User)> confirmed;
    std::function<void(Ending, std::optional<std::string>)> ended;

    Observed<std::optional<User>> user;
    Observed<std::optional<Pending>> pending;
    Observed<std::optional<WaitEnd>> waitEnd;
    Observed<bool> askOffline{false};
    Observed<std::int64_t> askFailures{0};
    // Moves whenever a wait starts, ends or is resumed.
    Observed<std::int64_t> waits{0};
    Observed<bool> deleting{false};

    virtual Task<void> refresh();
    virtual Task<void> signUp(SignUpRequest request);
    virtual Task<void> sendSignInLink(std::string email);
    // A code typed for the wait numbered `turn`.
    virtual Task<User> signIn(std::string email, std::string code, std::int64_t turn);
    virtual void openSignInPage() {}
    virtual void stopWaiting() {}
    // Ends the session here at once, then tells the service; none when a session is
    // stored again by then.
    virtual Task<std::optional<SignedOut>> signOut();
    // Deletes the account after the typed word, or follows the deletion already running.
    virtual Task<void> deleteAccount(std::string confirm);
};

// The iCloud key ledger as the store reads it: per synced key, the write that wins, the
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
// The iCloud sync coordinator: whether the iCloud account is there, its generation, its
// key applier, and the hook by which it hears that the local presets may have changed.
class SyncCoordinator {
public:
    virtual ~SyncCoordinator() = default;
    bool accountAvailable = false;
    std::int64_t generation = 0;
    std::shared_ptr<SyncKeyApplier> keys;
    virtual void localChanged() {}
    // After the key applier adopted a daemon snapshot: import what iCloud fetched once
    // it is ready, then upload what waits.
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
};

// The cloud sync engine of the signed-in user, with its coordinator once it runs.
class CloudSync {
public:
    virtual ~CloudSync() = default;
    std::shared_ptr<SyncCoordinator> core;
};
enum class SyncStatus { off, syncing, noAccount, retrying };

// The setting that names the folder a file-sync service carries between the user's
// computers (an absolute path); sync is on while it does and someone is signed in.
inline constexpr const char* kSyncFolderSetting = "syncFolder";

// Where a sign-in request came from, as its usage event names it.
using SignInFrom = AnalyticsSignInFrom;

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
    // What phones are told of Apple Music here; a read that a redraw follows. None while
    // nothing was told yet.
    std::function<std::optional<AppleForPhones>()> apple;
};

// What the volume keys need to capture key presses: the trust check, the prompt and the
// key tap of the effects table, the link to the settings that grant the right, how often
// the right is looked at again and how long key presses are awaited after a prompt.
struct AccessibilityAccess {
    std::function<bool()> trusted;
    std::function<void()> prompt;
    std::function<void()> openSettings;
    std::function<std::optional<EventTapPort>(void*, EventTapCallback)> tap;
    Executor::Duration poll = std::chrono::seconds(2);
    Executor::Duration pressWait = std::chrono::seconds(300);
    static AccessibilityAccess over(LiveEffects live);
};

// The volume-key handler: given its access, then its defaults, from which it loads its own
// settings. It captures keys only while the output's volume is the application's own.
class VolumeKeys {
public:
    virtual ~VolumeKeys() = default;
    AccessibilityAccess access;
    // Called with each captured press and whether it was a fine step.
    std::function<void(VolumeKey, bool)> onPress;
    void setDefaults(std::shared_ptr<Defaults> defaults);
    const std::shared_ptr<Defaults>& defaults() const { return defaults_; }
    // Capture on for the application's own (software) volume, off otherwise.
    virtual void update(bool software) {
        capturing_ = software;
        changed();
    }
    bool capturing() const { return capturing_; }
    // Whether the desktop lets korvel take the keys (false: they reach only other programs).
    virtual bool trusted() const { return true; }
    // Whether this desktop lets a program take the keys from every window at all (false:
    // they reach korvel only through its own windows, whatever it does).
    virtual bool takeable() const { return true; }
    // Whether the desktop approves the keys itself, in a message of its own, when korvel
    // asks (`follow`); and whether korvel asked that before (kept across launches).
    virtual bool approvable() const { return false; }
    virtual bool asked() const { return false; }
    // Tries again to take the keys while they are wanted and not held: the program that
    // held one may have let it go. Where the desktop approves them, asks it.
    virtual void follow() {}
    // Told each time capture or the hold of the keys changes; views that show them read it.
    Observed<int> changes{0};

protected:
    virtual void load() {}
    void changed() { changes.set(changes.peek() + 1); }

private:
    std::shared_ptr<Defaults> defaults_;
    bool capturing_ = false;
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
// (`next`), the keys sent since the last release, the iCloud setting it waits on in the key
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
