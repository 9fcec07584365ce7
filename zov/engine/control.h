#pragma once
// Engine control: plans the chain that plays from the store, hands it to the engine,
// and keeps what the plan found (bypass views, plan summaries, the limiter note, the
// plugins whose response did not end) and the plugins' faults.
//
// The daemon owns one EngineControl. Every operation runs on a control thread (request
// thread, replan and plugin-status workers, start), never on the audio thread.
// Lock order: the store lock, then the ticket lock; the store lock is released before
// the planning lock; under the planning lock, one at a time: the errors lock, the
// engine lock (with the ticket lock and the last-handed lock inside it), then the store
// lock with the errors lock and the plan locks inside it.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "zov/plugins/faults.h"
#include "zov/plugins/installed.h"
#include "zov/plugins/list.h"
#include "zov/store/chain.h"
#include "zov/store/store.h"

namespace zov {

// What engine control needs of the audio engine's handle.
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
};

// The band being heard through an audition.
struct Audition {
    double frequency_hz = 1000.0;
    double bandwidth_oct = 1.0;
};

// The last chain handed: the gain mover's cut hands a copy of it again, lowered.
struct HandedChain {
    std::optional<std::string> uid;
    std::optional<EqPair> chain;
    std::shared_ptr<korvel::eq::StageFactory> limiter;
};

class EngineControl {
public:
    // The daemon's side of planning. Every member may be left empty.
    struct Hooks {
        // Runs `f` on the live store under the store lock.
        std::function<void(const std::function<void(Store&)>& f)> with_store;
        std::function<std::optional<std::string>()> output_uid;  // the output the engine plays on
        std::function<std::optional<double>()> status_rate_hz;   // the engine status's rate
        std::function<std::optional<Audition>()> audition;
        std::function<void()> request_replan;  // one request on the replan channel
        std::function<void()> sweep_stop;      // raises the Sweep Tune stop epoch
        std::function<void()> reset_meter;    // the meter's limiter reduction to 0 dB
        // Tells the limiter plugin the plan's bass boost.
        std::function<void(const PluginHandle& limiter, double bass_boost_db)> hand_bass_boost;
        // The gain mover: given the chain's cut in dB, moves what it may into the device
        // volume and runs the hand-over step with the dB it moved; answers the step's
        // answer. Without it the step runs with 0 dB.
        std::function<bool(double cut_db, const std::function<bool(double moved_db)>& hand)> move_and_hand;
    };

    EngineControl(const PluginList& plugins, Hooks hooks);

    // Installs or removes the engine handle (none while running without audio).
    void set_engine(std::shared_ptr<ChainEngine> engine);

    // Plans the chain for `held`, the live store behind the store lock that the caller
    // holds; `release` gives that lock up, which this call does once it has copied what
    // it needs. Answers false only when a plugin kept changing while it was planned for
    // (deferred to the replan thread when `may_defer`).
    bool plan_and_hand(Store& held, const std::function<void()>& release, std::uint32_t attempt = 0,
                       bool may_defer = true);
    // Takes the store lock through the hooks and plans (attempt 0, may defer).
    bool replan();

    // Whether the engine plays the chain `mark`, looking again every 2 ms up to `wait`.
    bool chain_plays(std::uint64_t mark, std::chrono::nanoseconds wait = {});

    // Asks every plugin for its status and records its faults and panics; a newly
    // panicked plugin leaves the chain at once. True when "plugin_errors" changed.
    bool refresh_faults();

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

    // The chain the engine starts with, before the first plan: `start_cut_db` lower.
    static std::optional<EqPair> starting_chain(const Store& store, const std::vector<PluginHandle>& plugins,
                                                const std::optional<std::string>& uid, double start_cut_db);

private:
    struct Snapshot;
    Snapshot take(Store& live);
    bool plan_from(Snapshot snap, std::uint32_t attempt, bool may_defer);

    const PluginList& plugins_;
    Hooks hooks_;
    PluginFaults faults_;
    InstalledPlugins installed_;

    std::mutex ticket_mutex_;
    std::uint64_t plan_counter_ = 0;  // guarded by ticket_mutex_
    std::mutex planning_mutex_;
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
};

}  // namespace zov
