#include "zov/services/meter_service.h"

#include <algorithm>
#include <thread>

#include "eq-macos/supervisor/system_eq.h"
#include "korvel-host/headroom.h"
#include "zov/engine/control.h"
#include "zov/http/reply.h"

namespace zov {

namespace json = korvel::json;

void MeterService::watch_clipping() {
    // A first look gives the latch the count that later ones are compared with.
    look_for_clipping(look(true), false);
    for (;;) {
        bool active = false;
        std::uint64_t seen = 0;
        {
            auto latch = clipping_latch.lock();
            active = latch->active;
            seen = latch->last_count.value_or(0);
        }
        bool rang = false;
        if (active)
            std::this_thread::sleep_for(kLookEvery);
        else
            rang = engine_.wait_for_clips(seen);
        const EngineService::OutputLook taken = look(true);
        look_for_clipping(taken, rang && taken.clipped > 0 && taken.clipped <= seen);
    }
}

EngineService::OutputLook MeterService::look(bool for_clipping) {
    // While nothing sounds the meter keeps what it showed, whoever looks: a quiet output
    // gives it no reading of silence, at the watch's first look after the start either.
    if (for_clipping && !engine_.sounding()) return engine_.look_at_output(false);
    auto fed = meter_fed_at_.lock();
    const auto now = std::chrono::steady_clock::now();
    const bool due = !*fed || now - **fed >= kLookEvery;
    if (!due && !for_clipping) return {};
    // The engine's peak covers the whole time since it was last taken: after a span nobody
    // read (or at the first look) that may be a loud moment long gone, so it is dropped
    // and the output looked at again once it has played anew.
    if (due && (!*fed || now - **fed > kUnread)) return fresh_look(*fed);
    const EngineService::OutputLook taken = engine_.look_at_output(due);
    if (due) {
        meter.lock()->take(now, taken.reading, taken.limiter_gain);
        *fed = now;
    }
    return taken;
}

EngineService::OutputLook MeterService::fresh_look(std::optional<std::chrono::steady_clock::time_point>& fed) {
    (void)engine_.look_at_output(true);
    // Each cycle of the engine raises the peak; a few milliseconds hold one or more. An
    // output that plays nothing at all in that time is shown as silent.
    const auto until = std::chrono::steady_clock::now() + kFreshWithin;
    EngineService::OutputLook taken;
    do {
        std::this_thread::sleep_for(kFreshStep);
        const EngineService::OutputLook again = engine_.look_at_output(true);
        taken.running = again.running;
        taken.clipped = again.clipped;
        if (again.reading) {
            const bool clipped = again.reading->second || (taken.reading && taken.reading->second);
            const float peak = std::max(again.reading->first, taken.reading ? taken.reading->first : 0.0f);
            taken.reading.emplace(peak, clipped);
        }
        if (again.limiter_gain)
            taken.limiter_gain = taken.limiter_gain ? std::min(*taken.limiter_gain, *again.limiter_gain) : *again.limiter_gain;
    } while (!(taken.reading && taken.reading->first > 0.0f) && std::chrono::steady_clock::now() < until);
    const auto now = std::chrono::steady_clock::now();
    meter.lock()->take(now, taken.reading, taken.limiter_gain);
    fed = now;
    return taken;
}

void MeterService::look_for_clipping(const EngineService::OutputLook& taken, bool counted_anew) {
    // The engine counts the clips of its own output: whatever plays, an MPRIS player or
    // not, a rising count is clipping.
    std::optional<json::Value> report;
    {
        auto latch = clipping_latch.lock();
        report = latch->look(std::chrono::steady_clock::now(), taken.clipped, taken.running, counted_anew);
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
    // While nothing sounds the meter keeps what it last showed, as it did when only the
    // watch fed it: a graph at rest shows no new reading.
    if (engine_.sounding()) look(false);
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
