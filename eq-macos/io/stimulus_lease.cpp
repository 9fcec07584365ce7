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

// Moves `deadline` from `seen` to `next`. A `next` not ahead of `now` moves nothing: the
// lease it would renew has already ended (a tone's, sweep's or noise's hard end passed).
bool move_deadline(std::atomic<std::uint64_t>& deadline, std::uint64_t seen, std::uint64_t next,
                   std::uint64_t now) noexcept {
    if (next <= now) return false;
    return deadline.compare_exchange_strong(seen, next);
}

long long ms(std::uint64_t ns) noexcept { return static_cast<long long>(ns / 1'000'000); }

}  // namespace

std::string describe(const Refusal& r) {
    const std::string age = std::to_string(ms(r.now_ns - std::min(r.now_ns, r.leased_ns))) + " ms after it began";
    switch (r.rule) {
        case Refusal::Rule::asked_badly:
            return "its capture deadline was already past, more than 80 ms ahead, or its level not a number";
        case Refusal::Rule::ran_out:
            if (r.deadline_ns == 0) return "its lease was already cleared (the signal stopped, or the engine took another chain), " + age;
            return "its lease had run out " + std::to_string(ms(r.now_ns - r.deadline_ns)) +
                   " ms before by the engine's clock, " + age;
        case Refusal::Rule::ended:
            switch (r.ending) {
                case Ending::stuck: return "the engine had silenced a signal that kept changing state, " + age;
                case Ending::could_not_start:
                    return "the engine could not start it (its deadline too near, or a fresh chain awaited), " + age;
                case Ending::ran_out:
                    return "the engine had played past its deadline, reaching a frame " +
                           std::to_string(ms(r.ending_past_ns)) + " ms beyond it before the renewal came, " + age;
                case Ending::replaced: return "another signal had replaced it in the engine, " + age;
                case Ending::none: break;
            }
            return "the engine had ended it, " + age;
        case Refusal::Rule::never_started:
            return "the engine had not started it within its grace of " + std::to_string(ms(Stimulus::kStartGraceNs)) +
                   " ms, " + age;
        case Refusal::Rule::other_level: return "it asked for another level than the one playing";
        case Refusal::Rule::other_kind:
            return "a tone, sweep or noise had taken the measurement noise's place in the engine, " + age;
        case Refusal::Rule::lost: return "the engine ended it while the renewal was being taken";
    }
    return "it was refused";
}

bool Stimulus::renew_lease(std::uint64_t lease_ns, double level) noexcept {
    if (std::isnan(level)) return false;
    const std::uint64_t t = clock_();
    const std::uint64_t seen = deadline.load();
    const std::uint64_t gen = generation.load();
    if (seen == 0 || seen <= t) return false;
    if (!measuring()) return false;
    if (started.load() != gen || finished.load() == gen) return false;
    if (std::min(level, kMeasurementCeilingDb) != level_db.load()) return false;
    if (!move_deadline(deadline, seen, lease_end(t, lease_ns), t)) return false;
    return generation.load() == gen && finished.load() != gen;
}

bool Stimulus::capture_lease(std::uint64_t deadline_ns, bool renew, double level, Refusal* why) noexcept {
    // Made before the clock is read: the lease is measured from when it can sound.
    if (!renew && !make_measurement_noise()) return false;
    // The lease is read before the clock: whatever ends it after this fails the
    // compare-and-swap below.
    const std::uint64_t seen = deadline.load();
    const std::uint64_t gen = generation.load();
    const std::uint64_t t = clock_();
    const auto refuse = [&](Refusal::Rule rule) noexcept {
        if (why) {
            *why = Refusal{rule, t, seen, leased_at.load()};
            if (rule == Refusal::Rule::ended) {
                why->ending = static_cast<Ending>(ended_because.load(std::memory_order_relaxed));
                why->ending_past_ns = ended_past_ns.load(std::memory_order_relaxed);
            }
        }
        return false;
    };
    if (deadline_ns <= t || deadline_ns - t > kLongestCaptureAhead || !std::isfinite(level))
        return refuse(Refusal::Rule::asked_badly);
    if (!renew) {
        lease(deadline_ns - t, level);
        return true;
    }
    // Only the measurement noise it leased is renewed: a tone, sweep or noise another
    // client leased since is that client's to keep going.
    if (!measuring()) return refuse(Refusal::Rule::other_kind);
    if (finished.load() == gen) return refuse(Refusal::Rule::ended);
    if (seen == 0 || seen <= t) return refuse(Refusal::Rule::ran_out);
    if (started.load() != gen && t - std::min(t, leased_at.load()) > kStartGraceNs)
        return refuse(Refusal::Rule::never_started);
    if (std::min(level, kMeasurementCeilingDb) != level_db.load()) return refuse(Refusal::Rule::other_level);
    return move_deadline(deadline, seen, deadline_ns, t) || refuse(Refusal::Rule::lost);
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
