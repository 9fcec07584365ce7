#pragma once
// Engine control: plans the chain that plays from the store, hands it to the engine,
// and keeps what the plan found (bypass views, plan summaries, the limiter note, the
// plugins whose response did not end) and the plugins' faults. It is also the daemon's
// one road to the engine for the output devices' volumes and the per-app levels.
//
// A plan gets what it reads as values: the store, and the facts the daemon read beside
// it under the store lock. The limiter's bass boost is handed from the store the plan
// was made from, so that no store lock is ever taken inside the engine lock. A plan
// never stops a Sweep Tune tone itself: a tone ends where Sweep Tune ends it, or where
// the engine cannot carry it into the chain handed.
//
// The daemon owns one EngineControl. Every operation runs on a control thread (request
// thread, replan and plugin-status workers, start), never on the audio thread.
// Lock order: the store lock, then the ticket lock; the store lock is released before
// the planning lock; under the planning lock, one at a time: the errors lock and the
// engine lock (with the ticket lock, the bass-boost lock and the last-handed lock inside
// it); then, the planning lock let go (held on without `with_store`), the store lock
// with the errors lock and the plan locks inside it.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "eq-macos/apps/app.h"
#include "eq-macos/volume/software_volume.h"
#include "eq-macos/volume/volume.h"
#include "zov/level/meter.h"
#include "zov/plugins/faults.h"
#include "zov/plugins/installed.h"
#include "zov/plugins/list.h"
#include "zov/store/chain.h"
#include "zov/store/store.h"
#include "zov/support/channel.h"
#include "zov/support/poison_lock.h"

namespace zov {

// What engine control needs of the audio engine's handle: it takes chains, and it reads
// and writes the output devices' volumes and the per-app levels. Every member but the
// chain's may be left as it is by an engine that does without it.
class ChainEngine {
public:
    virtual ~ChainEngine() = default;
    enum class Outcome { Handed, Stale, Nothing };
    struct Answer {
        Outcome outcome = Outcome::Nothing;
        std::uint64_t chain_id = 0;  // when handed
    };
    // Hands a chain for the output `uid`; the engine builds the limiter stage from
    // `limiter` when one is given.
    virtual Answer set_preset_on(const std::string& uid, const std::optional<EqPair>& chain,
                                 std::shared_ptr<korvel::eq::StageFactory> limiter) = 0;
    // Whether the chain with that id is the one the engine plays.
    virtual bool chain_plays(std::uint64_t chain_id) = 0;

    // --- the device volume ---
    // The output's volume now; none when it can't be read.
    virtual std::optional<korvel::engine::Volume> volume_on(const std::string&) { return std::nullopt; }
    // The reading that keeps its failure, kept in the engine's status when it is of its output.
    virtual korvel::engine::VolumeReading reading_on(const std::string&) { return {}; }
    // Writes a dB and/or a mute on the device: the failure, or none.
    virtual std::optional<std::string> set_volume_on(const std::string&, std::optional<double>, std::optional<bool>) {
        return std::string("no audio");
    }
    // Writes the dB only while the engine plays the chain `chain_id` on the output.
    virtual std::optional<std::string> raise_volume_on(const std::string&, std::uint64_t, double) {
        return std::string("no audio");
    }
    // The device's dB once it settled away from `before_db`, waiting at most `wait`.
    virtual std::optional<double> settled_on(const std::string&, std::chrono::nanoseconds, double) {
        return std::nullopt;
    }
    // The software levels of the outputs.
    virtual void set_software_volume(korvel::engine::SoftwareVolume) {}

