#pragma once
// The supervisor state: the record that the supervisor thread, the audio-watch
// thread, the listener callbacks and every handle operation share. Each field that
// several threads touch has its own short lock (named in its comment) or is atomic;
// an operation holds at most the locks its comment names, in the order named.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "eq-core/equalizer.h"
#include "eq-core/preset.h"
#include "eq-core/stage.h"
#include "eq-macos/engine/chain.h"
#include "eq-macos/engine/chain_handoff.h"
#include "eq-macos/engine/engine.h"
#include "eq-macos/io/clip_bell.h"
#include "eq-macos/apps/plan.h"
#include "eq-macos/apps/tracker.h"
#include "eq-macos/supervisor/apps.h"
#include "eq-macos/supervisor/engine_work.h"
#include "eq-macos/supervisor/health_watch.h"
#include "eq-macos/supervisor/msg.h"
#include "eq-macos/supervisor/status.h"
#include "eq-macos/supervisor/switch.h"
#include "eq-macos/support/broken_lock.h"
#include "eq-macos/volume/software_volume.h"
#include "eq-macos/volume/volume.h"
#include "platform/audio/channel.h"
#include "platform/audio/server.h"

namespace korvel::engine {

// A value under its own lock; a holder that dies by an exception breaks the lock.
template <typename T>
struct Guarded {
    mutable BreakingMutex mutex;
    T value{};
};

// Supervisor timing.
inline constexpr audio::Nanos settle_delay = std::chrono::milliseconds(100);
inline constexpr audio::Nanos check_interval = std::chrono::seconds(5);
inline constexpr audio::Nanos clock_jump = std::chrono::seconds(2);
inline constexpr audio::Nanos retry_interval = std::chrono::seconds(2);
inline constexpr audio::Nanos handoff_poll = std::chrono::milliseconds(20);
inline constexpr audio::Nanos watch_interval = std::chrono::milliseconds(250);
// How long a resting audio watch sleeps at most when no pass of the supervisor
// wakes it (the supervisor passes at least every `check_interval`).
inline constexpr audio::Nanos watch_rest_limit = std::chrono::minutes(1);
inline constexpr int default_output_reads = 4;

// What a rate switch reads of a running engine that plays a chain (none for a
// silent one or an engine still starting). Under the engine lock.
std::optional<switching::Snapshot> switch_snapshot(const Engine& engine);
// The engine part of the status: whether it runs, its output, name and rate. An
// engine that only listens for the spectrum (a silent one) is reported as not
// running, with none of them. Under the engine lock.
Status engine_status(const Engine& engine);

class Supervised {
public:
    using OnStatus = std::function<void(const Status&)>;
    using OnApps = std::function<void(const std::vector<apps::App>&)>;

    Supervised(std::shared_ptr<audio::Server> server, std::optional<Chain> wanted, OnStatus on_status, OnApps on_apps);
    Supervised(const Supervised&) = delete;
    Supervised& operator=(const Supervised&) = delete;

    // Set once by the handle before the threads start, then read only.
    void set_work(std::unique_ptr<EngineWork> work) { work_ = std::move(work); }
    EngineWork& work() { return *work_; }
    audio::Server& server() { return *server_; }
    audio::Clock& clock() { return server_->clock(); }

