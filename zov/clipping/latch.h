#pragma once
// The clipping watch: the engine counts clips on its output; the latch turns that count
// into an on/off report for clients. Clipping is active from a rise of the count until
// it has stayed still for 500 ms; an "active" report goes out at most once per 250 ms,
// and again each second while the count keeps rising.
// One latch per daemon, behind its own lock; looked at by the "clipping" thread, every
// 100 ms while it is active and otherwise when the engine's clip count rises.

#include <chrono>
#include <cstdint>
#include <optional>

#include "base/json_fwd.h"

namespace zov::clipping {

// How long clipping stays active after the count last rose.
inline constexpr std::chrono::milliseconds kHold{500};
// The shortest time between two "active" reports.
inline constexpr std::chrono::milliseconds kSpacing{250};
// How often clipping that goes on is told again.
inline constexpr std::chrono::milliseconds kRepeat{1000};

struct Latch {
    using Instant = std::chrono::steady_clock::time_point;
    std::optional<std::uint64_t> last_count;
    std::optional<Instant> since;    // when the count last rose
    std::optional<Instant> sent_at;  // when an "active" report last went out
    bool active = false;
    bool announced = false;  // the last report said active

    // Takes a new count; a report (without "region") when one is due. `live`: the
    // engine runs (it counts the clips of its own output, whatever plays).
    // `counted_anew`: the engine was rebuilt since the last look and counts from zero
    // again, so the count is compared with zero rather than with the last one.
    std::optional<korvel::json::Value> look(Instant now, std::uint64_t count, bool live, bool counted_anew = false);
    // {"active", "clipped", "hold_ms"}; changes nothing.
    korvel::json::Value json(std::uint64_t count) const;
};

}  // namespace zov::clipping
