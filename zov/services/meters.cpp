// The clipping watch, the level meter and the headroom report: what the "clipping"
// thread takes from the engine ten times a second, and what clients are shown of it.

#include <memory>

#include "eq-macos/supervisor/system_eq.h"
#include "korvel-host/headroom.h"
#include "zov/http/hub.h"
#include "zov/services/daemon.h"

namespace zov {

namespace json = korvel::json;

void Daemon::look_for_clipping(std::chrono::steady_clock::time_point now) {
    const korvel::engine::Status engine_now = status();
    const now_playing::State playing = playing_state();
    const bool live = engine_now.running && (!playing.available || playing.playing);
    std::optional<json::Value> report;
    {
        auto latch = clipping_latch.lock();
        report = latch->look(now, engine_now.clipped, live);
    }
    if (!report) return;
    (*report)["region"] = engine_control ? boost_region(false) : json::Value();
    hub.send(event_frame("clipping", *report));
}

json::Value Daemon::clipping(std::uint64_t clipped, bool for_phone) {
    json::Value report;
    {
        auto latch = clipping_latch.lock();
        report = latch->json(clipped);
    }
    report["region"] = engine_control ? boost_region(for_phone) : json::Value();
    return report;
}

void Daemon::look_at_level(std::chrono::steady_clock::time_point now) {
    std::optional<std::pair<float, bool>> reading;
    std::optional<float> limiter_gain;
    {
        auto eq = engine.lock();
        if (*eq) {
            if (auto level = (*eq)->take_level()) reading.emplace(level->peak, level->clipped);
            limiter_gain = (*eq)->take_limiter_gain();
        }
    }
    auto held = meter.lock();
    held->take(now, reading, limiter_gain);
}

std::optional<json::Value> Daemon::level() {
    auto held = meter.lock();
    return held->json(std::chrono::steady_clock::now());
}

json::Value Daemon::headroom(std::uint64_t clipped, bool for_phone) {
    if (!engine_control) return nullptr;
    auto plan = for_phone ? engine_control->selection_plan() : engine_control->playing_plan();
    if (!plan) return nullptr;
    return korvel_host::headroom::report(*plan, clipped);
}

}  // namespace zov
