// The computer's draft: the edited version of the preset playing, heard at once and saved
// nowhere until POST /presets ends it. The application keeps it alive by posting it
// again; a draft not posted for 10 s ends by itself. Also the leases' lapse, which ends
// any of the temporary presets whose application stopped asking for it.

#include <optional>
#include <utility>

#include "zov/routes/presets.h"

namespace zov {

namespace json = korvel::json;

namespace {

constexpr int kDraftChecks = 5;  // the plan's wait looks five times, planning at most four

// What plays on the output, compared before and after the draft changes.
struct Heard {
    Parts parts;
    bool auto_preamp = false;
    friend bool operator==(const Heard& a, const Heard& b) {
        return a.parts.preset == b.parts.preset && a.parts.correction == b.parts.correction &&
               a.auto_preamp == b.auto_preamp;
    }
};

Heard heard(const Store& store, const std::optional<std::string>& uid, double rate_hz) {
    return Heard{store.parts(uid, rate_hz), store.base_preset().auto_preamp};
}

// Installs `draft` (or none) in the held store and drops a compare preset that no longer
// stands for what plays. Plans when what plays changed: then the store lock is given up
// and the plan's number returned; else the store stays locked and none is returned.
std::optional<std::uint64_t> redraft(Daemon& daemon, SharedPoisonLock<Store>::Guard& held, std::optional<NamedPreset> draft) {
    const std::optional<std::string> uid = *daemon.engine.current_output.lock();
    const double rate_hz = daemon.engine.sample_rate();
    const Heard before = heard(*held, uid, rate_hz);
    held->draft = std::move(draft);
    const std::string& now_id = held->draft ? held->draft->id : held->playing().id;
    if (held->stand_in && held->stand_in->id != now_id) held->stand_in.reset();
    if (heard(*held, uid, rate_hz) == before) return std::nullopt;
    return plan_holding(daemon.engine, held);
}

std::uint64_t plans_started(const Daemon& daemon) {
    return daemon.engine.control ? daemon.engine.control->plans_started() : 0;
}

std::uint64_t plans_handed(const Daemon& daemon) {
    return daemon.engine.control ? daemon.engine.control->handed_ticket() : 0;
}

}  // namespace

std::uint64_t plan_holding(EngineService& engine, SharedPoisonLock<Store>::Guard& held) {
    if (!engine.control) {
        held.release();
        return 0;
    }
    std::uint64_t plan = 0;
    // The plan's number is taken while the store is still held: the plan counts itself
    // in before it lets go.
    engine.replan_held(*held, [&] {
        plan = engine.control->plans_started();
        held.release();
    });
    return plan;
}

Routed Daemon::post_draft(NamedPreset draft) {
    const StatusText running{409, "Sweep Tune or a measurement is running: finish it before editing"};
    // The session slot, then the measurement slot, then the store: held in turn so that
    // neither a session nor a stimulus can start between the checks and the draft.
    auto session = sweep.sessions.slot.lock();
    sweep.sweep_reconcile(*session, sweep.sweep_clock());
    if (*session) return running;
    auto measuring = measurement.lock();
    if (measuring->live(measure::LeaseClock::now())) return running;
    auto held = store.lock();
    measuring.release();
    session.release();
    if (draft.id != held->playing().id && !(held->draft && held->draft->id == draft.id))
        return StatusText{409, quoted_id(draft.id) + " isn't the preset playing nor the draft's"};
    draft.builtin = false;
    for (const NamedPreset& builtin : held->builtins) draft.builtin = draft.builtin || builtin.id == draft.id;
    leases.set_deadline(LeaseKind::Draft, LeaseClock::now() + lease_length(LeaseKind::Draft));

    const bool opens = !held->draft;
    const json::Value posted = draft.to_json();
    std::uint64_t plan = plans_started(*this);
    if (!held->draft || held->draft->to_json() != posted) {
        if (auto started = redraft(*this, held, draft)) plan = *started;
        else held.release();
    } else {
        held.release();
    }
    if (opens) store.publish_state();

    // The reply waits until the draft's chain reaches the engine, so that what the user
    // hears when the reply comes is the draft.
    for (int check = 1;; ++check) {
        auto again = store.lock();
        if (!again->draft || again->draft->to_json() != posted)
            return StatusText{410, "superseded: a newer draft, or its end, replaced this one before its reply"};
        if (plans_handed(*this) >= plan) break;
        if (check == kDraftChecks) return StatusText{503, "not planned yet: a plugin kept changing; send the draft again"};
        plan = plan_holding(engine, again);
    }
    // The headroom of the plan now playing: the draft's, handed above.
    return json::Value{{"preset", posted}, {"headroom", meters.headroom(engine.status().clipped, false)}};
}

std::pair<bool, json::Value> Daemon::end_draft(std::optional<LeaseInstant> deadline) {
    auto held = store.lock();
    if (deadline && leases.deadline(LeaseKind::Draft) != deadline) return {false, held->state()};
    leases.clear(LeaseKind::Draft);
    if (!held->draft) return {false, held->state()};
    // Still locked when nothing had to be planned.
    if (!redraft(*this, held, std::nullopt)) held.release();
    store.publish_state();
    return {true, store.lock()->state()};
}

bool Daemon::lapse(LeaseKind kind, LeaseInstant now) {
    const std::optional<LeaseInstant> deadline = leases.deadline(kind);
    if (!run_out(deadline, now)) return false;
    switch (kind) {
    case LeaseKind::Compare:
        return !refused(set_compare(std::nullopt));
    case LeaseKind::Trial:
        return leases.end_trial && leases.end_trial();
    case LeaseKind::Draft:
        return end_draft(deadline).first;
    }
    return false;
}

void Daemon::lease(LeaseKind kind) {
    auto held = store.lock();
    const bool holds = kind == LeaseKind::Compare ? held->stand_in.has_value()
                       : kind == LeaseKind::Trial ? held->trial.has_value()
                                                  : held->draft.has_value();
    if (!holds) return;
    leases.renew(kind, LeaseClock::now(), [this](LeaseKind lapsed, LeaseInstant at) { lapse(lapsed, at); });
}

Routed post_draft(Daemon& daemon, const Call& call) {
    auto posted = posted_preset(daemon, call.body);
    if (auto* refusal = std::get_if<StatusText>(&posted)) return *refusal;
    Routed outcome = daemon.post_draft(std::get<NamedPreset>(std::move(posted)));
    if (!refused(outcome)) daemon.lease(LeaseKind::Draft);
    return outcome;
}

Routed delete_draft(Daemon& daemon, const Call&) { return daemon.end_draft(std::nullopt).second; }

}  // namespace zov
