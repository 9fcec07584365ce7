// The trial room correction: a correction played on one output for as long as the
// client renews it (its lease), never stored. The chain is planned again on every change,
// and only then.

#include "zov/services/daemon.h"

namespace zov {

namespace json = korvel::json;

namespace {

constexpr std::chrono::milliseconds kTrialHeardWait{1000};

}  // namespace

Routed Daemon::set_trial(std::optional<std::pair<std::string, NamedPreset>> trial) {
    bool placed = false;
    {
        auto held = store.lock();
        if (trial && held->trial && held->trial->first != trial->first)
            return StatusText{409, "another output's trial correction is playing"};
        // The same trial placed again only keeps it (the caller renews its lease): the
        // chain already plays it, and planning it again would hold every request behind
        // this one (a measurement's stimulus renewals among them) for an audio cycle.
        if (trial && held->trial && *held->trial == *trial) return state(*held);
        if (!trial) leases.clear(LeaseKind::Trial);
        placed = trial.has_value();
        held->trial = std::move(trial);
    }
    engine.replan();
    // A placed trial is answered once it is heard (or after a bounded wait), so that a
    // measurement started on the answer hears the chain it is meant to verify.
    if (placed) engine.chain_plays(engine.chain_id.load(), kTrialHeardWait);
    auto held = store.lock();
    return state(*held);
}

Routed Daemon::end_trial(const std::string& uid) {
    bool ended = false;
    {
        auto held = store.lock();
        if (held->trial && held->trial->first == uid) {
            leases.clear(LeaseKind::Trial);
            held->trial.reset();
            ended = true;
        }
    }
    if (ended) engine.replan();
    auto held = store.lock();
    return state(*held);
}

}  // namespace zov