    // --- the per-app levels ---
    // The applications that play through the engine.
    virtual std::vector<korvel::engine::apps::App> apps() { return {}; }
    // Levelling on, with these levels (app id to level).
    virtual void set_app_levels(std::map<std::string, korvel::engine::Level>) {}
};

// The band being heard through an audition.
struct Audition {
    double frequency_hz = 1000.0;
    double bandwidth_oct = 1.0;
};

// What a plan reads beside the store, read by the daemon while it holds the store.
struct PlanFacts {
    std::optional<std::string> uid;    // the output the engine plays on
    std::optional<double> rate_hz;     // the engine status's rate; 48 kHz without one
    std::optional<Audition> audition;  // the band that plays alone, while one is heard
};

// The last chain handed: the gain mover's cut hands a copy of it again, lowered.
struct HandedChain {
    std::optional<std::string> uid;
    std::optional<EqPair> chain;
    std::shared_ptr<korvel::eq::StageFactory> limiter;
};

class EngineControl {
public:
    // The daemon's side of planning. Every member may be left empty; without
    // `with_store` a plan publishes into its own copy (the live store's bypass views
    // stay as they are), and a plan whose plugin changed gives up at once.
    struct Links {
        // Runs `f` on the live store under the store lock, with the facts read under it:
        // for the plans that start here (a retry, a plugin that panicked).
        std::function<void(const std::function<void(Store&, const PlanFacts&)>& f)> with_store;
        // Runs the step that publishes the findings of the plan with that ticket on the
        // live store under the store lock: now, or, while a write saves the store, once
        // that write holds it again (the newest ticket's step only). Without it the step
        // runs through `with_store`.
        std::function<void(std::uint64_t ticket, std::function<void(Store& live)> step)> publish;
        // The gain mover that every chain goes through: given the store the chain was
        // planned from and the chain's cut in dB, moves what it may into the device
        // volume and runs the hand-over step with the dB it moved; answers the step's
        // answer. Without it the step runs with 0 dB.
        std::function<bool(const Store& planned, double cut_db, const std::function<bool(double moved_db)>& hand)>
            move_and_hand;
        // Takes one request for a later plan, when a plan gave up on a plugin that kept changing.
        Channel<Nudge>* replans = nullptr;
        // Its limiter reduction goes back to 0 dB with every chain handed.
        PoisonLock<level::Meter>* meter = nullptr;
    };

    EngineControl(const PluginList& plugins, Links links);

    // Installs or removes the engine handle (none while running without audio).
    void set_engine(std::shared_ptr<ChainEngine> engine);

    // Plans the chain for `held`, the live store behind the store lock that the caller
    // holds (or a copy of the store to play, taken under a reader's guard of that lock),
    // with the facts the caller read under it; `release` gives that lock up,
    // which this call does once it has copied what it needs. Answers false only when a
    // plugin kept changing while it was planned for (a later plan is requested when
    // `may_defer`).
    bool plan_and_hand(Store& held, const PlanFacts& facts, const std::function<void()>& release,
                       std::uint32_t attempt = 0, bool may_defer = true);
    // Takes the store lock through the links and plans (attempt 0, may defer).
    bool replan();

    // Whether the engine plays the chain `mark`, looking again every 2 ms up to `wait`.
    bool chain_plays(std::uint64_t mark, std::chrono::nanoseconds wait = {});

    // Asks every plugin for its status and records its faults and panics; a newly
    // panicked plugin leaves the chain at once. A plugin that says the stage it
    // prepared is ready (which the plugin object counts as a change) gets a plan from the
    // replanner; the plugins are asked once a second while sound flows and their
    // status may change, at every state read and after every chain handed. True when
    // "plugin_errors" changed.
    bool refresh_faults();
    // Whether a plugin's status may change without a request from the daemon, so that
    // the fault watch has reason to ask once a second: a live stage of a library plugin
    // in the chain handed (its tick may panic; a built-in plugin's never throws, and it
    // reports no fault or preparation of its own), a retired instance waiting for its release,
    // or a plugin preparing a stage or unasked at the last refresh. The faults' bell
    // rings when one of these may begin, and with every chain handed, whose stages the
    // engine builds on its own time.
    bool status_may_change() const;

    PluginFaults& faults() { return faults_; }
    // The installed libraries and the refused ones, which the plugin folder and Try
    // again keep up to date.
    InstalledPlugins& installed() { return installed_; }

    // GET /plugins: the plugins held off until Try again ("manual_retry", with their
    // reason), then the loaded plugins, each with its update offer; a plugin left out
    // after a panic reads "failed" with the panic as its reason. The caller holds the
    // store lock over `held`.
    korvel::json::Value plugins_info(const Store& held) const;
    std::uint64_t plans_started() const;
    std::uint64_t handed_ticket() const { return handed_ticket_.load(); }
    std::uint64_t handed_mark() const { return handed_mark_.load(); }
    std::optional<korvel_host::headroom::Plan> playing_plan() const;
    std::optional<korvel_host::headroom::Plan> selection_plan() const;
    HandedChain last_handed() const;
    // The gain mover's protective cut: hands the last chain handed again, `cut_db` lower
    // (nothing lower at 0 dB), when it was handed for `uid` and an engine takes it. The
    // engine's id of the lowered chain, or none. The last chain handed stays as it was,
    // so that every cut is measured from the plan.
    std::optional<std::uint64_t> hand_lowered(const std::string& uid, double cut_db);

