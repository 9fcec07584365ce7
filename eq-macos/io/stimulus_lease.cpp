// Renewing and steering the test signal's leases from control threads. Deadlines
// move only by compare-and-swap on the value just read, so a renewal never revives a
// lease that the IO thread has just cleared.

#include <algorithm>
#include <cmath>

#include "eq-macos/io/stimulus.h"

namespace korvel::engine::stimulus {

namespace {

constexpr std::uint64_t kLongestCaptureAhead = 80'000'000;
constexpr double kMeasurementCeilingDb = -12.0;

// Moves `deadline` from `seen` to `next` when `next` lies ahead of `now`.
bool move_deadline(std::atomic<std::uint64_t>& deadline, std::uint64_t seen, std::uint64_t next,
                   std::uint64_t now) noexcept {
    if (next <= now) return true;
    return deadline.compare_exchange_strong(seen, next);
}

}  // namespace

bool Stimulus::renew_lease(std::uint64_t lease_ns, double level) noexcept {
    if (std::isnan(level)) return false;
    const std::uint64_t t = clock_();
    const std::uint64_t seen = deadline.load();
    const std::uint64_t gen = generation.load();
    if (seen == 0 || seen <= t) return false;
    if (started.load() != gen || finished.load() == gen) return false;
    if (std::min(level, kMeasurementCeilingDb) != level_db.load()) return false;
    std::uint64_t next = lease_end(t, lease_ns);
    if (const std::uint64_t end = hard_end.load(); end != 0) next = std::min(next, end);
    if (!move_deadline(deadline, seen, next, t)) return false;
    return generation.load() == gen && finished.load() != gen;
}

bool Stimulus::capture_lease(std::uint64_t deadline_ns, bool renew, double level) noexcept {
    // Made before the clock is read: the lease is measured from when it can sound.
    if (!renew && !make_measurement_noise()) return false;
    const std::uint64_t t = clock_();
    if (deadline_ns <= t || deadline_ns - t > kLongestCaptureAhead || !std::isfinite(level)) return false;
    if (!renew) {
        lease(deadline_ns - t, level);
        return true;
    }
    const std::uint64_t seen = deadline.load();
    const std::uint64_t gen = generation.load();
    if (seen == 0 || seen <= t) return false;
    if (finished.load() == gen) return false;
    if (started.load() != gen && t - std::min(t, leased_at.load()) > kStartGraceNs) return false;
    if (std::min(level, kMeasurementCeilingDb) != level_db.load()) return false;
    std::uint64_t next = deadline_ns;
    if (const std::uint64_t end = hard_end.load(); end != 0) next = std::min(next, end);
    return move_deadline(deadline, seen, next, t);
}

std::optional<std::uint64_t> Stimulus::renew_tone(std::uint64_t gen, std::uint64_t lease_ns, double level,
                                                  double frequency_hz) noexcept {
    if (!std::isfinite(level) || !std::isfinite(frequency_hz)) return std::nullopt;
    const std::uint64_t end = hard_end.load();
    if (end == 0) return std::nullopt;  // not a tone, sweep or noise lease
    const std::uint64_t t = clock_();
    const std::uint64_t seen = deadline.load();
    if (generation.load() != gen || finished.load() == gen) return std::nullopt;
    if (seen == 0 || seen <= t) return std::nullopt;
    const std::uint64_t next = std::min(end, lease_end(t, lease_ns));
    if (!move_deadline(deadline, seen, next, t)) return std::nullopt;
    // A renewal never raises the level.
    double current = level_db.load();
    while (level < current && !level_db.compare_exchange_weak(current, level)) {
    }
    if (kind.load() == static_cast<std::uint8_t>(Kind::tone)) frequency.store(frequency_hz);
    return next;
}

bool Stimulus::steer_tone(std::uint64_t gen, double level, double frequency_hz) noexcept {
    if (!std::isfinite(level) || !std::isfinite(frequency_hz)) return false;
    if (hard_end.load() == 0) return false;
    const std::uint64_t t = clock_();
    const std::uint64_t seen = deadline.load();
    if (generation.load() != gen || finished.load() == gen) return false;
    if (seen == 0 || seen <= t) return false;
    double current = level_db.load();
    while (level < current && !level_db.compare_exchange_weak(current, level)) {
    }
    if (kind.load() == static_cast<std::uint8_t>(Kind::tone)) frequency.store(frequency_hz);
    return generation.load() == gen && deadline.load() != 0;
}

}  // namespace korvel::engine::stimulus
