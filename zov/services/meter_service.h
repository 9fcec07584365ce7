#pragma once
// The meter service: the clipping watch, the level meter and the headroom report. Each
// look takes the engine's clip counter, output peak and limiter gain. The "clipping"
// thread looks ten times a second only while clipping is shown, and otherwise sleeps
// until the engine's IO thread rings because its clip counter rose; while sound flows
// the meter's readers look themselves when its last look is 100 ms old or older, so
// that nothing wakes for the meter while nobody reads it. The meter is fed only while
// sound flows, by the watch's looks too: a quiet output leaves it as it was (with no
// reading from the start). Clients are shown the latch's report and the meter's reading.
//
// Lock order: `meter_fed_at_` (held through a look that feeds the meter), then the
// engine handle's lock, then `meter`; the latch alone. None of them is taken under the
// engine handle's lock.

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
    // How often the output is looked at while someone looks: the clipping watch while
    // clipping is shown, the meter's readers while they read.
    static constexpr std::chrono::milliseconds kLookEvery{100};

    MeterService(EngineService& engine, Hub& hub) : engine_(engine), hub_(hub) {}
    MeterService(const MeterService&) = delete;
    MeterService& operator=(const MeterService&) = delete;

    // The clipping latch, fed by the "clipping" thread, and the level meter, fed by the
    // looks of that thread and of the meter's readers.
    PoisonLock<clipping::Latch> clipping_latch;
    PoisonLock<level::Meter> meter;

    // The "clipping" thread, for good. While clipping is shown it looks every 100 ms
    // until clipping ends (at once when the engine stopped, or after its hold);
    // otherwise it sleeps until the engine's clip counter rises, whatever plays it (an
    // application, a tone, a test signal) and through rebuilds of the engine, and then
    // looks at once. One look feeds the latch ("clipping" is published when the latch
    // reports) and, while sound flows and its last look is 100 ms old or older, the meter.
    [[noreturn]] void watch_clipping();
    // The clipping report with the boost region of this computer's (or a phone's) plan.
    korvel::json::Value clipping(std::uint64_t clipped, bool for_phone);
    // The meter as clients see it now, looked at first while sound flows when its last
    // look is 100 ms old or older (a reader 30 times a second feeds it ten times a
    // second); after a second or more without a look, what the output plays at the read,
    // never a peak of the unread span. While nothing sounds it keeps its last reading.
    // None without a reading.
    std::optional<korvel::json::Value> level();
    // The headroom report of the last plan handed (the phone's view for a phone), with
    // the engine's clip counter; null before the first plan.
    korvel::json::Value headroom(std::uint64_t clipped, bool for_phone);

private:
    // Looks at the engine's output under `meter_fed_at_`: with the output's peak and the
    // limiter's gain (fed into the meter) when the meter's last look is 100 ms old or
    // older, so that each peak it shows is that of 100 ms or more; else, for the clipping
    // watch, only the clip counter, and for a reader nothing. While nothing sounds the
    // clipping watch takes only the clip counter, without `meter_fed_at_` (readers look
    // only while sound flows).
    EngineService::OutputLook look(bool for_clipping);
    // A look after a span nobody read (more than `kUnread`): the peak gathered over it is
    // dropped, and the meter fed with what the output plays over the next cycles (looked
    // at every `kFreshStep`, at most `kFreshWithin`). `fed`: `meter_fed_at_`'s, held.
    EngineService::OutputLook fresh_look(std::optional<std::chrono::steady_clock::time_point>& fed);
    static constexpr std::chrono::seconds kUnread{1};
    static constexpr std::chrono::milliseconds kFreshStep{5};
    static constexpr std::chrono::milliseconds kFreshWithin{100};
    // The latch takes the look's counter; `counted_anew`: the engine counted from zero
    // again since the latch's last look (a rebuilt engine), and the counter rose.
    void look_for_clipping(const EngineService::OutputLook& taken, bool counted_anew);

    EngineService& engine_;
    Hub& hub_;
    // When the meter was last fed; none before its first look.
    PoisonLock<std::optional<std::chrono::steady_clock::time_point>> meter_fed_at_;
};

}  // namespace zov
