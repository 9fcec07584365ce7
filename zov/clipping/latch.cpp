#include "zov/clipping/latch.h"

#include "base/json.h"
#include "base/json/record_writer.h"
#include "zov/clipping/report.h"

namespace zov::clipping {

namespace {

// At least 500 ms: more than 0.499999999 s.
bool held_out(Latch::Instant since, Latch::Instant now) { return now - since > kHold - std::chrono::nanoseconds(1); }
// Less than 250 ms: 0.249999999 s or less.
bool too_soon(Latch::Instant sent, Latch::Instant now) { return now - sent <= kSpacing - std::chrono::nanoseconds(1); }

}  // namespace

std::optional<korvel::json::Value> Latch::look(Instant now, std::uint64_t count, bool live, bool counted_anew) {
    const bool was_active = active;
    const std::optional<std::uint64_t> previous = counted_anew ? std::optional<std::uint64_t>(0) : last_count;
    last_count = count;
    if (!live) {
        active = false;
        if (!was_active) return std::nullopt;
        announced = false;
        return json(count);
    }
    if (previous && count > *previous) {
        since = now;
        active = true;
        // Clipping that goes on is told again once a second, so that clients see it go on
        // (a client counts reports a second apart as clipping that lasts).
        if (was_active && announced && sent_at && now - *sent_at < kRepeat) return std::nullopt;
    } else {
        if (!was_active) return std::nullopt;
        if (!since || held_out(*since, now)) {
            active = false;
            announced = false;
            return json(count);
        }
        if (announced) return std::nullopt;
    }
    // An active report, spaced out; one held back goes out at a later look.
    if (sent_at && too_soon(*sent_at, now)) return std::nullopt;
    sent_at = now;
    announced = true;
    return json(count);
}

korvel::json::Value Latch::json(std::uint64_t count) const {
    return korvel::json::write_record(Report{active, count, kHold.count()});
}

}  // namespace zov::clipping
