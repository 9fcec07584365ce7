#include "zov/engine/control.h"

#include <algorithm>
#include <array>
#include <thread>

#include "korvel-host/sort_stages.h"
#include "zov/engine/status.h"
#include "zov/plugins/fanout.h"
#include "zov/plugins/gating.h"
#include "zov/store/log.h"
#include "zov/sweep_tune/rules.h"

namespace zov {

namespace {

constexpr std::uint32_t kLastAttempt = 3;
// How long a plan that may be left to the replanner waits for another plan to finish.
constexpr std::chrono::milliseconds kPlanningWait{500};

const PluginHandle* find_limiter(const std::vector<PluginHandle>& plugins) {
    for (const PluginHandle& p : plugins) {
        if (p->id() == "limiter") return &p;
    }
    return nullptr;
}

// While an audition lasts only one band-pass band plays, with no plugin stage.
Chain audition_chain(const Store& store, const Audition& audition, const std::vector<PluginHandle>& usable,
                     double rate_hz) {
    korvel::eq::Band band;
    band.type = korvel::eq::BandType::BandPass;
    band.frequency = audition.frequency_hz;
    band.bandwidth = audition.bandwidth_oct;
    korvel::eq::Preset preset;
    preset.bands.push_back(band);
    auto [joins, extra_db] = store.limiter(usable, rate_hz);
    Chain chain;
    chain.plan = korvel_host::headroom::plan(preset, std::nullopt, false, joins, store.advanced.matched, extra_db,
                                             rate_hz, 2, {});
    chain.eq = EqPair{std::move(preset), korvel::eq::Options{}};
    return chain;
}

Chain plays(const Store& store, const std::optional<Audition>& audition, const std::optional<std::string>& uid,
            const std::vector<PluginHandle>& usable, double rate_hz) {
    if (audition) return audition_chain(store, *audition, usable, rate_hz);
    return store.active(uid, usable, rate_hz);
}

// Keeps view A only while the equaliser is off with level matching on, making it
// when it is missing.
void keep_views(Store& store, const std::optional<std::string>& uid, const std::vector<PluginHandle>& usable,
                double rate_hz) {
    if (store.enabled || !store.advanced.level_match) {
        store.bypass_views = {};
    } else if (!store.bypass_views[0]) {
        store.bypass_views[0] = std::make_shared<const Bypass>(store.bypass(uid, usable, rate_hz));
    }
}

// Whether the store turns the limiter on: always while a Sweep Tune preview plays.
bool limiter_enabled(const Store& store) {
    if (store.preview) return true;
    auto settings = store.plugins.find("limiter");
    if (settings == store.plugins.end() || !settings->second.is_object()) return false;
    const auto* on = korvel::json::find(settings->second, "enabled");
    return on != nullptr && on->is_boolean() && on->get<bool>();
}

// The ids of the plugins staged in `plan`, in stage order, whose stage is not yet prepared.
std::vector<std::string> incomplete_stages(const std::vector<PluginHandle>& usable,
                                           const korvel_host::headroom::Plan& plan, double rate_hz) {
    std::vector<PluginHandle> staged;
    for (const PluginHandle& p : usable) {
        if (p->id() != "limiter") staged.push_back(p);
    }
    korvel_host::sort_stages(staged, [](const PluginHandle& p) -> const std::string& { return p->id(); });
    std::vector<std::string> incomplete;
    for (const PluginHandle& p : staged) {
        if (plan.plugins.count(p->id()) != 0 && p->incomplete(2, rate_hz)) incomplete.push_back(p->id());
    }
    return incomplete;
}

}  // namespace

struct EngineControl::Snapshot {
    std::uint64_t ticket = 0;
    Store store;    // what the plan works on (it keeps its bypass views there)
    Store planned;  // the store as it was taken, for a plan made again
    std::optional<Audition> audition;
    std::optional<std::string> uid;
    double rate_hz = kDefaultRateHz;
    std::vector<PluginHandle> plugins;
};

EngineControl::EngineControl(const PluginList& plugins, Links links)
    : plugins_(plugins), links_(std::move(links)), faults_(plugins) {}

void EngineControl::set_engine(std::shared_ptr<ChainEngine> engine) {
    std::shared_ptr<ChainEngine> old;
    std::lock_guard lock(engine_mutex_);
    old.swap(engine_);
    engine_ = std::move(engine);
}

EngineControl::Snapshot EngineControl::take(Store& live, const PlanFacts& facts) {
    if (live.enabled || !live.advanced.level_match) live.bypass_views = {};
    Snapshot snap;
    {
        std::lock_guard lock(ticket_mutex_);
        snap.ticket = ++plan_counter_;
    }
    snap.store = live;
    snap.planned = live;
    snap.audition = facts.audition;
    snap.uid = facts.uid;
    snap.rate_hz = facts.rate_hz && *facts.rate_hz > 0.0 ? *facts.rate_hz : kDefaultRateHz;
    snap.plugins = plugins_.copy();
    // A write's next store plays the instance the write swaps in once it is committed.
    if (live.incoming)
        for (PluginHandle& p : snap.plugins)
            if (p->id() == live.incoming->id()) p = live.incoming;
    return snap;
}

EngineControl::Snapshot EngineControl::retake(Snapshot snap) const {
    snap.store = std::move(snap.planned);
    snap.planned = snap.store;
    snap.plugins = plugins_.copy();
    if (snap.store.incoming)
        for (PluginHandle& p : snap.plugins)
            if (p->id() == snap.store.incoming->id()) p = snap.store.incoming;
    return snap;
}

bool EngineControl::plan_and_hand(Store& held, const PlanFacts& facts, const std::function<void()>& release,
                                  std::uint32_t attempt, bool may_defer) {
    Snapshot snap = take(held, facts);
    release();
    return plan_from(std::move(snap), attempt, may_defer);
}

bool EngineControl::replan() {
    if (!links_.with_store) return true;
    std::optional<Snapshot> snap;
    links_.with_store([&](Store& live, const PlanFacts& facts) { snap.emplace(take(live, facts)); });
    return plan_from(std::move(*snap), 0, true);
}

std::uint64_t EngineControl::plans_started() const {
    std::lock_guard lock(const_cast<std::mutex&>(ticket_mutex_));
    return plan_counter_;
}

// What a plan found from its snapshot, before any of it is handed or published.
struct EngineControl::Planned {
    Chain chain;
    std::shared_ptr<const Bypass> view_b;  // the selection's view B: the store without its draft
    korvel_host::headroom::Plan selection_plan;
    PluginHandle limiter;  // the limiter that plays, when the plan has it active
    std::optional<std::string> limiter_note;
    std::vector<std::string> incomplete;  // the ids of the staged plugins not yet prepared
};

bool EngineControl::lock_planner(std::unique_lock<std::timed_mutex>& planning, bool may_defer) {
    if (!may_defer || !links_.replans) {
        planning.lock();
        return true;
    }
    if (planning.try_lock_for(kPlanningWait)) return true;
    // Another plan holds the planner (a large stage measured, say): this one is left to
    // the replanner, which plans from the store as it then is, so that whoever asked for
    // it is answered now.
    links_.replans->send(Nudge{});
    return false;
}

bool EngineControl::is_newest(std::uint64_t ticket) {
    std::lock_guard lock(ticket_mutex_);
    return plan_counter_ == ticket;
}

EngineControl::Planned EngineControl::plan(Snapshot& snap) {
    Store& copy = snap.store;
    const auto left_out = faults_.left_out();
    std::vector<PluginHandle> usable = ungated(snap.plugins, copy, snap.uid, left_out,
                                               [](const PluginHandle& p) -> const std::string& { return p->id(); });
    if (copy.preview) usable = sweep_tune::with_limiter(std::move(usable));
    const double rate_hz = snap.rate_hz;

    keep_views(copy, snap.uid, usable, rate_hz);
    Planned planned;
    planned.chain = plays(copy, snap.audition, snap.uid, usable, rate_hz);
    planned.selection_plan = planned.chain.plan;
    if (copy.draft) {
        Store without = copy;
        without.draft.reset();
        without.bypass_views = {copy.bypass_views[1], copy.bypass_views[1]};
        keep_views(without, snap.uid, usable, rate_hz);
        planned.selection_plan = plays(without, snap.audition, snap.uid, usable, rate_hz).plan;
        planned.view_b = without.bypass_views[0];
    } else {
        planned.view_b = copy.bypass_views[0];
    }
    if (const PluginHandle* limiter = planned.chain.plan.limiter_active ? find_limiter(usable) : nullptr)
        planned.limiter = *limiter;
    planned.limiter_note = limiter_note(limiter_enabled(copy), limiter_builds(usable, rate_hz),
                                        copy.hosting("limiter", "bypass"));
    planned.incomplete = incomplete_stages(usable, planned.chain.plan, rate_hz);
    return planned;
}

EngineControl::Handing EngineControl::hand(const Snapshot& snap, const Planned& planned, double moved_db) {
    std::lock_guard engine_lock(engine_mutex_);
    std::lock_guard ticket_lock(ticket_mutex_);
    if (plan_counter_ != snap.ticket) return Handing::Superseded;
    const std::optional<EqPair>& chain = planned.chain.eq;
    if (chain && !chain->second.planned_now()) return Handing::Stale;
    std::shared_ptr<korvel::eq::StageFactory> limiter_factory;
    if (planned.limiter) {
        hand_bass_boost(planned.limiter, snap.store, planned.chain.plan.bass_boost_db);
        limiter_factory = planned.limiter;
    }
    std::optional<EqPair> handed_chain = chain;
    {
        std::lock_guard lock(handed_mutex_);
        handed_ = HandedChain{snap.uid, handed_chain, limiter_factory};
    }
    if (!engine_ || !snap.uid) {
        handed_mark_.store(0);
        return Handing::Handed;
    }
    if (moved_db != 0.0) {
        if (!handed_chain) handed_chain = empty_pair(0.0);
        handed_chain->second.trim_db -= moved_db;
    }
    ChainEngine::Answer answer = engine_->set_preset_on(*snap.uid, handed_chain, limiter_factory);
    if (answer.outcome == ChainEngine::Outcome::Stale) return Handing::Stale;
    handed_mark_.store(answer.outcome == ChainEngine::Outcome::Handed ? answer.chain_id : 0);
    faults_.bell().ring();
    return Handing::Handed;
}

bool EngineControl::plan_again(Snapshot snap, std::uint32_t attempt, bool may_defer) {
    if (attempt >= kLastAttempt) {
        if (may_defer) {
            log_line(log_stamp() + " zov: a plugin kept changing while it was planned for: planning again shortly");
            if (links_.replans) links_.replans->send(Nudge{});
        }
        return false;
    }
    // The same store again, with the plugins as they are now, under the same ticket: a
    // plan of a newer store has a newer ticket, and this one then gives way to it.
    return plan_from(retake(std::move(snap)), attempt + 1, may_defer);
}

void EngineControl::publish(const Snapshot& snap, Planned planned, std::unique_lock<std::timed_mutex>& planning) {
    if (links_.meter) links_.meter->lock()->reduction_db = 0.0;
    // What the plan found goes in only while it is the newest plan. The step owns it: it
    // may run once a write that saves now has committed.
    std::function<void(Store&)> step = [this, ticket = snap.ticket,
                                        views = std::array{snap.store.bypass_views[0], planned.view_b},
                                        note = std::move(planned.limiter_note),
                                        incomplete = std::move(planned.incomplete),
                                        selection = std::move(planned.selection_plan),
                                        playing = std::move(planned.chain.plan)](Store& live) {
        if (!is_newest(ticket)) return;
        live.bypass_views = views;
        faults_.with_errors([&](PluginErrors& errors) {
            errors.limiter_note = note;
            errors.incomplete = incomplete;
        });
        {
            std::lock_guard lock(selection_mutex_);
            selection_ = selection;
        }
        {
            std::lock_guard lock(playing_mutex_);
            playing_ = playing;
        }
        handed_ticket_.store(ticket);
    };
    if (!links_.publish && !links_.with_store) {
        Store kept = snap.store;  // nothing to publish into but the plan's own copy
        step(kept);
        return;
    }
    // The planner is let go first: the store lock may wait for a write's flush, and a
    // plan of newer facts meanwhile is not kept waiting for it. Publishing holds the
    // store alone, and each snapshot is taken under the store lock or a reader's guard
    // of it, so only the newest plan's findings go in.
    planning.unlock();
    if (links_.publish) {
        links_.publish(snap.ticket, std::move(step));
    } else {
        links_.with_store([&](Store& live, const PlanFacts&) { step(live); });
    }
}

bool EngineControl::plan_from(Snapshot snap, std::uint32_t attempt, bool may_defer) {
    std::unique_lock planning(planning_mutex_, std::defer_lock);
    if (!lock_planner(planning, may_defer)) return true;
    if (!is_newest(snap.ticket)) return true;  // a newer plan carries the state
    Planned planned = plan(snap);

    bool stale = false;
    auto step = [&](double moved_db) -> bool {
        const Handing handing = hand(snap, planned, moved_db);
        stale = handing == Handing::Stale;
        return handing == Handing::Handed;
    };
    const double cut_db = planned.chain.eq ? std::max(0.0, -planned.chain.eq->second.trim_db) : 0.0;
    const bool handed = links_.move_and_hand ? links_.move_and_hand(snap.store, cut_db, step) : step(0.0);
    if (stale) {
        planning.unlock();
        return plan_again(std::move(snap), attempt, may_defer);
    }
    if (handed) publish(snap, std::move(planned), planning);
    return true;
}

void EngineControl::hand_bass_boost(const PluginHandle& limiter, const Store& planned, double boost_db) {
    auto stored = planned.plugins.find("limiter");
    if (stored == planned.plugins.end() || !stored->second.is_object()) return;
    const korvel::json::Value* dynamic = korvel::json::find(stored->second, "dynamic_bass");
    if (dynamic == nullptr || !dynamic->is_boolean() || !dynamic->get<bool>()) return;
    korvel::json::Value handed = stored->second;
    handed["bass_boost_db"] = boost_db;
    std::lock_guard lock(bass_boost_mutex_);
    if (bass_boost_ && bass_boost_->first == limiter->revision() && bass_boost_->second == handed) return;
    auto answer = limiter->configure(handed);
    if (!answer) {
        log_line(log_stamp() + " zov: the limiter refused its bass boost " +
                 korvel::json::write(korvel::json::Value(boost_db)) + " dB: " + answer.error);
        return;
    }
    bass_boost_ = std::make_pair(limiter->revision(), std::move(handed));
}

std::optional<std::uint64_t> EngineControl::hand_lowered(const std::string& uid, double cut_db) {
    std::lock_guard engine_lock(engine_mutex_);
    HandedChain plan;
    {
        std::lock_guard lock(handed_mutex_);
        plan = handed_;
    }
    if (!engine_ || plan.uid != uid) return std::nullopt;
    if (cut_db > 0.0) {
        if (!plan.chain) plan.chain.emplace();
        plan.chain->first.global -= cut_db;
    }
    const ChainEngine::Answer answer = engine_->set_preset_on(uid, plan.chain, plan.limiter);
    if (answer.outcome != ChainEngine::Outcome::Handed) return std::nullopt;
    faults_.bell().ring();
    return answer.chain_id;
}

bool EngineControl::chain_plays(std::uint64_t mark, std::chrono::nanoseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    constexpr auto kStep = std::chrono::milliseconds(2);
    for (;;) {
        if (mark != 0) {
            std::lock_guard lock(engine_mutex_);
            if (engine_ && engine_->chain_plays(mark)) return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(kStep);
    }
}

bool EngineControl::refresh_faults() {
    const std::uint64_t mark = handed_mark_.load();
    const bool plays = chain_plays(mark);
    Merged merged = faults_.refresh(mark, plays);
    if (merged.new_panic && links_.with_store) replan();
    if (!merged.prepared.empty()) {
        // The plugin counted as changed when it said so; it is planned on the
        // replanner's thread, where the new stage is measured, not in whichever request
        // read the status.
        if (links_.replans) links_.replans->send(Nudge{});
        else if (links_.with_store) replan();
    }
    return merged.changed;
}

bool EngineControl::status_may_change() const {
    if (faults_.retired_count() != 0 || faults_.unsettled()) return true;
    // A library plugin of the chain handed with a stage alive. Stages of plugins the
    // chain left (fading out, or held by the engine until its next change) tick no more;
    // a built-in plugin's status changes only when it is asked (see builtin.cpp).
    auto live = [](const auto& factory) {
        const auto* plugin = dynamic_cast<const korvel_host::Plugin*>(factory.get());
        return plugin != nullptr && !plugin->built_in() && plugin->stages_out() != 0;
    };
    std::lock_guard lock(handed_mutex_);
    if (handed_.limiter && live(handed_.limiter)) return true;
    if (!handed_.chain) return false;
    const korvel::eq::Options& options = handed_.chain->second;
    return std::any_of(options.stages.begin(), options.stages.end(), live) ||
           std::any_of(options.bands.begin(), options.bands.end(), live);
}

korvel::json::Value EngineControl::plugins_info(const Store& held) const {
    std::map<std::string, std::string> reasons = faults_.left_out();
    for (auto& [id, reason] : installed_.waiting_reasons()) reasons.try_emplace(id, std::move(reason));
    std::vector<ListingRow> rows;
    for (InstalledPlugin& record : installed_.waiting()) {
        rows.push_back({std::move(record.id), std::move(record.version), false, true, nullptr});
    }
    for (ListingRow& row : loaded_rows(plugins_.copy(), installed_)) rows.push_back(std::move(row));
    return zov::plugins_info(held, rows, reasons);
}

std::optional<korvel_host::headroom::Plan> EngineControl::playing_plan() const {
    std::lock_guard lock(playing_mutex_);
    return playing_;
}

std::optional<korvel_host::headroom::Plan> EngineControl::selection_plan() const {
    std::lock_guard lock(selection_mutex_);
    return selection_;
}

HandedChain EngineControl::last_handed() const {
    std::lock_guard lock(handed_mutex_);
    return handed_;
}

std::optional<korvel::json::Value> EngineControl::bass_boost_handed() const {
    std::lock_guard lock(bass_boost_mutex_);
    if (!bass_boost_) return std::nullopt;
    return bass_boost_->second;
}

std::shared_ptr<ChainEngine> EngineControl::engine() const {
    std::lock_guard lock(engine_mutex_);
    return engine_;
}

std::optional<korvel::engine::Volume> EngineControl::volume_on(const std::string& uid) {
    auto engine = this->engine();
    return engine ? engine->volume_on(uid) : std::nullopt;
}

std::optional<std::string> EngineControl::set_volume_on(const std::string& uid, std::optional<double> db,
                                                        std::optional<bool> mute) {
    auto engine = this->engine();
    return engine ? engine->set_volume_on(uid, db, mute) : std::string("no audio");
}

std::variant<korvel::engine::VolumeReading, std::string> EngineControl::write_and_read(const std::string& uid,
                                                                                      std::optional<double> db,
                                                                                      std::optional<bool> mute) {
    auto engine = this->engine();
    if (!engine) return std::string("no audio");
    if (auto error = engine->set_volume_on(uid, db, mute)) return *error;
    return engine->reading_on(uid);
}

std::optional<std::string> EngineControl::raise_volume_on(const std::string& uid, std::uint64_t chain_id,
                                                          double db) {
    auto engine = this->engine();
    return engine ? engine->raise_volume_on(uid, chain_id, db) : std::string("no audio");
}

std::optional<double> EngineControl::settled_on(const std::string& uid, std::chrono::nanoseconds wait,
                                                double before_db) {
    auto engine = this->engine();
    return engine ? engine->settled_on(uid, wait, before_db) : std::nullopt;
}

void EngineControl::set_software_volume(korvel::engine::SoftwareVolume software) {
    if (auto engine = this->engine()) engine->set_software_volume(std::move(software));
}

std::vector<korvel::engine::apps::App> EngineControl::apps() {
    auto engine = this->engine();
    return engine ? engine->apps() : std::vector<korvel::engine::apps::App>{};
}

void EngineControl::set_app_levels(std::map<std::string, korvel::engine::Level> levels) {
    if (auto engine = this->engine()) engine->set_app_levels(std::move(levels));
}

std::optional<EqPair> EngineControl::starting_chain(const Store& store, const std::vector<PluginHandle>& plugins,
                                                    const std::optional<std::string>& uid, double start_cut_db) {
    std::map<std::string, std::string> none;
    auto usable = ungated(plugins, store, uid, none, [](const PluginHandle& p) -> const std::string& { return p->id(); });
    Chain chain = store.active(uid, usable, kDefaultRateHz);
    if (start_cut_db <= 0.0) return std::move(chain.eq);
    if (!chain.eq) return empty_pair(-start_cut_db);
    chain.eq->second.trim_db -= start_cut_db;
    return std::move(chain.eq);
}

}  // namespace zov
