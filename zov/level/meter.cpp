/*
 * Turns linear peaks and limiter gains into decibel figures for display. Each look updates the
 * state in take, while the hold's fall is computed from the time passed whenever it is read, so
 * reading changes nothing. The caller supplies every instant and does the locking.
 */
#include "zov/level/meter.h"

#include <algorithm>
#include <cmath>

#include "base/json.h"

namespace zov::level {

namespace {

constexpr double kFloorDb = -120.0;
constexpr double kMostReductionDb = 120.0;

// Rounded to 0.1 dB, half away from zero.
double tenth(double db) { return std::round(db * 10.0) / 10.0; }

korvel::json::Value shown(double db) {
    // Negated so that NaN, like silence at minus infinity, gives null.
    if (!(db >= kFloorDb)) return nullptr;
    return tenth(db);
}

}  // namespace

double Meter::decayed_hold(Instant now) const {
    if (!hold_at) return hold_db;
    // A hold of -3 dB set at 0 s reads -3 at 1 s and -13 at 1.5 s.
    const double beyond = std::chrono::duration<double>(now - *hold_at - kHoldStill).count();
    return hold_db - kFallDbPerSecond * std::max(beyond, 0.0);
}

void Meter::take(Instant now, std::optional<std::pair<float, bool>> got, std::optional<float> limiter_gain) {
    if (!got) {
        reading = false;
        limited_at.reset();
        hold_at.reset();
        reduction_db = 0.0;
    } else {
        reading = true;
        // A peak that is not finite counts as full scale, 0 dB.
        const double peak = std::isfinite(got->first) ? double(got->first) : 1.0;
        peak_db = 20.0 * std::log10(peak);
        if (!hold_at || peak_db >= decayed_hold(now)) {
            hold_db = peak_db;
            hold_at = now;
        }
        if (got->second) limited_at = now;
    }
    if (limiter_gain) {
        const double gain = *limiter_gain;
        // A gain of 0.5 gives about 6 dB; a gain of 0 would give infinity, hence the cap.
        reduction_db = gain < 1.0 ? std::min(-20.0 * std::log10(gain), kMostReductionDb) : 0.0;
    }
}

std::optional<korvel::json::Value> Meter::json(Instant now) const {
    if (!reading || !hold_at) return std::nullopt;
    const double decayed = decayed_hold(now);
    const double hold = std::isnan(peak_db) ? decayed : std::max(decayed, peak_db);
    const bool limiting = limited_at && now - *limited_at < kLimitingShown;
    korvel::json::Value reduction = std::isfinite(reduction_db) ? korvel::json::Value(tenth(reduction_db)) : nullptr;
    return korvel::json::Value{{"holdDb", shown(hold)}, {"limiting", limiting}, {"peakDb", shown(peak_db)},
                               {"reductionDb", std::move(reduction)}};
}

bool Meter::stands(Instant now) const {
    if (!reading || !hold_at) return true;
    if (limited_at && now - *limited_at < kLimitingShown) return false;
    // The hold shows until it falls to the peak, or below the floor when the peak is
    // below it too.
    const double hold = decayed_hold(now);
    // json never shows the hold below the peak, so a hold that has fallen to it stays put.
    return peak_db >= kFloorDb ? hold <= peak_db : hold < kFloorDb;
}

}  // namespace zov::level
