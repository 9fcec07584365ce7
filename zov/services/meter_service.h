#pragma once
// The meter service: the clipping watch, the level meter and the headroom report. The
// "clipping" thread takes the engine's clip counter, output peak and limiter gain ten
// times a second; clients are shown the latch's report and the meter's reading.

#include <chrono>
#include <cstdint>
#include <optional>

#include "base/json.h"
#include "zov/clipping/latch.h"
#include "zov/http/hub.h"
#include "zov/level/meter.h"
#include "zov/services/engine_service.h"
#include "zov/support/poison_lock.h"

namespace zov {

class MeterService {
public:
    MeterService(EngineService& engine, Hub& hub) : engine_(engine), hub_(hub) {}
    MeterService(const MeterService&) = delete;
    MeterService& operator=(const MeterService&) = delete;

    // The clipping latch and the level meter, fed by the "clipping" thread.
    PoisonLock<clipping::Latch> clipping_latch;
    PoisonLock<level::Meter> meter;

    // One look of the "clipping" thread takes what both steps read under one engine lock;
    // then the engine's clip counter goes into the latch ("clipping" is published when
    // the latch reports), and its output peak and limiter gain since the last look into
    // the meter.
    EngineService::OutputLook take_look() { return engine_.look_at_output(); }
    void look_for_clipping(std::chrono::steady_clock::time_point now, const EngineService::OutputLook& taken);
    void look_at_level(std::chrono::steady_clock::time_point now, const EngineService::OutputLook& taken);
    // The clipping report with the boost region of this computer's (or a phone's) plan.
    korvel::json::Value clipping(std::uint64_t clipped, bool for_phone);
    // The meter as clients see it now; none without a reading.
    std::optional<korvel::json::Value> level();
    // The headroom report of the last plan handed (the phone's view for a phone), with
    // the engine's clip counter; null before the first plan.
    korvel::json::Value headroom(std::uint64_t clipped, bool for_phone);

private:
    EngineService& engine_;
    Hub& hub_;
};

}  // namespace zov
