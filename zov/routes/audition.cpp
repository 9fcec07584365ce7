// Auditions: one frequency region of what plays heard alone, for instance the band
// being edited. At most one runs, named by its owner, under a 10 s lease (the pacing's) that the client
// renews by posting it again; it ends when its owner deletes it or the lease lapses
// ("audition-lease"). Every change is planned into the chain and published.

#include "zov/http/route_inputs.h"
#include "zov/services/remote/remote.h"
#include "zov/routes/measure.h"
#include "zov/routes/presets.h"
#include "zov/support/pacing.h"

namespace zov {

namespace json = korvel::json;

Routed MeasurementService::audition(const measure::Audition& request) {
    if (!measure::audible(request)) return StatusText{400, "audition frequency or bandwidth out of range"};
    if (auto refusal = remote::check_owner(request.owner)) return *refusal;
    auto held = store_.lock();
    if (!held->enabled) return StatusText{409, "The EQ is off. Turn it on to isolate a band."};
    *audition_slot.lock() = RunningAudition{Audition{request.frequency, request.bandwidth}, request.owner,
                                            std::chrono::steady_clock::now() + pacing().audition_lease};
    audition_started.send(Nudge{});
    plan_holding(engine_, held);
    return store_.publish_state();
}

json::Value MeasurementService::end_audition(const std::string& owner) {
    auto held = store_.lock();
    {
        auto slot = audition_slot.lock();
        const bool owns = *slot && (*slot)->owner == owner;
        if (!owns) {
            slot.release();
            return store_.snapshot(*held);
        }
        slot->reset();
    }
    plan_holding(engine_, held);
    return store_.publish_state();
}

bool MeasurementService::audition_lapse(std::chrono::steady_clock::time_point now) {
    auto held = store_.lock();
    {
        auto slot = audition_slot.lock();
        if (!*slot || now < (*slot)->until) return false;
        slot->reset();
    }
    plan_holding(engine_, held);
    store_.publish_state();
    return true;
}

Routed post_audition(MeasurementService& measurement, const Call& call) {
    auto body = parse<measure::Audition>(call.body, measure::read_audition);
    if (auto* refusal = std::get_if<StatusText>(&body)) return *refusal;
    return measurement.audition(std::get<measure::Audition>(body));
}

Routed delete_audition(MeasurementService& measurement, const Call& call) {
    const std::string owner = form_value(call.query, "owner").value_or("");
    if (auto refusal = remote::check_owner(owner)) return *refusal;
    return measurement.end_audition(owner);
}

}  // namespace zov
