#include "zov/services/meter_service.h"

#include "eq-macos/supervisor/system_eq.h"
#include "korvel-host/headroom.h"
#include "zov/engine/control.h"
#include "zov/http/reply.h"

namespace zov {

namespace json = korvel::json;

void MeterService::look(std::chrono::steady_clock::time_point now) {
    // The engine counts the clips of its own output: whatever plays, an MPRIS player or
    // not, a rising count is clipping. Only what the look needs is taken, under one
    // engine lock: it runs ten times a second while sound flows.
    const EngineService::OutputLook taken = engine_.look_at_output();
    std::optional<json::Value> report;
    {
        auto latch = clipping_latch.lock();
        report = latch->look(now, taken.clipped, taken.running);
    }
    {
        auto held = meter.lock();
        held->take(now, taken.reading, taken.limiter_gain);
    }
    if (!report) return;
    (*report)["region"] = engine_.control ? engine_.boost_region(false) : json::Value();
    hub_.send(event_frame("clipping", *report));
}

json::Value MeterService::clipping(std::uint64_t clipped, bool for_phone) {
    json::Value report;
    {
        auto latch = clipping_latch.lock();
        report = latch->json(clipped);
    }
    report["region"] = engine_.control ? engine_.boost_region(for_phone) : json::Value();
    return report;
}

std::optional<json::Value> MeterService::level() {
    auto held = meter.lock();
    return held->json(std::chrono::steady_clock::now());
}

json::Value MeterService::headroom(std::uint64_t clipped, bool for_phone) {
    if (!engine_.control) return nullptr;
    auto plan = for_phone ? engine_.control->selection_plan() : engine_.control->playing_plan();
    if (!plan) return nullptr;
    return korvel_host::headroom::report(*plan, clipped);
}

}  // namespace zov
