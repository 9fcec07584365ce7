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
    const now_playing::State playing = playback.playing_state();
    // Without an available player state, a running engine alone counts as live; with one, it must
    // also say playing. A paused player therefore gives false even while the engine runs.
    const bool live = engine_now.running && (!playing.available || playing.playing);
    std::optional<json::Value> report;
    {
        // The latch is held for the look alone and let go before the boost region is worked out
        // and the event is sent.
        auto latch = clipping_latch.lock();
        report = latch->look(now, engine_now.clipped, live);
    }
    if (!report) return;
    (*report)["region"] = engine.control ? boost_region(false) : json::Value();
    hub.send(event_frame("clipping", *report));
}

json::Value Daemon::clipping(std::uint64_t clipped, bool for_phone) {
    json::Value report;
    {
        auto latch = clipping_latch.lock();
        report = latch->json(clipped);
    }
    report["region"] = engine.control ? boost_region(for_phone) : json::Value();
    return report;
}

void Daemon::look_at_level(std::chrono::steady_clock::time_point now) {
    // The engine is read before the meter is locked, so readers in `level` don't wait on the
    // engine call.
    const EngineService::LevelLook look = engine.take_level();
    auto held = meter.lock();
    held->take(now, look.reading, look.limiter_gain);
}

std::optional<json::Value> Daemon::level() {
    auto held = meter.lock();
    return held->json(std::chrono::steady_clock::now());
}

json::Value Daemon::headroom(std::uint64_t clipped, bool for_phone) {
    if (!engine.control) return nullptr;
    // A phone gets the selection's plan, this computer the playing one. No plan answers null, just
    // as no engine control does.
    auto plan = for_phone ? engine.control->selection_plan() : engine.control->playing_plan();
    if (!plan) return nullptr;
    return korvel_host::headroom::report(*plan, clipped);
}

}  // namespace zov