    // --- operations ---
    // Any thread. Calls the re-plan callback, when set, under `replan`.
    void ask_replan();
    // Any thread. Keeps a copy in `published` when it carries a reading that is not
    // older, then calls `on_status` in every case (no lock held).
    void publish(const Status& status);
    // Supervisor thread. Calls `on_apps` when the list differs from the last one.
    void report(const std::vector<apps::App>& list);
    // The same for the app groups, marking the playing apps among `not_applied`.
    void report(const apps::Groups& groups, const std::vector<std::string>& not_applied);
    // Any thread but the IO thread. Tells the user a notice (or clears it) and
    // publishes when `switch_notice` changed.
    void notify(audio::ObjectId device, const std::optional<std::string>& text);
    // Any thread but the IO thread. Why the output `uid` stays at its rate for the last
    // ask (none: it followed); publishes when `rate_note` changed. The note goes when
    // another output is the one played.
    void note_rate(const std::string& uid, const std::optional<std::string>& text);
    // Under `status`'s lock: the note for the status `next`, kept while its output is the
    // note's (or not known).
    std::optional<std::string> rate_note_for(const Status& next) const;
    // Supervisor thread, under the engine lock, after a build or a retune: the engine
    // part of the status (`engine_status`); a followed rate switch learns that an
    // engine that plays started at its rate on `output`. Throws std::logic_error for
    // an engine without its shared record.
    Status running(const Engine& engine, audio::ObjectId output, audio::Instant now);
    // Supervisor thread. Whether something is wrong enough to reconcile again.
    bool retrying() const;
    // The supervisor thread's loop; returns on Stop.
    void run(MsgReceiver receiver);
    // Supervisor thread. The reconcile pass: settles the default output, reads its
    // rates and the running engine's aggregate, and hands that look to `apply`.
    void reconcile();
    // Supervisor thread. The reconcile proper: keeps, retunes, rebuilds or stops the
    // engine for what is wanted, places the apps and publishes the status.
    void apply(const Observation& observation) { work().apply(observation); }
    // Audio-watch thread, every 250 ms while something is under way: the engine's
    // health, stalls and leftover hand-offs, then the test signal's chain.
    void look_at_audio() { work().look_at_audio(); }
    void refresh_stimulus() { work().refresh_stimulus(); }
    // Audio-watch thread, after a look: how long the watch sleeps unless woken:
    // until the supervisor's next pass (at most `watch_rest_limit`) when it is at
    // rest, until the next moment something it watches falls due while the engine
    // plays steadily, else `watch_interval`. Marks it resting before it asks, so a
    // pass (or a signal) that comes meanwhile wakes it.
    audio::Nanos rest_watch();
    // Supervisor thread (and any thread that starts what the watch must follow,
    // such as a test signal): wakes a resting audio watch, or one that sleeps until
    // something falls due.
    void wake_watch();
    // The audio watch's wake channel, set once before the threads start; the handle
    // resets it when it stops, which ends the watch.
    Guarded<audio::Channel<bool>::Sender> watch_waker;
    // Any engine thread. Sleeps on the server's clock; ends early once the handle
    // is stopping. True when it slept the whole time.
    bool pause(audio::Nanos duration);
    // Supervisor thread. Settles the default output (at most four reads); the
    // periodic check's form answers none for an absent output.
    struct Settled {
        std::optional<audio::ObjectId> device;
        std::optional<OutputObservation> observation;
        std::optional<Error> failure;  // the read that decided, when it failed
    };
    Settled settle_default_output(bool last_read_decides);
    // Supervisor thread. The engine last said to be not alive (output, aggregate), until
    // it is taken out.
    std::optional<std::pair<audio::ObjectId, audio::ObjectId>> told_dead;
    // Supervisor thread. The sentence on unconnected players last logged.
    std::optional<std::string> told_unlinked;
    // Supervisor thread. The default output last told in the log, and when it was told
    // while the engine did not play there yet (none once it does): every change korvel
    // sees gets a line, followed or not.
    std::optional<std::string> told_default;
    std::optional<audio::Instant> unfollowed_since;
    bool told_stuck = false;  // the periodic check said the engine stayed behind it
    // Supervisor thread. When the last reconcile began to read the default output
    // (ns of the clock), and the step that dates a change of it that a reconcile read
    // before its notification came.
    std::uint64_t default_read_ns = 0;
    void date_change_read_first(const std::optional<std::string>& uid, std::uint64_t read_ns);
    // Supervisor thread, after a reconcile: tells a change of the default output `uid`
    // and what became of it, or that the engine reached the one told before.
    void tell_default_output(const std::optional<std::string>& uid);
    // Supervisor thread. Whether an engine that plays runs on another output than
    // `uid` with no hand-off under way (its UID then, else none).
    std::optional<std::string> playing_elsewhere(const std::string& uid);
    // Supervisor thread. The periodic check: whether the output or its reading
    // differs from what was published.
    bool periodic_check();
    // Supervisor thread (and the thread that stops the handle). Listens to the volume
    // controls that `device` has (none when `on` is false), adding what failed before
    // and moving off a device watched before; answers the controls that could not be
    // listened to and sets `watch_failed` by them. Under `watched`.
    std::vector<volume::Failure> watch(bool on, audio::ObjectId device);
    // Supervisor thread, after an audio-server restart: forgets the watched device
    // without removing its listeners (the server dropped them).
    void forget_watch();
    // Any thread but the IO thread. Works the software gain of the running engine's
    // output out again and hands it over: muted while a hush ahead holds or a rate
    // switch is watched, on the fast ramp for the first fade-in after either. Takes
    // the engine lock, inside it `software`, then `rate_switch` and `hush_until`.
    void regain();
    // Under the engine lock (held by the caller), then `rate_switch` and `hush_until`:
    // the software gain to apply now for the `wanted` one, and whether to ramp fast.
    struct Audible {
        bool quick = false;
        double gain = 0;
    };
    Audible audible(audio::Instant now, const std::optional<switching::Snapshot>& engine, double wanted);

