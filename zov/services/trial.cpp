// The trial room correction: a correction played on one output for as long as the
// client renews it (its lease), never stored. The chain is planned again on every change.

#include "zov/services/daemon.h"

namespace zov {

namespace json = korvel::json;

Routed Daemon::set_trial(std::optional<std::pair<std::string, NamedPreset>> trial) {
    json::Value snapshot;
    {
        auto held = store.lock();
        if (trial && held->trial && held->trial->first != trial->first)
            return StatusText{409, "another output's trial correction is playing"};
        if (!trial) leases.clear(LeaseKind::Trial);
        held->trial = std::move(trial);
    }
    engine.replan();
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
