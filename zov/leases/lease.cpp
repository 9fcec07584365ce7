/*
 * Keeps one deadline and one lazily made timer per lease kind, where a renewal first moves the
 * deadline and then schedules the look that may find it passed.
 */
#include "zov/leases/lease.h"

#include "zov/support/pacing.h"

namespace zov {

using namespace std::chrono_literals;

std::chrono::milliseconds lease_length(LeaseKind kind) {
    return kind == LeaseKind::Draft ? pacing().draft_lease : pacing().hold_lease;
}

// A 3 s lease renewed at 0 is looked at by 3.05 s; a look before the deadline would be used up
// without another queued.
std::chrono::milliseconds lapse_after(LeaseKind kind) { return lease_length(kind) + 50ms; }

bool run_out(const std::optional<LeaseInstant>& deadline, LeaseInstant now) { return deadline && now >= *deadline; }

std::optional<LeaseInstant> Leases::deadline(LeaseKind kind) { return *deadlines_[static_cast<std::size_t>(kind)].lock(); }

void Leases::set_deadline(LeaseKind kind, std::optional<LeaseInstant> deadline) {
    *deadlines_[static_cast<std::size_t>(kind)].lock() = deadline;
}

void Leases::renew(LeaseKind kind, LeaseInstant now, const std::function<void(LeaseKind, LeaseInstant)>& lapse) {
    set_deadline(kind, now + lease_length(kind));
    LapseTimer* timer;
    {
        std::lock_guard lock(timers_mutex_);
        auto& slot = timers_[static_cast<std::size_t>(kind)];
        // The first renewal's callback stays for good; later ones are ignored. Slots are never
        // emptied, so the pointer outlives the lock.
        if (!slot) slot = std::make_unique<LapseTimer>("app-lease", [lapse, kind](LeaseInstant at) { lapse(kind, at); });
        timer = slot.get();
    }
    timer->look_at(now + lapse_after(kind));
}

}  // namespace zov