    // --- rate switches (the daemon's rate thread and the supervisor) ---
    // Starts following a switch of `device` to `rate_hz` asked at `asked`, muting the
    // engine at once: true when an engine with a chain plays on that device (hushed),
    // else false and no switch is followed. Clears the user's notice first. Takes the
    // engine lock, inside it `rate_switch`, then `hush_until`.
    bool hush(audio::ObjectId device, audio::Instant asked, double rate_hz);
    // Drops the followed switch and brings the sound back (a switch not made).
    void unhush();
    // Whether some application runs audio output now.
    bool writing();
    // A request that needs no switch, with its nearest rate: a followed switch to
    // another rate (or with none) is cancelled and the sound comes back.
    void asked(std::optional<double> nearest_hz);

    // --- fields under their own locks ---
    Guarded<std::function<void()>> replan;
    Guarded<std::optional<audio::Instant>> retry_at;
    Guarded<std::optional<Chain>> wanted;
    // The id the wanted chain was last handed to the running engine as (0 when it was
    // not handed) and the revisions of its bands plugins then; under `wanted`'s lock.
    std::uint64_t wanted_id = 0;
    std::vector<std::optional<eq::Revision>> wanted_bands;
    Guarded<std::shared_ptr<eq::StageFactory>> stage_factory;
    Guarded<std::optional<eq::Revision>> factory_revision;
    Guarded<std::optional<std::string>> chain_output;
    // The output device whose volume controls are listened to, with the (selector,
    // element) pairs whose listener is in place.
    struct Watched {
        audio::ObjectId device = 0;
        std::vector<std::pair<audio::Selector, std::uint32_t>> pairs;
    };
    Guarded<std::optional<Watched>> watched;
    // Software volume levels per output; replaced whole by the handle.
    Guarded<SoftwareVolume> software;
    Guarded<Status> status;
    std::string rate_note_uid;  // the output `status`'s rate note is about; under its lock
    Guarded<Status> published;
    Guarded<std::optional<audio::Instant>> hush_until;
    // The rate switch followed, if any (lock order: engine, `rate_switch`, `hush_until`).
    Guarded<std::optional<switching::Switch>> rate_switch;
    Guarded<std::optional<std::pair<audio::ObjectId, std::string>>> notice;
    Guarded<std::map<std::string, Level>> app_volumes;
    // Every app given a level since the start, at unity too (a level back at unity leaves
    // `app_volumes`), up to kMostGivenLevels; under `app_volumes`' lock.
    static constexpr std::size_t kMostGivenLevels = 256;
    std::set<std::string> given_levels;
    Guarded<std::vector<apps::App>> apps;
    Guarded<std::optional<audio::Instant>> leveling_at;
    // The audio watch's stall judgement and its totals, spanning every engine.
    Guarded<health::Watch> health;
    // --- apps (eq-macos/supervisor/apps_pass.cpp); the supervisor thread ---
    // Scans the processes under `tracker` and sets `scan_failed` by the outcome.
    bool scan_apps();
    // Under `tracker` (also on the thread that stops the handle): removes the
    // per-process listeners and forgets every process.
    void forget_apps();
    // Scans, then takes the app groups, a copy of the per-app levels and whether
    // they keep an engine in use (`leveled_by`).
    AppsView look_at_apps();
    // Whether per-app levels still need an engine: an attenuated app plays now, or
    // did less than 10 s ago. Under `leveling_at`.
    bool leveled_by(const apps::Groups& groups, const std::map<std::string, Level>& volumes);
    // The plan for a running engine's slots (its own slot count when it was built
    // short of them, else up to eight).
    apps::Plan plan_for(const Engine& engine, const AppsView& view) const;
    // The plan needs more slots than the engine has (at least four while
    // levelling), and the engine was not built short of slots: it must be rebuilt.
    bool slots_short(const Engine& engine, const AppsView& view) const;
    // A new engine's slots and the process objects that play around it.
    struct Starting {
        std::vector<Start> starts;
        std::vector<audio::ObjectId> direct;
    };
    Starting starting(const AppsView& view) const;
    // Engine lock held: places the plan on the engine, sets `placement_failed`, and
    // answers the apps whose setting is not in effect.
    std::vector<std::string> placed(Engine& engine, const apps::Plan& plan, const apps::Groups& groups);
    // Under the engine lock, places the apps on a running engine that plays (or
    // clears `placement_failed`); then reports the app list.
    void place_apps(const AppsView& view);
    // The apps pass: true when a reconcile must follow (the levelled state changed,
    // or the engine has too few slots).
    bool reconcile_apps();
    Guarded<apps::Tracker> tracker;