    // Hands the limiter the plan's bass boost, with the limiter settings of `planned`,
    // the store the plan was made from, when its dynamic bass is on, unless it holds
    // these very settings already. Runs inside the hand-over.
    void hand_bass_boost(const PluginHandle& limiter, const Store& planned, double boost_db);
    // The settings the limiter last took with its bass boost, or none.
    std::optional<korvel::json::Value> bass_boost_handed() const;

    // --- the device volume and the per-app levels, through the engine installed ---
    // Each answers as without audio when no engine is installed.
    std::optional<korvel::engine::Volume> volume_on(const std::string& uid);
    // The failure's text, "no audio" without an engine.
    std::optional<std::string> set_volume_on(const std::string& uid, std::optional<double> db,
                                             std::optional<bool> mute);
    // Writes, then reads back what the device took; the failure, or the reading.
    std::variant<korvel::engine::VolumeReading, std::string> write_and_read(const std::string& uid,
                                                                           std::optional<double> db,
                                                                           std::optional<bool> mute);
    std::optional<std::string> raise_volume_on(const std::string& uid, std::uint64_t chain_id, double db);
    // Waits without holding the engine.
    std::optional<double> settled_on(const std::string& uid, std::chrono::nanoseconds wait, double before_db);
    void set_software_volume(korvel::engine::SoftwareVolume software);
    std::vector<korvel::engine::apps::App> apps();
    void set_app_levels(std::map<std::string, korvel::engine::Level> levels);

    // The chain the engine starts with, before the first plan: `start_cut_db` lower.
    static std::optional<EqPair> starting_chain(const Store& store, const std::vector<PluginHandle>& plugins,
                                                const std::optional<std::string>& uid, double start_cut_db);

private:
    struct Snapshot;
    Snapshot take(Store& live, const PlanFacts& facts);
    // The snapshot as it was taken, with the plugins as they are now.
    Snapshot retake(Snapshot snap) const;
    std::shared_ptr<ChainEngine> engine() const;
    bool plan_from(Snapshot snap, std::uint32_t attempt, bool may_defer);

    // The steps of a plan, in the order plan_from takes them.
    struct Planned;
    enum class Handing { Handed, Superseded, Stale };
    // Takes the planner; false when the plan is left to the replanner instead.
    bool lock_planner(std::unique_lock<std::timed_mutex>& planning, bool may_defer);
    bool is_newest(std::uint64_t ticket);
    Planned plan(Snapshot& snap);
    // The hand-over to the engine, inside the gain mover; Stale when a plugin changed
    // since it was planned for.
    Handing hand(const Snapshot& snap, const Planned& planned, double moved_db);
    // After a stale hand-over: plans the same store again, or gives up after the last attempt.
    bool plan_again(Snapshot snap, std::uint32_t attempt, bool may_defer);
    // Publishes what the plan found; lets the planner go before it takes the store.
    void publish(const Snapshot& snap, Planned planned, std::unique_lock<std::timed_mutex>& planning);

    const PluginList& plugins_;
    Links links_;
    PluginFaults faults_;
    InstalledPlugins installed_;

    std::mutex ticket_mutex_;
    std::uint64_t plan_counter_ = 0;  // guarded by ticket_mutex_
    std::timed_mutex planning_mutex_;
    std::atomic<std::uint64_t> handed_ticket_{0};
    std::atomic<std::uint64_t> handed_mark_{0};
    mutable std::mutex engine_mutex_;
    std::shared_ptr<ChainEngine> engine_;  // guarded by engine_mutex_
    mutable std::mutex handed_mutex_;
    HandedChain handed_;  // guarded by handed_mutex_
    mutable std::mutex playing_mutex_;
    std::optional<korvel_host::headroom::Plan> playing_;  // guarded by playing_mutex_
    mutable std::mutex selection_mutex_;
    std::optional<korvel_host::headroom::Plan> selection_;  // guarded by selection_mutex_
    // The limiter's revision right after it took its last bass boost, and the settings
    // it was handed then; taken inside the engine lock.
    mutable std::mutex bass_boost_mutex_;
    std::optional<std::pair<std::optional<korvel::eq::Revision>, korvel::json::Value>> bass_boost_;
};

}  // namespace zov
