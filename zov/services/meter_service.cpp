#include "zov/services/meter_service.h"

#include "eq-macos/supervisor/system_eq.h"
#include "korvel-host/headroom.h"
#include "zov/engine/control.h"
#include "zov/http/reply.h"

namespace zov {

namespace json = korvel::json;

void MeterService::look_for_clipping(std::chrono::steady_clock::time_point now, const EngineService::OutputLook& taken) {
    // The engine counts the clips of its own output: whatever plays, an MPRIS player or
    // not, a rising count is clipping.
    std::optional<json::Value> report;
    {
        auto latch = clipping_latch.lock();
        report = latch->look(now, taken.clipped, taken.running);
    }
    if (!report) return;
    (*report)["region"] = engine_.control ? engine_.boost_region(false) : json::Value();
    hub_.send(event_frame("clipping", *report));
}

void MeterService::look_at_level(std::chrono::steady_clock::time_point now, const EngineService::OutputLook& taken) {
    auto held = meter.lock();
    held->take(now, taken.reading, taken.limiter_gain);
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
