#pragma once
// Leases of the temporary presets the application switches on and keeps alive by
// asking again: the compare preset, an output's trial correction and the preset draft.
// Each kind has a deadline; every accepted request of its kind renews it, and when the
// application stops asking (it quit, or crashed) the deadline passes and the kind's
// lapse timer ends the holding as if the application had withdrawn it.
//
// How a holding uses its lease (any thread):
//   - after a request that sets or keeps the holding succeeds, renew it with
//     `Daemon::lease(kind)`, which renews only while the store still holds it;
//   - when the holding ends by request, clear the deadline (`Leases::clear`), so that
//     the pending lapse finds none and does nothing;
//   - `Daemon::lapse` ends the holding when its deadline has passed.
// The trial correction's owner sets `Leases::end_trial` once at start-up.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "zov/leases/lapse_timer.h"
#include "zov/support/poison_lock.h"

namespace zov {

enum class LeaseKind : std::uint8_t { Compare = 0, Trial = 1, Draft = 2 };
inline constexpr std::size_t kLeaseKinds = 3;

using LeaseClock = std::chrono::steady_clock;
using LeaseInstant = LeaseClock::time_point;

// How long one renewal keeps the holding: 3 s for compare and trial, 10 s for a draft,
// unless the pacing shortens them (zov/support/pacing.h).
std::chrono::milliseconds lease_length(LeaseKind kind);
// How long after a renewal its lapse looks: the lease length and 50 ms, so that the
// look falls just after the deadline.
std::chrono::milliseconds lapse_after(LeaseKind kind);

class Leases {
public:
    Leases() = default;
    Leases(const Leases&) = delete;
    Leases& operator=(const Leases&) = delete;

    // The kind's deadline, or none when it was never renewed or has been cleared. Takes
    // the deadline's own lock only while it reads. Throws `Poisoned` after a panic under it.
    std::optional<LeaseInstant> deadline(LeaseKind kind);
    // Moves the deadline to `now` + the lease length and has the kind's lapse timer look
    // again `lapse_after` the renewal; the timer's first look starts its thread, which
    // calls `lapse` (kind, the instant it woke). Callers hold the store lock.
    void renew(LeaseKind kind, LeaseInstant now, const std::function<void(LeaseKind, LeaseInstant)>& lapse);
    // Sets the deadline without waking the timer (a renewal that starts its own look).
    void set_deadline(LeaseKind kind, std::optional<LeaseInstant> deadline);
    // The holding ended by request: no deadline until the next renewal.
    void clear(LeaseKind kind) { set_deadline(kind, std::nullopt); }

    // Ends the trial correction as `Daemon::set_trial` with none does; true when it
    // ended one. Set once at start-up by the trial correction's owner, before
    // publication; none leaves trial leases running out without effect.
    std::function<bool()> end_trial;

private:
    std::array<PoisonLock<std::optional<LeaseInstant>>, kLeaseKinds> deadlines_;
    std::array<std::unique_ptr<LapseTimer>, kLeaseKinds> timers_;  // made on first renewal
    std::mutex timers_mutex_;                                       // guards `timers_`
};

// Whether a lease whose deadline was `deadline` has run out at `now`: an instant equal to
// the deadline counts as run out; no deadline never runs out.
bool run_out(const std::optional<LeaseInstant>& deadline, LeaseInstant now);

}  // namespace zov