    // The running engine. Built, rebuilt and torn down by the engine's work; the
    // handle's chain operations take this lock after the four chain locks above.
    Guarded<std::unique_ptr<Engine>> engine;

    const OnStatus on_status;
    const OnApps on_apps;

    // --- plain fields (atomic where several threads touch them) ---
    // Set once before the threads start, never changed.
    MsgSender* sender = nullptr;
    std::atomic<std::uint64_t> waiting_seen{0};
    std::atomic<double> gain{1.0};
    std::atomic<std::uint32_t> chain_edits{0}, volume_moves{0}, app_level_changes{0}, engine_starts{0};
    bool gated = false;  // set once at creation
    std::atomic<bool> analysis{false};
    std::atomic<bool> analysis_failed{false};
    std::atomic<bool> watch_failed{false};
    std::atomic<bool> rebuild{false};
    std::atomic<bool> processing{false};
    std::atomic<bool> leveling{false};
    std::atomic<bool> leveled{false};
    std::atomic<bool> placement_failed{false};
    std::atomic<bool> scan_failed{false};
    std::atomic<bool> lingering{false};
    // The audio watch sleeps longer than `watch_interval`: until a pass of the
    // supervisor wakes it, or until something it watches falls due.
    std::atomic<bool> watch_resting{false};
    // When (host time, ns) a test signal last asked an output that rests with nothing
    // playing to run all the same; 0 while none is woken. The audio watch lets it rest
    // again once no signal has sounded or been asked for a while.
    std::atomic<std::uint64_t> woke_output_ns{0};
    // The handle is stopping: pauses end early.
    std::atomic<bool> stopping{false};
    // Rung by every engine's IO thread when its clip count rises, and when the handle
    // stops; the clipping watch sleeps on it (`SystemEq::wait_for_clips`).
    ClipBell clip_bell;

private:
    // Sets one of the status's texts told to the user; publishes when it changed.
    void set_told(std::optional<std::string> Status::*field, const std::optional<std::string>& text);

    std::shared_ptr<audio::Server> server_;
    std::unique_ptr<EngineWork> work_;
};

}  // namespace korvel::engine
